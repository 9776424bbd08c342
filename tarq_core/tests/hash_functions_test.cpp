#include "tarq_hash_functions.h"

#include <gtest/gtest.h>

// Check values worked out by hand from the one-at-a-time steps; they pin the
// seed, the mixing constants and that the string's length is mixed in last.
TEST(HashFunctions, StringCheckValues)
{
    struct Case {
        const char* text;
        unsigned int expect;
    } cases[] = {
        {"", 0x1AAD0981u},
        {"abc", 0x4AF578A2u},
        {"\xe9" "A", 0x9124535Eu}, // bytes above 127 are taken unsigned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(calc_string_uint32_hash(c.text), c.expect);
    }
}

TEST(HashFunctions, DataCheckValues)
{
    const unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(calc_data_uint32_hash(abc, 0), 0xC6B3FF46u);
    EXPECT_EQ(calc_data_uint32_hash(abc, 3), 0x98E230CCu);
    // The block hash seeds with the length instead of appending it.
    EXPECT_NE(calc_data_uint32_hash(abc, 3), calc_string_uint32_hash("abc"));
}
