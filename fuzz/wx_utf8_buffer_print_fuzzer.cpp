// wx_utf8_buffer_print's UTF-8 decoding and rendering.  The toolkit string
// is made from the input in one of three ways, picked by the first byte:
// from arbitrary code points up to U+10FFFF (surrogates included), from the
// bytes as UTF-8, or from the bytes one character each, which is how the
// toolkit turns command-line arguments into strings in the C locale (in a
// UTF-8 locale it refuses an argument that is not strict UTF-8).  Strings
// holding values beyond U+10FFFF are skipped: the toolkit's FromUTF8 makes
// them from four-byte forms it should refuse, and then asserts when it
// encodes them; no command-line argument becomes one.  The second byte
// fills the Buffer beforehand.  Checks: the Buffer holds only printable
// ASCII, tab, LF and CR after its prefix, and exactly the prefix plus the
// toolkit-string rendering cut at buffer_max_chars; printable ASCII renders
// as itself; and no toolkit assertion is reached.  Only the toolkit's base
// library is started: no display is needed.

#include "fuzz_support.h"
#include "tarq_wx_util.h"

#include <wx/debug.h>
#include <wx/init.h>
#include <wx/strconv.h>

#include <cstring>
#include <string>

using fuzz_support::fail;

// A toolkit assertion reached through the conversion is a finding too.
static void assert_fails(const wxString& file, int line, const wxString& func, const wxString& cond,
                         const wxString& msg)
{
    fprintf(stderr, "%s:%d %s: %s %s\n", (const char*)file.utf8_str(), line, (const char*)func.utf8_str(),
            (const char*)cond.utf8_str(), (const char*)msg.utf8_str());
    fail("toolkit assertion");
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_support::log_to_nowhere();
    if (!wxInitialize())
        fail("wxInitialize");
    wxSetAssertHandler(assert_fails);
    return 0;
}

static wxString make_string(unsigned how, const unsigned char* data, size_t size)
{
    switch (how % 3) {
    case 0: {
        std::wstring units;
        for (size_t i = 0; i + 4 <= size; i += 4) {
            uint32_t value = data[i] | data[i + 1] << 8 | data[i + 2] << 16 | (uint32_t)data[i + 3] << 24;
            units.push_back(static_cast<wchar_t>(value % 0x110000));
        }
        return wxString(units.data(), units.size());
    }
    case 1:
        return wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    default:
        return wxString(reinterpret_cast<const char*>(data), wxConvISO8859_1, size);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 2)
        return 0;
    unsigned how = data[0];
    int prefix_length = data[1] < 128 ? data[1] : buffer_max_chars - (255 - data[1]);
    wxString text = make_string(how, data + 2, size - 2);
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
        if ((*it).GetValue() > 0x10FFFF)
            return 0;

    Buffer out;
    for (int i = 0; i < prefix_length; ++i)
        out.print_char('p');
    wx_utf8_buffer_print(text, out);
    wxString unlimited;
    wx_utf8_buffer_print(text, unlimited);

    size_t length = strnlen(out.data, sizeof out.data);
    if (length > (size_t)buffer_max_chars || (out.length != (int)length && out.length != buffer_capacity))
        fail("the Buffer's length is off");
    for (size_t i = prefix_length; i < length; ++i) {
        unsigned char c = out.data[i];
        if (!((c >= 32 && c <= 126) || c == '\t' || c == '\n' || c == '\r'))
            fail("the rendering holds a byte outside printable ASCII");
    }
    std::string whole = std::string(prefix_length, 'p') + std::string(unlimited.ToAscii().data());
    if (whole.size() > (size_t)buffer_max_chars)
        whole.resize(buffer_max_chars);
    if (whole != std::string(out.data, length))
        fail("the Buffer differs from the toolkit-string rendering");

    // Printable ASCII is left as it is.
    bool plain = true;
    for (wxString::const_iterator it = text.begin(); plain && it != text.end(); ++it)
        plain = *it >= 32 && *it <= 126;
    if (plain && unlimited != text)
        fail("printable ASCII did not render as itself");
    return 0;
}
