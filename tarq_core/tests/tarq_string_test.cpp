/*
 * Table-driven tests for the word and string helpers. They cover case-insensitive word comparison,
 * abbreviations, word lists and command-line switches, range-checked integer parsing, argument
 * splitting, option extraction into a Buffer, chaff removal, wildcard matching, bounded copying
 * and a keyword list that toggles entries. Each row gives inputs and the expected result, and
 * SCOPED_TRACE names the row so a failure points straight at it. Null inputs are exercised
 * throughout, and log_capture checks the exact reports where a helper logs.
 */
#include "tarq_string.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Where a returned pointer lands in the text, -1 for NULL.
int offset(const char* text, const char* result)
{
    // Turns a returned pointer into a small offset so tables can state positions as integers.
    return result ? int(result - text) : -1;
}

// Only the first word of each text is compared, with case folded. Space, tab and newline end a
// word, but a carriage return does not. A 399-character word matches itself and a 400-character
// word does not, so the tests pin a length cutoff between the two.
TEST(WordMatching, Wordcmp)
{
    std::string w399(399, 'w'), w400(400, 'w');
    struct Case {
        const char* a;
        const char* b;
        int expect;
    } cases[] = {
        {"LAUNCHER_CONFIG", "launcher_config and more", 1},
        {"launcher", "launcher_config", 0},
        {"launcher_config", "launcher", 0},
        {"", " text", 1}, // two empty first words
        {"a\tb", "A\nc", 1},
        {"word\r", "word", 0}, // a carriage return belongs to the word
        {"[", "{", 0},         // only letters fold
        {w399.c_str(), w399.c_str(), 1},
        {w400.c_str(), w400.c_str(), 0},
        {nullptr, "x", 0},
        {"x", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.a ? c.a : "NULL") << " / " << (c.b ? c.b : "NULL"));
        EXPECT_EQ(wordcmp(c.a, c.b), c.expect);
    }
}

// The two-argument form returns the length of the first word when it is a case-insensitive prefix
// of the other text's first word; a hyphen does not end a word. It returns 0 when the first word
// is empty. In the three-argument form, a prefix shorter than the minimum passes only when it
// equals the whole word ("co" against "co"). A minimum of 0 allows any length.
TEST(WordMatching, IsAbbrev)
{
    std::string w399(399, 'w'), w400(400, 'w');
    struct Case {
        const char* a;
        const char* b;
        int minimum; // -1: the two-argument form
        int expect;
    } cases[] = {
        {"con", "Content-Length", -1, 3},
        {"CON more", "content", -1, 3},
        {"content", "con", -1, 0},
        {"contXnt", "content", -1, 0},
        {"", "", -1, 0},
        {"", "abc", -1, 0},
        {w399.c_str(), w399.c_str(), -1, 399},
        {w400.c_str(), w400.c_str(), -1, 0},
        {"co", "content", 3, 0},
        {"co", "co", 3, 2},
        {"co", "co tail", 3, 2},
        {"con", "content", 3, 3},
        {"co", "content", 0, 2},
        {"", "", 3, 0},
        {nullptr, "x", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.a ? c.a : "NULL") << " / " << c.b << " min " << c.minimum);
        // A minimum of -1 in the table selects the overload without one.
        int got = c.minimum < 0 ? is_abbrev(c.a, c.b) : is_abbrev(c.a, c.b, c.minimum);
        EXPECT_EQ(got, c.expect);
    }
}

