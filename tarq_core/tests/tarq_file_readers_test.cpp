/*
 * Tests the stream readers against real temporary files. Each case writes exact bytes into a
 * tmpfile, calls a reader, then checks four things: its return value, the text left in the
 * caller's array, what stays unread on the stream, and the warnings caught by log_capture.
 * Wherever text is stored, the expected result is the stored length plus one: 1023 characters give
 * 1024, and "E" gives 2. The last two tests cover an array writer and reader that use the same row
 * layout, so one test can write rows and read them back.
 */
#include "tarq_file_readers.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A real stream holding exactly these bytes, NULs included.
struct stream {
    // Opened by tmpfile in the constructor and closed in the destructor, so every case starts from
    // a fresh stream of its own.
    FILE* f;
    explicit stream(const std::string& bytes) : f(tmpfile())
    {
        // fwrite takes an explicit size, so embedded NUL bytes are kept.
        fwrite(bytes.data(), 1, bytes.size(), f);
        // Without the rewind the reader would start at end of file and see nothing.
        rewind(f);
    }
    ~stream() { fclose(f); }
    // Reads everything the reader left behind, byte by byte up to EOF, so a test can check exactly
    // where a reader stopped.
    std::string rest()
    {
        std::string out;
        int c;
        while ((c = fgetc(f)) != EOF)
            out += (char)c;
        return out;
    }
};

// Builds the exact warning line expected when a reader cuts text, with the kept text passed
// through log_shown as the readers do.
std::string overflow(const char* function, const std::string& text)
{
    return std::string("Warning in ") + function + "(), string overflow.  String was: '" + log_shown(text) + "'\n";
}

// Each call's result and text in turn, then the warnings they logged.
TEST(FgetLine, LinesEndingsAndLimits)
{
    // 1023 characters plus the terminator fill the 1024-byte array exactly, the longest line that
    // fits.
    std::string a1023(1023, 'a'), b2000(2000, 'b');
    struct Read {
        int result;
        std::string text;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Read> reads;
        std::string log;
    } cases[] = {
        {"exact size", a1023 + "\nnext\n", {{1024, a1023}, {5, "next"}, {0, ""}}, overflow("fget_line", a1023)},
        {"over-long", b2000 + "\nnext", {{1024, std::string(1023, 'b')}, {5, "next"}, {0, ""}},
         overflow("fget_line", std::string(1023, 'b'))},
        {"one short of the limit", std::string(1022, 'c') + "\n", {{1023, std::string(1022, 'c')}, {0, ""}}, ""},
        {"CR LF", "abc\r\ndef", {{4, "abc"}, {1, ""}, {4, "def"}, {0, ""}}, ""},
        {"unterminated", "last", {{5, "last"}, {0, ""}}, ""},
        {"embedded NUL", std::string("ab\0cd\n", 6), {{3, "ab"}, {3, "cd"}, {0, ""}}, ""},
        {"empty file", "", {{0, ""}}, ""},
    };
    // Each case gets its own capture and stream, so warnings and leftover bytes from one case
    // cannot leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture capture(1);
        stream s(c.bytes);
        for (const Read& r : c.reads) {
            // The sentinel shows whether a read wrote anything; after a zero result (end of file)
            // the array must still hold it.
            char line[1024] = "untouched";
            // The over-long case expects 1023 characters kept, the rest of that line dropped, and
            // the next call to start at "next". In the CR LF case, "\r" ends "abc" and the
            // following "\n" reads as an empty line with result 1.
            EXPECT_EQ(fget_line(s.f, line, sizeof line), r.result);
            EXPECT_EQ(line, r.result ? r.text : std::string("untouched"));
        }
        EXPECT_EQ(capture.text(), c.log);
    }
}

