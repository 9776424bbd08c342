#ifndef BUFFER_H
#define BUFFER_H

// Fixed-capacity text in which paths, messages and header lines are
// assembled.  Never allocates and never fails: text that does not fit is cut,
// and callers that care compare `length` with buffer_max_chars afterwards.
//
// The cut rules differ on purpose: print() leaves `length` at
// buffer_capacity when the text reached the last position, while
// print_char() and print_word() never count past buffer_max_chars.  A length
// of buffer_capacity therefore tells that a string append was cut.

constexpr int buffer_capacity = 6000;
constexpr int buffer_max_chars = buffer_capacity - 1;

struct Buffer {
    char data[buffer_capacity];
    int length;

    Buffer() { clear(); }
    Buffer(const Buffer&) = default;
    Buffer& operator=(const Buffer&) = default;
    ~Buffer();

    void clear()
    {
        length = 0;
        data[0] = 0;
    }

    void print(const char* text)
    {
        if (!text)
            text = "(null)";
        while (length < buffer_capacity) {
            data[length] = *text;
            if (!*text)
                break;
            ++text;
            ++length;
        }
        if (length == buffer_capacity)
            data[buffer_max_chars] = 0;
    }

    // A NUL is appended and counted like any other byte.
    void print_char(char c)
    {
        if (length < buffer_max_chars) {
            data[length++] = c;
            data[length] = 0;
        }
    }

    // Appends the text up to its first NUL, blank, tab or line feed; a
    // carriage return belongs to the word.
    void print_word(const char* text)
    {
        while (length < buffer_capacity && *text && *text != ' ' && *text != '\t' && *text != '\n')
            data[length++] = *text++;
        if (length == buffer_capacity)
            length = buffer_max_chars;
        data[length] = 0;
    }
};

#endif
