/*
 * Tests which strings the dotted-quad check accepts, and how the blocking lookup fills a
 * sockaddr_in from dotted quads and "localhost". Each lookup starts from a marker-filled address,
 * so a successful lookup must change only the family and the address, and a failed one must change
 * nothing.
 */
#include "tarq_dns_utils.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

TEST(DnsUtils, DottedQuadTest)
{
    struct Case {
        const char* text;
        int passes;
    } cases[] = {
        {"192.168.1.20", 1},
        {"0.0.0.0", 1},
        {"255.255.255.255", 1},
        {"001.002.003.004", 1},
        {"000000001.2.3.4", 1},  // 12 digits
        {"0000000001.2.3.4", 0}, // 13 digits
        {"0001.002.003.004", 0},
        {"08.1.1.1", 1}, // not octal-readable, but the test only counts digits
        {"256.1.1.1", 0},
        {"1.2.3.256", 0},
        {"1.2.3", 0},
        {"1.2.3.4.5", 0},
        {"1..2.3", 0},
        {".1.2.3", 0},
        {"1.2.3.4.", 0},
        {"+1.2.3.4", 0},
        {"-0.1.2.3", 0},
        {"1.2.3.-4", 0},
        {" 1.2.3.4", 0},
        {"1.2.3.4 ", 0},
        {"1.2.3.4a", 0},
        {"localhost", 0},
        {"99999999999.1.1.1", 0},
        {"", 0},
        {nullptr, 0},
    };
    // The cases show a limit on the total digits: "0001.002.003.004" has 4+3+3+3 = 13 digits and
    // fails, though every part is at most 255.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(tarq_dns_is_string_an_ip_address(c.text), c.passes);
    }
}

static sockaddr_in marked_address()
{
    sockaddr_in address;
    // Every byte gets the same non-zero fill, so the fields the lookup should leave alone can be
    // compared byte for byte against a copy.
    memset(&address, 0xab, sizeof(address));
    return address;
}

// A dotted quad is converted as the POSIX conversion reads it; only the
// family and the address change.
TEST(DnsUtils, DottedQuadLookup)
{
    struct Case {
        const char* text;
        const char* address;
    } cases[] = {
        {"192.168.1.20", "192.168.1.20"},
        {"255.255.255.255", "255.255.255.255"},
        {"010.0.0.1", "8.0.0.1"},
        {"000000001.2.3.4", "1.2.3.4"},
    };
    // A leading zero makes "010" octal, so the first part becomes 8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sockaddr_in address = marked_address();
        sockaddr_in before = address;
        // ASSERT stops this case if the lookup fails, rather than reading an address it may not
        // have filled.
        ASSERT_EQ(tarq_dns_blocking_lookup(c.text, &address), 1);
        EXPECT_EQ(address.sin_family, AF_INET);
        char text[INET_ADDRSTRLEN];
        EXPECT_STREQ(inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)), c.address);
        EXPECT_EQ(address.sin_port, before.sin_port);
        EXPECT_EQ(memcmp(address.sin_zero, before.sin_zero, sizeof(before.sin_zero)), 0);
    }
}

TEST(DnsUtils, HostNameLookup)
{
    sockaddr_in address = marked_address();
    unsigned short port = address.sin_port;
    ASSERT_EQ(tarq_dns_blocking_lookup("localhost", &address), 1);
    EXPECT_EQ(address.sin_family, AF_INET);
    // htonl puts the loopback constant into network order, the order sin_addr holds.
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(address.sin_port, port);
}

// A failed lookup fails and leaves every byte of the caller's address as it
// was.  Only names that fail without asking a name server.
TEST(DnsUtils, FailedLookupLeavesAddressUntouched)
{
    // "08" and "09" pass the digit check above. A leading zero makes them octal, where 8 and 9 are
    // not digits, so the conversion rejects them.
    const char* names[] = {"08.1.1.1", "1.2.3.09", "", nullptr};
    for (const char* name : names) {
        SCOPED_TRACE(name ? name : "(null)");
        sockaddr_in address = marked_address();
        sockaddr_in before = address;
        EXPECT_EQ(tarq_dns_blocking_lookup(name, &address), 0);
        EXPECT_EQ(memcmp(&address, &before, sizeof(address)), 0);
    }
}
