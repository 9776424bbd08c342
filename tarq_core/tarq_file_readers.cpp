#include "tarq_file_readers.h"

#include "buffer.h"
#include "tarq_bounded_reports.h"
#include "tarq_notify.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// Stores characters from c on until EOF or one of `stops` (a NUL ends the
// token only when nul_stops), keeping at most size - 1; the stop character
// is consumed and handed back through *ended_by.  Returns the count stored.
// The overflow warning goes through `reports` when that is not NULL.
static int read_token(FILE* f, int c, char* array, int size, const char* stops, bool nul_stops,
                      const char* overflow_warning, int* ended_by = nullptr, bounded_reports* reports = nullptr)
{
    int limit = size - 1;
    int stored = 0;
    while (c != EOF && !(c == 0 ? nul_stops : strchr(stops, c) != nullptr)) {
        if (stored < limit)
            array[stored++] = (char)c;
        c = fgetc(f);
    }
    if (size >= 1)
        array[stored] = 0;
    if (ended_by)
        *ended_by = c;
    // A full array may hide a cut; the caller's text is shown for the log,
    // between quotes after the warning: on a line of its own, a file's text
    // would stand in the log as if the program had written it.
    if (stored == limit && (!reports || reports->admit(overflow_warning))) {
        Buffer message;
        message.print(overflow_warning);
        message.print(" '");
        message.print(array);
        message.print("'");
        library_code_notify(message.data, notify_error, module_core);
    }
    return stored;
}

// Consumes everything up to and including the next '#'; 0 at end of file.
static int skip_to_pound(FILE* f)
{
    int c;
    while ((c = fgetc(f)) != EOF)
        if (c == '#')
            return 1;
    return 0;
}

int fget_line(FILE* f, char* array, int size, bounded_reports* reports)
{
    int c = fgetc(f);
    if (c == EOF)
        return 0;
    return read_token(f, c, array, size, "\n\r", true, "Warning in fget_line(), string overflow.  String was:",
                      nullptr, reports) +
           1;
}

int fget_tag(FILE* f, char* array, int size)
{
    if (size >= 1)
        array[0] = 0;
    if (!skip_to_pound(f))
        return 0;
    return read_token(f, fgetc(f), array, size, " \t\n\r", false,
                      "Warning in fget_tag(), string overflow.  String was:") +
           1;
}

int fget_long(FILE* f, char* array, int size)
{
    int c = fgetc(f);
    if (c == EOF)
        return 0;
    int ended_by;
    int stored =
        read_token(f, c, array, size, ";", true, "Warning in fget_long(), string overflow.  String was:", &ended_by);
    // The line end after the ';' belongs to the record.
    if (ended_by != EOF)
        fgetc(f);
    return stored + 1;
}

int fget_pound_string(FILE* f, char* array, int size)
{
    if (!skip_to_pound(f))
        return 0;
    return read_token(f, fgetc(f), array, size, "\n\r", false,
                      "Warning in fget_pound_string(), string overflow.  String was:") +
           1;
}

int fget_tilde_string(FILE* f, char* array)
{
    int stored = 0;
    while (stored < tilde_string_limit) {
        int c = fgetc(f);
        if (c == EOF)
            break;
        if (c == '~') {
            int next = fgetc(f);
            if (next != '~' && !(next >= 'A' && next <= 'Z'))
                break;
            array[stored++] = '~';
            array[stored++] = (char)next;
            continue;
        }
        array[stored++] = (char)c;
    }
    array[stored] = 0;
    return stored + 1;
}

int fget_semi_string(FILE* f, char* array)
{
    fgetc(f);
    int stored = 0;
    int c;
    while (stored < semi_string_limit && (c = fgetc(f)) != EOF && c != ';')
        array[stored++] = (char)c;
    fgetc(f);
    array[stored] = 0;
    return stored + 1;
}

int file_header_cmp(const char* text, const char* header)
{
    if (!text || !header)
        return 0;
    return strncmp(text, header, strlen(header)) == 0;
}

int file_header_cmp(FILE* f, const char* header)
{
    char line[file_header_line_size];
    line[0] = 0;
    fget_line(f, line, sizeof line);
    return file_header_cmp(line, header);
}

// A value beyond int is clamped: scanf's %d has no defined result for it.
static int scan_value(FILE* f, int* value)
{
    long long v;
    int matched = fscanf(f, "%20lld", &v);
    if (matched == 1)
        *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
    return matched;
}

static int scan_value(FILE* f, double* value)
{
    return fscanf(f, "%20lf", value);
}

template <typename T>
static int read_block(FILE* f, T* value, const char* eof_error)
{
    int count = 0;
    while (count < fblock_values) {
        // Only a line end right after a number ends the block: the scan
        // itself skips blanks and line ends alike.
        int c = fgetc(f);
        if (c == '\n' || c == '\r')
            break;
        ungetc(c, f);
        int matched = scan_value(f, &value[count]);
        if (matched == EOF) {
            library_code_notify(eof_error, notify_error, module_core);
            break;
        }
        if (matched != 1)
            break;
        ++count;
    }
    if (count == fblock_values) {
        int c;
        while ((c = fgetc(f)) != EOF && c != '\n' && c != 0) {
        }
    }
    for (int i = count; i < fblock_values; ++i)
        value[i] = 0;
    return count;
}

int fget_block(FILE* f, fblock* block)
{
    return read_block(f, block->value, "Error in fget_block(), EOF encountered.");
}

int fget_dblock(FILE* f, dblock* block)
{
    return read_block(f, block->value, "Error in fget_dblock(), EOF encountered.");
}

static int array_text_value(int value)
{
    return value;
}

// A char element is written signed, -128 to 127, also where char is unsigned.
static int array_text_value(char value)
{
    return static_cast<signed char>(value);
}

template <typename T>
static int write_array(FILE* f, const char* prefix, const T* values, int count)
{
    for (int row = 0; count > 0 && row <= (count - 1) / file_array_row_values; ++row) {
        fprintf(f, "%s%d", prefix, row);
        int start = row * file_array_row_values;
        int end = count - start < file_array_row_values ? count : start + file_array_row_values;
        for (int i = start; i < end; ++i)
            fprintf(f, " %d", array_text_value(values[i]));
        fprintf(f, "\n");
    }
    return fputc('\n', f);
}

int file_array_write(FILE* f, const char* prefix, const int* values, int count)
{
    return write_array(f, prefix, values, count);
}

int file_array_write(FILE* f, const char* prefix, const char* values, int count)
{
    return write_array(f, prefix, values, count);
}

template <typename T>
static int read_array_row(FILE* f, const char* row_text, T* values, int count)
{
    // The line is consumed whether or not the row is taken.
    fblock block;
    fget_block(f, &block);
    if (!row_text || count < 1)
        return 0;
    // atoi's reading, but bounded: the row is checked against the array
    // before it is multiplied, so a hostile row number can neither overflow
    // nor point outside the array.
    long row = strtol(row_text, nullptr, 10);
    if (row < 0 || row > (count - 1) / file_array_row_values)
        return 0;
    int start = (int)row * file_array_row_values;
    int n = count - start < file_array_row_values ? count - start : file_array_row_values;
    for (int i = 0; i < n; ++i)
        values[start + i] = (T)block.value[i];
    return 1;
}

int file_array_read(FILE* f, const char* row_text, int* values, int count)
{
    return read_array_row(f, row_text, values, count);
}

int file_array_read(FILE* f, const char* row_text, char* values, int count)
{
    return read_array_row(f, row_text, values, count);
}