// The launcher's command line matches each argument against these lists.
TEST(WordMatching, SwitchListsAndOtherListForms)
{
    struct Case {
        const char* a;
        const char* list;
        int expect;
    } cases[] = {
        {"--HELP", "-h --help", 1},
        {"-h", "-h --help", 1},
        {"-help", "-h --help", 0},
        {"-b extra words", "-b --beta", 1},
        {"--unbeta", "-u --unbeta", 1},
        {"-u", "-v --verbose", 0},
        {"second", " first second", 1}, // a list that begins with a blank skips its first word
        {"first", " first second", 0},
        {"", "-h --help", 0},
        {nullptr, "-h", 0},
        {"-h", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.a ? c.a : "NULL") << " in " << (c.list ? c.list : "NULL"));
        EXPECT_EQ(multiword_wordcmp(c.a, c.list), c.expect);
        EXPECT_EQ(multiword_insultcmp(c.a, c.list), c.expect);
        if (c.a && c.list) {
            EXPECT_EQ(insultcmp(c.list, c.a), c.expect);
        }
    }
    // Every word of the second text must appear among the words of the first, in any order and any
    // case.
    EXPECT_EQ(allword_required_insultcmp("red green blue", "BLUE red"), 1);
    EXPECT_EQ(allword_required_insultcmp("red green blue", "blue pink"), 0);
    EXPECT_EQ(allword_required_insultcmp("red", nullptr), 0);
    EXPECT_EQ(multiword_is_abbrev("gr", "red green", 3), 0);
    EXPECT_EQ(multiword_is_abbrev("gre", "red green", 3), 1);
    EXPECT_EQ(insult_abbrev("red green", "g"), 1);
    // Each word of the second text must abbreviate some word of the first. A null second text
    // passes, while a null first text fails.
    EXPECT_EQ(allword_abbrev("red green", "gr R"), 1);
    EXPECT_EQ(allword_abbrev("red green", "gr x"), 0);
    EXPECT_EQ(allword_abbrev("red", nullptr), 1);
    EXPECT_EQ(allword_abbrev(nullptr, "r"), 0);
}

// The typed word must begin with '-'. When the name starts with dashes, the dash count must match
// exactly. A name without dashes takes a single dash. Case matters, and typing more than the name
// fails.
TEST(WordMatching, SwitchAbbrev)
{
    struct Case {
        const char* typed;
        const char* name;
        int expect;
    } cases[] = {
        {"-verb", "verbose", 1},
        {"-verb", "-verbose", 1},
        {"--verb", "--verbose", 1},
        {"--verb", "-verbose", 0},
        {"-verb", "--verbose", 0},
        {"-verb more", "verbose", 1},
        {"-Verb", "verbose", 0},
        {"-verbosely", "verbose", 0},
        {"verb", "verbose", 0},
        {"-", "-", 1},
        {nullptr, "verbose", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.typed ? c.typed : "NULL") << " / " << c.name);
        EXPECT_EQ(switch_abbrev(c.typed, c.name), c.expect);
    }
}

// Reading stops at the first non-digit, but a leading blank is refused. A lone '+' reads as 0
// while a lone '-' is refused. Leading zeros do not count toward overflow.
TEST(IsInt, Table)
{
    struct Case {
        const char* text;
        int result;
        int value; // expected when result is 1; else the sentinel stays
    } cases[] = {
        {"123", 1, 123},
        {"-12x", 1, -12},
        {"+", 1, 0},
        {"+7", 1, 7},
        {"0042 rest", 1, 42},
        {"-", 0, 0},
        {" 5", 0, 0},
        {"x5", 0, 0},
        {"", 0, 0},
        {nullptr, 0, 0},
        {"2147483647", 1, INT_MAX},
        {"-2147483648", 1, INT_MIN},
        {"000000000000002147483647", 1, INT_MAX},
        // Outside the int range: refused, never wrapped.
        {"2147483648", 0, 0},
        {"-2147483649", 0, 0},
        {"4294967296", 0, 0},
        {"99999999999999999999999", 0, 0},
        {"+2147483648", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "NULL");
        // The 555 sentinel shows the value is written only on success.
        int value = 555;
        EXPECT_EQ(is_int(c.text, &value), c.result);
        EXPECT_EQ(value, c.result ? c.value : 555);
        // A null output pointer is allowed and gives the same result.
        EXPECT_EQ(is_int(c.text, nullptr), c.result);
    }
}

// next_arg returns the second word after skipping blanks and tabs, or NULL when there is none;
// leading blanks are skipped first. next_arg_eol also treats a newline as the end of the text.
// last_arg returns the start of the last word, ignoring trailing blanks. With a single word it
// returns the start of the text, leading blanks included.
TEST(Splitting, NextArgFamily)
{
    enum { next, eol, last };
    struct Case {
        int function;
        const char* text;
        int expect; // offset of the result, -1 for NULL
    } cases[] = {
        {next, "one  \ttwo  ", 6},
        {next, "one", -1},
        {next, "one   ", -1},
        {next, "  one two", 6},
        {next, "", -1},
        {eol, "one\ntwo", -1},
        {eol, "one\ttwo three", 8},
        {eol, "  one two", 6},
        {eol, "one  ", -1},
        {last, "one two three", 8},
        {last, "one two three  ", 8},
        {last, "   one", 0},
        {last, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.function << " '" << c.text << "'");
        const char* got = c.function == next ? next_arg(c.text) : c.function == eol ? next_arg_eol(c.text) : last_arg(c.text);
        EXPECT_EQ(offset(c.text, got), c.expect);
    }
}

