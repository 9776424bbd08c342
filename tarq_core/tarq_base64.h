#ifndef TARQ_BASE64_H
#define TARQ_BASE64_H

#include "buffer.h"

// Base64 of RFC 4648 section 4 (standard alphabet, '=' padding, no line
// breaks).  The Buffer forms append one character at a time while the
// Buffer holds fewer than buffer_max_chars characters and return 0 once it
// is full, so a caller learns of a cut only from the result.

char base64_encode_byte(int value);
int base64_encode(Buffer& out, const unsigned char* bytes, int count);
int base64_encode(Buffer& out, const char* text);

// Decoding is lenient: a character outside the alphabet counts as 'A', the
// first '=' ends the text, and padding is optional.
int base64_decode(unsigned char* out, int capacity, const char* text);
int base64_decode(Buffer& out, const char* text);

#endif
