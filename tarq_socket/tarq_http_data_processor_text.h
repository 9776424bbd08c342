#ifndef TARQ_HTTP_DATA_PROCESSOR_TEXT_H
#define TARQ_HTTP_DATA_PROCESSOR_TEXT_H

// Text helpers shared by the parts of the HTTP engine.

// Copies the text into an array of size chars, cutting it at size - 1 chars
// without a report; NULL gives an empty text.
void http_copy_cut(char* dest, int size, const char* text);

// The same for the text's first word (it ends at NUL, blank, TAB or LF).
void http_copy_word(char* dest, int size, const char* text);

// 1 when the text holds a byte below 32 or 127: such a text must never reach
// a message head, where a CR or LF would start a line of the sender's making.
int http_has_control_byte(const char* text);

// Reports the pieces, joined, through library_code_notify for the HTTP engine.
void http_report(int bits, const char* first, const char* second = nullptr, const char* third = nullptr,
                 const char* fourth = nullptr);

#endif
