#include "tarq_base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// RFC 4648 section 10.
static const struct {
    const char* plain;
    const char* encoded;
} rfc4648_vectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648VectorsBothWays)
{
    for (const auto& v : rfc4648_vectors) {
        SCOPED_TRACE(v.plain);
        Buffer encoded;
        EXPECT_EQ(base64_encode(encoded, v.plain), 1);
        EXPECT_STREQ(encoded.data, v.encoded);
        EXPECT_EQ(encoded.length, static_cast<int>(strlen(v.encoded)));

        Buffer decoded;
        EXPECT_EQ(base64_decode(decoded, v.encoded), 1);
        EXPECT_STREQ(decoded.data, v.plain);

        unsigned char bytes[16] = {};
        int count = static_cast<int>(strlen(v.plain));
        EXPECT_EQ(base64_decode(bytes, sizeof bytes, v.encoded), count);
        EXPECT_EQ(memcmp(bytes, v.plain, count), 0);
    }
}

TEST(Base64, EveryByteValueRoundTrips)
{
    unsigned char all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    Buffer encoded;
    ASSERT_EQ(base64_encode(encoded, all, 256), 1);
    EXPECT_EQ(encoded.length, 344); // 86 blocks, the last with two '='
    EXPECT_EQ(strspn(encoded.data, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), 342u);
    unsigned char back[256];
    EXPECT_EQ(base64_decode(back, sizeof back, encoded.data), 256);
    EXPECT_EQ(memcmp(back, all, 256), 0);

    // Zero bytes travel through the Buffer decoder too.
    Buffer raw;
    EXPECT_EQ(base64_decode(raw, encoded.data), 1);
    EXPECT_EQ(raw.length, 256);
    EXPECT_EQ(memcmp(raw.data, all, 256), 0);
}

TEST(Base64, EncodeAppendsAndRefusesNull)
{
    Buffer out;
    out.print("Basic ");
    EXPECT_EQ(base64_encode(out, "user:pass"), 1);
    EXPECT_STREQ(out.data, "Basic dXNlcjpwYXNz");
    EXPECT_EQ(base64_encode(out, nullptr), 0);
    EXPECT_EQ(base64_encode(out, static_cast<const unsigned char*>(nullptr), 3), 0);
    EXPECT_EQ(base64_encode(out, reinterpret_cast<const unsigned char*>("abc"), -1), 1);
    EXPECT_STREQ(out.data, "Basic dXNlcjpwYXNz");
}

TEST(Base64, EncodeByteValues)
{
    const struct {
        int value;
        char expect;
    } cases[] = {{0, 'A'}, {25, 'Z'}, {26, 'a'}, {51, 'z'}, {52, '0'}, {61, '9'},
                 {62, '+'}, {63, '/'}, {64, '='}, {1000, '='}, {-1, '@'}, {-65, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(base64_encode_byte(c.value), c.expect) << c.value;
}

// The Buffer takes characters only up to position 5998; the result tells
// the caller that it is full.
TEST(Base64, BufferLimits)
{
    const struct {
        int prefill;
        const char* plain;
        int expect_result;
        const char* expect_tail;
    } cases[] = {
        {5997, "abc", 0, "xYW"},  // two of four characters fit
        {5994, "abc", 1, "xYWJj"}, // four fit, one position left
        {5995, "abc", 0, "xYWJj"}, // ends exactly at the limit: 0 although nothing was lost
        {5995, "abcd", 0, "xYWJj"}, // the second block is dropped whole
        {5999, "", 0, "x"},         // already full: even nothing gives 0
        {5998, "", 1, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefill);
        Buffer out;
        out.print(std::string(c.prefill, 'x').c_str());
        EXPECT_EQ(base64_encode(out, c.plain), c.expect_result);
        EXPECT_LE(out.length, buffer_max_chars);
        EXPECT_EQ(out.length, static_cast<int>(strlen(out.data)));
        std::string text(out.data);
        std::string tail = text.substr(c.prefill - 1);
        EXPECT_EQ(tail, c.expect_tail);
    }

    // A Buffer cut by print() counts as full.
    Buffer cut;
    cut.print(std::string(7000, 'x').c_str());
    EXPECT_EQ(base64_encode(cut, "a"), 0);
    EXPECT_EQ(cut.length, buffer_capacity);

    // The decoder fills the Buffer to the same position and goes no further.
    Buffer decoded;
    decoded.print(std::string(5998, 'x').c_str());
    EXPECT_EQ(base64_decode(decoded, "YWJj"), 0);
    EXPECT_EQ(decoded.length, buffer_max_chars);
    EXPECT_EQ(decoded.data[5998], 'a');
    EXPECT_EQ(base64_decode(decoded, nullptr), 0);
}

TEST(Base64, LenientDecoding)
{
    const struct {
        const char* text;
        const char* expect; // decoded with the same bytes as this text
    } cases[] = {
        {"Y WJ", "YAWJ"},     // a space counts as 'A'
        {"-_\xff!", "AAAA"},  // so does every other stray byte
        {"Zm9v=YmFy", "Zm9v"}, // the first '=' ends the text
        {"Zm9vYg", "Zm9vYg=="}, // padding is optional
        {"Zm9vY", "Zm9v"},      // a lone trailing character completes nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Buffer got, want;
        base64_decode(got, c.text);
        base64_decode(want, c.expect);
        EXPECT_EQ(std::string(got.data, got.length), std::string(want.data, want.length));
    }
}

TEST(Base64, DecodeIntoArrayCapacity)
{
    const struct {
        const char* text;
        int capacity;
        int expect;
        int expect_written;
    } cases[] = {
        {"YWJj", 2, 0, 2},  // full with a character left: too small
        {"YWJj", 3, 3, 3},
        {"YQ==", 1, 1, 1},  // full, but the text ends at the '='
        {"YWJjZA", 3, 0, 3},
        {"", 8, 0, 0},
        {"YWJj", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.capacity));
        unsigned char out[8];
        memset(out, '#', sizeof out);
        EXPECT_EQ(base64_decode(out, c.capacity, c.text), c.expect);
        for (int i = 0; i < c.expect_written; ++i)
            EXPECT_EQ(out[i], static_cast<unsigned char>("abcd"[i]));
        EXPECT_EQ(out[c.expect_written], '#'); // nothing past the bytes, no terminator
    }
    unsigned char out[4];
    EXPECT_EQ(base64_decode(out, 4, nullptr), 0);
}
