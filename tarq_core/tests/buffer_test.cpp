/*
 * Checks Buffer's text-building calls against its fixed capacity. print() writes text and marks a
 * cut by setting length to 6000 while keeping 5999 characters, and print_char() stops at 5999.
 * print_word() copies up to the first space, tab or newline. A full Buffer takes no further
 * characters from any of these, and length can differ from strlen() after a cut or after
 * print_char(0).
 */
#include "buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

TEST(Buffer, NullPrintsAsNullWord)
{
    Buffer b;
    b.print(nullptr);
    EXPECT_STREQ(b.data, "(null)");
    EXPECT_EQ(b.length, 6);
}

// The cut rules at the capacity: print() counts the cut to 6000, the others
// stay at 5999.
TEST(Buffer, CutRulesAtCapacity)
{
    // expect_length is what length reports and expect_chars is what strlen() finds; they differ
    // only when print() cut the text.
    struct Case {
        int first_length;
        int expect_length;
        size_t expect_chars;
    } cases[] = {
        {7000, 6000, 5999},
        {6000, 6000, 5999},
        {5999, 5999, 5999},
        {5998, 5998, 5998},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_length);
        Buffer b;
        std::string text(c.first_length, 'x');
        b.print(text.c_str());
        EXPECT_EQ(b.length, c.expect_length);
        EXPECT_EQ(strlen(b.data), c.expect_chars);
    }
}

TEST(Buffer, FullBufferTakesNothingMore)
{
    Buffer b;
    std::string text(7000, 'x');
    b.print(text.c_str());
    b.print("more");
    b.print_char('y');
    EXPECT_EQ(b.length, 6000);
    EXPECT_EQ(strlen(b.data), 5999u);
    // After a cut, print_word() adds nothing but brings length from 6000 back to 5999, the number
    // of characters actually held.
    b.print_word("word");
    EXPECT_EQ(b.length, 5999);
    EXPECT_EQ(strlen(b.data), 5999u);
    EXPECT_EQ(b.data[5998], 'x');
}

TEST(Buffer, PrintAtFullCountSetsCutMarkOnlyForNonEmptyText)
{
    Buffer b;
    std::string text(5999, 'x');
    b.print(text.c_str());
    // At exactly 5999 characters an empty text changes nothing, while a non-empty one only sets
    // the cut mark.
    b.print("");
    EXPECT_EQ(b.length, 5999);
    b.print("y");
    EXPECT_EQ(b.length, 6000);
    EXPECT_EQ(strlen(b.data), 5999u);
    EXPECT_EQ(b.data[5998], 'x');
}

TEST(Buffer, PrintCharStopsAt5999)
{
    Buffer b;
    std::string text(5998, 'x');
    b.print(text.c_str());
    b.print_char('a');
    EXPECT_EQ(b.length, 5999);
    EXPECT_EQ(b.data[5998], 'a');
    b.print_char('b');
    EXPECT_EQ(b.length, 5999);
    EXPECT_EQ(b.data[5999], 0);
}

TEST(Buffer, PrintCharCountsNul)
{
    Buffer b;
    b.print_char('a');
    // A NUL counts as a character, so length is 3 where strlen() would stop at 1; the fourth
    // compared byte is the terminator.
    b.print_char(0);
    b.print_char('b');
    EXPECT_EQ(b.length, 3);
    EXPECT_EQ(memcmp(b.data, "a\0b", 4), 0);
}

TEST(Buffer, PrintWordTakesFirstWord)
{
    struct Case {
        const char* text;
        const char* expect;
    } cases[] = {
        {"alpha beta", "alpha"}, {"alpha\tbeta", "alpha"}, {"alpha\nbeta", "alpha"},
        {"al\rpha beta", "al\rpha"}, {" alpha", ""}, {"", ""}, {"\xe9t\xe9 x", "\xe9t\xe9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Buffer b;
        b.print("<");
        b.print_word(c.text);
        EXPECT_EQ(std::string(b.data), std::string("<") + c.expect);
        EXPECT_EQ(b.length, static_cast<int>(strlen(b.data)));
    }
}

TEST(Buffer, AssignmentCopiesTextAndLength)
{
    Buffer a, b;
    a.print("hello");
    b.print("other text");
    b = a;
    EXPECT_STREQ(b.data, "hello");
    EXPECT_EQ(b.length, 5);
}