// At level 3 each null argument is reported, while at level 2 nothing is logged.
TEST(Splitting, NullReportsAtVerboseLevelOnly)
{
    {
        log_capture capture(3);
        EXPECT_EQ(next_arg(nullptr), nullptr);
        EXPECT_EQ(next_arg_eol(nullptr), nullptr);
        EXPECT_EQ(last_arg(nullptr), nullptr);
        std::string text = capture.text();
        EXPECT_NE(text.find("Error in next_arg(), NULL pointer passed in.\n"
                            "Error in next_arg_eol(), NULL pointer passed in.\n"
                            "Error in last_arg(), NULL pointer passed in.\n"),
                  std::string::npos)
            << text;
    }
    log_capture capture(2);
    next_arg(nullptr);
    EXPECT_EQ(capture.text(), "");
}

// The flag is matched in the forms "-f", "-force" and "--force". Only the blanks around a removed
// flag collapse to one, so other spacing survives. Text left empty gives NULL. Presetting found to
// 7 shows it is always written.
TEST(Options, ExtractForceFlag)
{
    struct Case {
        const char* text;
        const char* expect; // NULL: no text left
        int found;
    } cases[] = {
        {"-force rest of it", "rest of it", 1},
        {"take it  -force", "take it", 1},
        {"one  -f  two  three", "one two  three", 1},
        {"one  --force two", "one two", 1},
        {"-force", nullptr, 1},
        {"one -fx two", "one -fx two", 0},
        {"one - two", "one - two", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Buffer out;
        int found = 7;
        const char* got = extract_force_flag(c.text, out, &found);
        EXPECT_EQ(found, c.found);
        if (!c.expect) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.expect);
        }
        if (!c.found) {
            // When no flag is found the caller's own pointer comes back, not a copy in out.
            EXPECT_EQ(got, c.text); // the caller's own text comes back
        }
    }
    Buffer out;
    int found = 7;
    EXPECT_EQ(extract_force_flag("", out, &found), nullptr);
    EXPECT_EQ(found, 0);
}

// The flags choose where the option may stand. Presetting out to "stale" shows that it is reset on
// every call. The "anywhere" mode rebuilds the text with single spaces even when the option is
// absent. The "first" and "last" modes leave out empty when they miss.
TEST(Options, ExtractStringOptionHonoursPositionFlags)
{
    struct Case {
        const char* text;
        int flags;
        int result;
        const char* out;
    } cases[] = {
        {"-x a b", string_option_first, 1, "a b"},
        {"a b -x", string_option_first, 0, ""},
        {"a b -x", string_option_last, 1, "a b"},
        {"a -x b", string_option_last, 0, ""},
        {"a  -x  b", string_option_anywhere, 1, "a b"},
        {"a  b  c", string_option_anywhere, 0, "a b c"},
        {"a -xyz", string_option_last, 0, ""},
        {"a -xy", string_option_last | string_option_abbrev, 0, ""}, // "-xy" is no prefix of "-x"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " flags " << c.flags);
        Buffer out;
        out.print("stale");
        EXPECT_EQ(extract_string_option(c.text, out, "-x", c.flags), c.result);
        EXPECT_STREQ(out.data, c.out);
        EXPECT_EQ(out.length, (int)strlen(c.out));
    }
}

