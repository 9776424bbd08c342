#include "tarq_dns_utils.h"

#include "tarq_network_socket.h"
#include "tarq_string.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

// The text must start with a number of 0 to 255 in the sense of is_int.
static int starts_with_octet(const char* text)
{
    int value = -1;
    return is_int(text, &value) && value >= 0 && value <= 255;
}

int tarq_dns_is_string_an_ip_address(const char* text)
{
    if (!text || !starts_with_octet(text))
        return 0;
    int dots = 0;
    int digits = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '.') {
            if (!starts_with_octet(p + 1))
                return 0;
            ++dots;
        } else if (*p >= '0' && *p <= '9') {
            ++digits;
        } else {
            return 0;
        }
    }
    return dots == 3 && digits >= 4 && digits <= 12;
}

int tarq_dns_blocking_lookup(const char* name, sockaddr_in* address)
{
    if (!name)
        return 0;
    if (tarq_dns_is_string_an_ip_address(name)) {
        // inet_aton reads like inet_addr (a leading zero means octal) but
        // tells a text it cannot read, such as "08.1.1.1", from the real
        // address 255.255.255.255.
        in_addr converted;
        if (!inet_aton(name, &converted))
            return 0;
        address->sin_family = AF_INET;
        address->sin_addr = converted;
        return 1;
    }
    tarq_network_socket::check_socket_stack_startup();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0)
        return 0;
    // With AF_INET in the hints every entry is an IPv4 address.
    address->sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    address->sin_family = AF_INET;
    freeaddrinfo(found);
    return 1;
}
