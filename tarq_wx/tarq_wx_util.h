#ifndef TARQ_WX_UTIL_H
#define TARQ_WX_UTIL_H

#include "buffer.h"

#include <wx/string.h>

// Toolkit strings rendered as plain 7-bit ASCII that can be logged, compared
// and stored anywhere: printable ASCII, tab, line feed and carriage return
// pass unchanged, other control characters become harmless signs, common
// accented letters and punctuation are transliterated (u with umlaut gives
// "ue", a typographic quote a plain one, the euro sign "EU"), and anything
// else is written as its code point in decimal between brackets ("[9731]").
// The rendering stops at the first NUL.

// Appends to the Buffer; the result is cut at buffer_max_chars.
void wx_utf8_buffer_print(const wxString& text, Buffer& out);
// Appends to a toolkit string, without a length limit.
void wx_utf8_buffer_print(const wxString& text, wxString& out);
// The rendering as a new toolkit string.
wxString wx_unicode_destroy(const wxString& text);

#endif
