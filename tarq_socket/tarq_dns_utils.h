#ifndef TARQ_DNS_UTILS_H
#define TARQ_DNS_UTILS_H

struct sockaddr_in;

// IPv4 name lookup, blocking.  Only the family and the address of the
// caller's sockaddr_in are written; the port and the padding stay as they
// were.

// 1 when the text is a dotted quad: digits and exactly three dots, four
// numbers of 0 to 255 (leading zeros allowed), 4 to 12 digits in all.
int tarq_dns_is_string_an_ip_address(const char* text);

// 1 when the address was filled, 0 when the name cannot be resolved (the
// address is then untouched).  A dotted quad is converted without asking the
// name service; a number with a leading zero reads as octal.  No time-out of
// its own and no report: a failure shows only in the result.
int tarq_dns_blocking_lookup(const char* name, sockaddr_in* address);

#endif