// Every word equal to the chaff word is removed, ignoring case, and a doubled dash in the text
// still matches "-q".
TEST(Options, RemoveStringChaff)
{
    struct Case {
        const char* text;
        const char* chaff;
        const char* expect;
    } cases[] = {
        {"get the sword the", "the", "get sword"},
        {"a -q b", "-q", "a b"},
        {"a --q b", "-q", "a b"},
        {"keep all", nullptr, "keep all"},
        {"", " x", ""}, // an empty chaff word must not loop on an empty text
        {"the THE", "the", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Buffer out;
        remove_string_chaff(c.text, out, c.chaff);
        EXPECT_STREQ(out.data, c.expect);
    }
    Buffer out;
    out.print("kept ");
    // The output is appended after what the Buffer already holds.
    remove_string_chaff("x y", out, "zz");
    EXPECT_STREQ(out.data, "kept x y");
}

// '*' matches any run, including an empty one, and letters compare by case. The rows with "a*c"
// and "*ab*ab" need the matcher to retry later positions, not stop at the first candidate.
TEST(Wildcard, Table)
{
    struct Case {
        const char* text;
        const char* pattern;
        int expect;
    } cases[] = {
        {"client-1.2-beta.app", "client-*.app", 1},
        {"anything", "*", 1},
        {"", "*", 1},
        {"", "", 1},
        {"x", "", 0},
        {"Client", "client", 0},
        {"abcdef", "*x*", 0},
        {"abcabc", "a*c", 1},
        {"abcab", "a*c", 0},
        {"aXbXc", "a**b*c", 1},
        {"abab", "*ab*ab", 1},
        {"ab", "*ab*ab", 0},
        {"exact", "exact", 1},
        {"exactly", "exact", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " ~ " << c.pattern);
        EXPECT_EQ(tarq_wildcard_string_match(c.text, c.pattern), c.expect);
    }
}

// The size counts the terminator. Too small a size copies size - 1 characters, returns 0 and
// reports. A size of 0 leaves dest untouched, and a null src empties dest.
TEST(SafeStrcpy, CopiesOrCutsAndReports)
{
    struct Case {
        const char* src;
        int size;
        int result;
        const char* dest;
        const char* report;
    } cases[] = {
        {"abc", 4, 1, "abc", ""},
        {"abc", 3, 0, "ab", "Error in safe_strcpy(), src overflow. String was: ->abc<-\n"},
        {"abc", 1, 0, "", "Error in safe_strcpy(), src overflow. String was: ->abc<-\n"},
        {"abc", 0, 0, "unchanged", "Error in safe_strcpy(), dest too short.\n"},
        {nullptr, 4, 0, "", "Error in safe_strcpy(), NULL src.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.src ? c.src : "NULL") << " size " << c.size);
        log_capture capture(1);
        char dest[16] = "unchanged";
        EXPECT_EQ(safe_strcpy(dest, c.src, c.size), c.result);
        EXPECT_STREQ(dest, c.dest);
        EXPECT_EQ(capture.text(), c.report);
    }
    log_capture capture(1);
    EXPECT_EQ(safe_strcpy(nullptr, "x", 4), 0);
    EXPECT_EQ(capture.text(), "Error in safe_strcpy(), NULL dest.\n");
}

// The steps run in order against the same list. A new keyword goes to the front. A keyword already
// present, in any case, is removed. Only the first word of "third word" is added. "null" in any
// case deletes the whole list, and removing the last keyword leaves the pointer NULL.
TEST(KeywordLine, AddRemoveSequence)
{
    char* list = nullptr;
    struct Step {
        const char* keyword;
        const char* result;
        const char* list; // NULL: no list
    } steps[] = {
        {"first", "Keyword added.", "first"},
        {"second", "Keyword added.", "second first"},
        {"FIRST", "Keyword removed.", "second"},
        {"third word", "Keyword added.", "third second"},
        {"null", "List deleted.", nullptr},
        {"Null", "List is already empty.", nullptr},
        {"only", "Keyword added.", "only"},
        {"ONLY", "Keyword removed.", nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.keyword);
        EXPECT_STREQ(add_remove_keyword_line(s.keyword, &list), s.result);
        if (!s.list) {
            EXPECT_EQ(list, nullptr);
        } else {
            ASSERT_NE(list, nullptr);
            EXPECT_STREQ(list, s.list);
        }
    }

    // Every occurrence goes.
    list = strdup("a b a c");
    // Every copy of the keyword goes in one call.
    EXPECT_STREQ(add_remove_keyword_line("a", &list), "Keyword removed.");
    EXPECT_STREQ(list, "b c");
    free(list);

    // A null keyword and a null list pointer both return NULL with the same message.
    log_capture capture(1);
    EXPECT_EQ(add_remove_keyword_line(nullptr, &list), nullptr);
    EXPECT_EQ(add_remove_keyword_line("x", nullptr), nullptr);
    EXPECT_EQ(capture.text(), "Error in add_remove_keyword_line(), null dest?\n"
                              "Error in add_remove_keyword_line(), null dest?\n");
}

} // namespace