// Checks where each token reader starts, where it stops, and how much of the end mark it eats. The
// tag reader skips leading blanks and one blank after the word. The long reader stops at ';' and
// eats the newline after it. The pound reader drops the CR but leaves the LF. In the tilde reader,
// "~~" and "~D" stay as pairs and a lone '~' ends the text. The semi reader skips a leading ';'
// and also eats one byte after the closing one.
TEST(FgetTokens, TagLongPoundTilde)
{
    log_capture capture(1);
    {
        stream s("  #E 1 2 3");
        char tag[64];
        EXPECT_EQ(fget_tag(s.f, tag, sizeof tag), 2);
        EXPECT_STREQ(tag, "E");
        EXPECT_EQ(s.rest(), "1 2 3");
    }
    {
        stream s("no tag here");
        char tag[64] = "old";
        // With no '#' the tag reader returns 0 and empties the array instead of leaving "old".
        EXPECT_EQ(fget_tag(s.f, tag, sizeof tag), 0);
        EXPECT_STREQ(tag, "");
    }
    {
        stream s("two\nlines;\nrest");
        char text[64];
        EXPECT_EQ(fget_long(s.f, text, sizeof text), 10);
        EXPECT_STREQ(text, "two\nlines");
        EXPECT_EQ(s.rest(), "rest");
    }
    {
        stream s("x#the rest\r\nnext");
        char text[64];
        EXPECT_EQ(fget_pound_string(s.f, text, sizeof text), 9);
        EXPECT_STREQ(text, "the rest");
        EXPECT_EQ(s.rest(), "\nnext");
    }
    {
        stream s("A~~B~Dx~\nnext");
        char text[tilde_string_array_size];
        EXPECT_EQ(fget_tilde_string(s.f, text), 8);
        EXPECT_STREQ(text, "A~~B~Dx");
        EXPECT_EQ(s.rest(), "next");
    }
    {
        stream s(";body;tail");
        char text[semi_string_array_size];
        EXPECT_EQ(fget_semi_string(s.f, text), 5);
        EXPECT_STREQ(text, "body");
        EXPECT_EQ(s.rest(), "ail");
    }
    // None of these fits or misses may log anything.
    EXPECT_EQ(capture.text(), "");
}

// The array never takes more than its size, whatever the reader.
TEST(FgetTokens, CutsAtTheCallersSizeAndWarns)
{
    // An 8-byte array keeps 7 characters and a terminator. Each reader still returns 8 and reads
    // on to its own end mark, so the next read lands where it would have without the cut.
    log_capture capture(1);
    char text[8];
    {
        stream s("#tagtoolong next");
        EXPECT_EQ(fget_tag(s.f, text, sizeof text), 8);
        EXPECT_STREQ(text, "tagtool");
        EXPECT_EQ(s.rest(), "next");
    }
    {
        stream s("much too long;\nX");
        EXPECT_EQ(fget_long(s.f, text, sizeof text), 8);
        EXPECT_STREQ(text, "much to");
        EXPECT_EQ(s.rest(), "X");
    }
    {
        stream s("#" + std::string(20000, 'p') + "\nX");
        EXPECT_EQ(fget_pound_string(s.f, text, sizeof text), 8);
        EXPECT_STREQ(text, "ppppppp");
        EXPECT_EQ(s.rest(), "X");
    }
    {
        // An escape pair at the limit: 3991 characters, the rest unread.
        stream s(std::string(tilde_string_limit - 1, 't') + "~~more");
        // Filling with 'z' makes a missing terminator visible at the checked index.
        std::vector<char> big(tilde_string_array_size, 'z');
        EXPECT_EQ(fget_tilde_string(s.f, big.data()), tilde_string_limit + 2);
        EXPECT_EQ(big[tilde_string_limit + 1], 0);
        EXPECT_EQ(s.rest(), "more");
    }
    // The tilde case is expected to cut without logging, so only three warnings appear.
    EXPECT_EQ(capture.text(), overflow("fget_tag", "tagtool") + overflow("fget_long", "much to") +
                                  overflow("fget_pound_string", "ppppppp"));
}

// The string form gives 1 when the second text is a prefix of the first; an empty prefix always
// matches. The stream form reads one whole line first and compares against that.
TEST(FileHeaderCmp, PrefixOfTextOrOfNextLine)
{
    EXPECT_EQ(file_header_cmp("# manifest v1", "# manifest"), 1);
    EXPECT_EQ(file_header_cmp("# man", "# manifest"), 0);
    EXPECT_EQ(file_header_cmp("anything", ""), 1);
    EXPECT_EQ(file_header_cmp((const char*)nullptr, ""), 0);
    stream s("# manifest v1\nsecond\n");
    EXPECT_EQ(file_header_cmp(s.f, "# manifest"), 1);
    // A null prefix gives 0 but the second line is still read, so the next call sees end of file.
    EXPECT_EQ(file_header_cmp(s.f, nullptr), 0); // the line is consumed all the same
    EXPECT_EQ(file_header_cmp(s.f, ""), 1);      // end of file: an empty line
}

