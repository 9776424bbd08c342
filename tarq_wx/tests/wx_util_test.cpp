/*
 * Checks how toolkit strings are turned into plain text through three entry points:
 * wx_utf8_buffer_print into a Buffer, the same into a wxString, and wx_unicode_destroy, which
 * returns the text. One case table gives the exact output all three must produce; the other tests
 * cover an embedded NUL, the Buffer's cut near its capacity, and the wxString target, which has no
 * cut.
 */
#include "tarq_wx_util.h"

#include "buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// data() is read as a C string, so any NUL in the converted text ends the result there.
std::string utf8_of(const wxString& text)
{
    return std::string(text.utf8_str().data());
}

} // namespace

// The rendering, the same through all three entry points.
TEST(WxUtf8BufferPrint, Rendering)
{
    struct Case {
        const wchar_t* text;
        const char* expect;
    } cases[] = {
        {L"abc", "abc"},
        {L"", ""},
        {L"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {L"bell\x07", "bell."},
        {L"\x01\x0b\x0c\x0e\x10\x16\x1f", "......."},
        {L"\x11\x12\x13\x14\x15", "-\"\"''"},
        {L"\x7f", "[127]"},
        // Accented Latin and ligatures.
        {L"M\u00fcller", "Mueller"},
        {L"caf\u00e9", "cafe"},
        {L"na\u00efve", "naive"},
        {L"\u00c6sop", "AEsop"},
        {L"\u00d6l \u00c4rger \u00dcbel Stra\u00dfe", "Oel Aerger Uebel Strasse"},
        {L"\u0141\u00f3d\u017a \u0160koda \u0159", "Lodz Skoda r"},
        {L"\u01c4 \u01c5 \u01c6", "DZ Dz dz"},
        // Typographic punctuation.
        {L"\u2018single\u2019 \u201cdouble\u201d \u201elow\u201c", "'single' \"double\" \"low\""},
        {L"\u00abguillemets\u00bb \u2039one\u203a", "<<guillemets>> <one>"},
        {L"wait\u2026 \u2013 \u2014 \u2022", "wait... - - *"},
        {L"\u203c\u2047\u2048\u2049", "!!??" "?!!?"},
        // Signs.
        {L"\u20ac \u2122 \u00a9 \u00ae \u00a3 \u00a5 \u20a4", "EU TM (C) (R) L YEN L"},
        {L"\u00bd \u00bc \u00be \u00b2 \u00b1 \u00d7 \u00f7", "1/2 1/4 3/4 ^2 +- x /"},
        {L"\u035a", "(inf)"},
        // The byte values that Windows-1252 gives other characters.
        {L"\u0080\u0081\u0085\u008a\u0099\u009f", "EU ...STMY"},
        // No row: the code point in decimal.
        {L"\u2603", "[9731]"},
        {L"\u03b1", "[945]"},
        {L"\u04e8\u04e9", "[1256][1257]"},
        {L"\u2010\u205a\u205b\u200f", "-:[8283][8207]"},
        {L"\U0001F600", "[128512]"},
        {L"\u4e2d", "[20013]"},
    };
    // Both the Buffer and the wxString start with "> ", so each case also checks that the
    // rendering is appended after what is already there.
    for (const Case& c : cases) {
        const wxString text(c.text);
        SCOPED_TRACE(utf8_of(text));
        Buffer buffer;
        buffer.print("> ");
        wx_utf8_buffer_print(text, buffer);
        EXPECT_STREQ(buffer.data, (std::string("> ") + c.expect).c_str());
        // None of these texts comes near the cut, so the Buffer's count must equal the length of
        // its text.
        EXPECT_EQ(buffer.length, static_cast<int>(strlen(buffer.data)));

        wxString appended = "> ";
        wx_utf8_buffer_print(text, appended);
        EXPECT_EQ(utf8_of(appended), std::string("> ") + c.expect);

        EXPECT_EQ(utf8_of(wx_unicode_destroy(text)), c.expect);
    }
}

TEST(WxUtf8BufferPrint, StopsAtTheFirstNul)
{
    // The explicit length keeps the NUL and the two characters after it; the assertion confirms
    // that before the output is checked.
    const wxString text(L"ab\0cd", 5);
    ASSERT_EQ(text.length(), 5u);
    Buffer buffer;
    wx_utf8_buffer_print(text, buffer);
    EXPECT_STREQ(buffer.data, "ab");
    EXPECT_EQ(utf8_of(wx_unicode_destroy(text)), "ab");
}

// Texts of table rows and "[%d]" go through the Buffer's string append, which
// cuts them at the capacity and counts the cut (length 6000); single
// characters are only added while the Buffer holds fewer than 5999.
TEST(WxUtf8BufferPrint, BufferCutAt5999)
{
    struct Case {
        int filled;
        const wchar_t* text;
        const char* expect_tail; // after the filler
        int expect_length;
    } cases[] = {
        {5995, L"M\u00fcller", "Muel", 5999},
        {5997, L"\u20acx", "EU", 5999},
        {5998, L"\u20acx", "E", 6000},
        {5997, L"\u201cquoted\u201d", "\"q", 6000},
        {5996, L"\u2603", "[97", 6000},
        {5998, L"abc", "a", 5999},
        {5999, L"abc", "", 5999},
        {5999, L"\u00e9", "", 6000},
    };
    // Trace of the first case: 5995 dots, then 'M' as a single character (5996), the row text "ue"
    // (5998), then 'l' (5999). The second 'l' is not added, so the text ends "Muel" with length
    // 5999. With 5998 dots, the row "EU" is cut to "E", and the length counts the cut as 6000.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.filled << " then " << utf8_of(wxString(c.text)));
        Buffer buffer;
        buffer.print(std::string(static_cast<size_t>(c.filled), '.').c_str());
        wx_utf8_buffer_print(wxString(c.text), buffer);
        EXPECT_EQ(buffer.length, c.expect_length);
        // This is asserted first so that the tail comparison never reads past the end of a shorter
        // text.
        ASSERT_EQ(strlen(buffer.data), static_cast<size_t>(c.filled) + strlen(c.expect_tail));
        EXPECT_STREQ(buffer.data + c.filled, c.expect_tail);
    }
}

TEST(WxUtf8BufferPrint, ToolkitStringHasNoLimit)
{
    wxString text;
    for (int i = 0; i < 7000; ++i)
        text += wxUniChar(0xe9);
    wxString out;
    wx_utf8_buffer_print(text, out);
    EXPECT_EQ(utf8_of(out), std::string(7000, 'e'));
}
