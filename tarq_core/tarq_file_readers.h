#ifndef TARQ_FILE_READERS_H
#define TARQ_FILE_READERS_H

#include <cstdio>

class bounded_reports;

// Small tokenisers over a buffered stream that the caller opens and closes.
// The string readers store at most size - 1 characters (the rest of the
// token is still consumed), always NUL-terminate, and return the number
// stored plus one, or 0 when the file ended before they took anything.  A
// text that exactly fills the caller's array is reported as a possible cut.

constexpr int fblock_values = 12;
// fget_tilde_string stores up to this many characters, one more when an
// escape pair straddles the limit: arrays of tilde_string_array_size bytes.
constexpr int tilde_string_limit = 3990;
constexpr int tilde_string_array_size = tilde_string_limit + 2;
constexpr int semi_string_limit = 3999;
constexpr int semi_string_array_size = semi_string_limit + 1;
// The line that file_header_cmp reads from a stream.
constexpr int file_header_line_size = 2048;
// Values per line of the int / char array text format.
constexpr int file_array_row_values = 10;

struct fblock {
    int value[fblock_values];
};

struct dblock {
    double value[fblock_values];
};

// One line, ended by LF, CR, NUL or the end of the file; a CR LF ending
// therefore gives an empty line on the next call.  A reader of a whole file
// passes its bounded_reports, so that a file of long lines cannot fill the
// log with warnings.
int fget_line(FILE* f, char* array, int size, bounded_reports* reports = nullptr);
// The word after the next '#'.
int fget_tag(FILE* f, char* array, int size);
// Text up to ';' across lines; the character after the ';' is dropped.
int fget_long(FILE* f, char* array, int size);
// The rest of the line after the next '#'.
int fget_pound_string(FILE* f, char* array, int size);
// Text up to a lone '~'; "~~" and '~' before a capital letter stay in it.
// The array must hold tilde_string_array_size bytes.
int fget_tilde_string(FILE* f, char* array);
// Drops one character, then takes text up to ';' and drops one more.
// The array must hold semi_string_array_size bytes.
int fget_semi_string(FILE* f, char* array);

// 1 when header is a prefix of the text (or of the next line of the stream).
int file_header_cmp(const char* text, const char* header);
int file_header_cmp(FILE* f, const char* header);

// Up to 12 numbers from the rest of the line; returns how many were read
// and zeroes the slots after them.
int fget_block(FILE* f, fblock* block);
int fget_dblock(FILE* f, dblock* block);

// Array text format: lines "<prefix><row> v v ..." of ten values each, then
// an empty line.  file_array_read is handed the row number's text after the
// caller has read the head word, and reads the rest of that line.
int file_array_write(FILE* f, const char* prefix, const int* values, int count);
int file_array_write(FILE* f, const char* prefix, const char* values, int count);
int file_array_read(FILE* f, const char* row_text, int* values, int count);
int file_array_read(FILE* f, const char* row_text, char* values, int count);

#endif