TEST(FgetBlock, ValuesLineEndsAndEndOfFile)
{
    struct Case {
        std::string bytes;
        int count;
        std::vector<int> values;
        std::string rest;
        std::string log;
    } cases[] = {
        {"1 2 3\nnext", 3, {1, 2, 3}, "next", ""},
        {"1 2 x", 2, {1, 2}, "x", ""},
        {"1 2 \n3\nnext", 3, {1, 2, 3}, "next", ""}, // a blank before the line end carries on
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14\nnext", 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "next", ""},
        {"-5 99999999999\n", 2, {-5, INT_MAX}, "", ""},
        {"7 ", 1, {7}, "", "Error in fget_block(), EOF encountered.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        log_capture capture(1);
        stream s(c.bytes);
        // Every slot is preset to -1, so the checks below prove that slots past the values read
        // are set to zero.
        fblock block;
        for (int& v : block.value)
            v = -1;
        // The table expects a non-number to stop the read and stay unread. A blank before "\n"
        // makes the reader carry on to the next line. No more than 12 values are kept, and the
        // rest of the line is dropped. Too-large numbers become INT_MAX. A blank at end of file
        // logs an error, yet the 1 value already read is still counted.
        EXPECT_EQ(fget_block(s.f, &block), c.count);
        for (int i = 0; i < fblock_values; ++i)
            EXPECT_EQ(block.value[i], i < (int)c.values.size() ? c.values[i] : 0) << "slot " << i;
        EXPECT_EQ(s.rest(), c.rest);
        EXPECT_EQ(capture.text(), c.log);
    }
    // The double reader accepts fractions and exponents, and zeroes unused slots the same way.
    stream s("1.5 -2e3\n");
    dblock d;
    EXPECT_EQ(fget_dblock(s.f, &d), 2);
    EXPECT_EQ(d.value[0], 1.5);
    EXPECT_EQ(d.value[1], -2000.0);
    EXPECT_EQ(d.value[2], 0.0);
}

TEST(FileArray, WritesRowsAndReadsThemBack)
{
    int values[23];
    for (int i = 0; i < 23; ++i)
        values[i] = i * 3 - 7;
    FILE* f = tmpfile();
    // Ten values per row, each row headed by the head word and the row number. The output ends
    // with an empty line, shown as the final "||" below. 23 values give rows of 10, 10 and 3.
    file_array_write(f, "p", values, 23);
    rewind(f);
    char text[256];
    std::string all;
    while (fget_line(f, text, sizeof text))
        all += std::string(text) + "|";
    EXPECT_EQ(all, "p0 -7 -4 -1 2 5 8 11 14 17 20|p1 23 26 29 32 35 38 41 44 47 50|p2 53 56 59||");

    // Read back row by row, as a caller does after reading the head word.
    rewind(f);
    int back[23] = {};
    for (const char* row : {"0", "1", "2"}) {
        // Skips the head word, such as "p1", because file_array_read takes the row number
        // separately. Row "1" then fills indices 10 to 19.
        fscanf(f, "%*s");
        EXPECT_EQ(file_array_read(f, row, back, 23), 1);
    }
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ(back[i], values[i]);
    fclose(f);

    f = tmpfile();
    // With zero values only the closing newline is written.
    file_array_write(f, "p", values, 0);
    rewind(f);
    EXPECT_EQ(fgetc(f), '\n');
    EXPECT_EQ(fgetc(f), EOF);
    fclose(f);

    f = tmpfile();
    // Spelled with casts so the table means the same where char is unsigned.
    const char small[3] = {static_cast<char>(-128), 0, 127};
    file_array_write(f, "c", small, 3);
    rewind(f);
    fget_line(f, text, sizeof text);
    EXPECT_STREQ(text, "c0 -128 0 127");
    fclose(f);
}

// A row number is checked before it is used, so a hostile file can neither
// write outside the array nor overflow the row arithmetic.
TEST(FileArray, RefusesRowsOutsideTheArray)
{
    // Every case reads a line of ten values, 1 to 10. Row 2 starts at index 20. With a count of 23
    // that leaves room for 3 values, indices 20 to 22. With a count of 20, index 20 is already
    // past the end, so nothing is stored.
    struct Case {
        const char* row;
        int count;
        int first; // first index written, -1 for none
        int stored;
    } cases[] = {
        {"2", 23, 20, 3},
        {"2", 20, -1, 0},
        {"-1", 23, -1, 0},
        {"214748365", 23, -1, 0},
        {"2147483647", 23, -1, 0},
        {"99999999999999999999", 23, -1, 0},
        {"x", 23, 0, 10}, // atoi's reading: row 0
        {"0", 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << " of " << c.count);
        stream s("1 2 3 4 5 6 7 8 9 10\nnext");
        int values[23];
        for (int& v : values)
            v = -1;
        // The result is 1 only when at least one value was stored.
        EXPECT_EQ(file_array_read(s.f, c.row, values, c.count), c.stored ? 1 : 0);
        EXPECT_EQ(s.rest(), "next"); // the line is consumed either way
        for (int i = 0; i < 23; ++i) {
            // For row "2" of 23, index 21 is written with value 21 - 20 + 1 = 2, and every other
            // index keeps -1.
            bool written = c.first >= 0 && i >= c.first && i < c.first + c.stored;
            EXPECT_EQ(values[i], written ? i - c.first + 1 : -1) << "index " << i;
        }
    }
}

} // namespace
