#include "manifest_file_name.h"

static int is_separator(char c)
{
    // tarq_recursive_mkdir splits at backslashes too, so a "..\\" would
    // climb out of the target directory there.
    return c == '/' || c == '\\';
}

// The next component of *text that is neither empty nor "."; its length
// goes to *length, 0 at the end of the text.  *text moves past it.
static const char* next_component(const char** text, int* length)
{
    const char* p = *text;
    for (;;) {
        while (is_separator(*p))
            ++p;
        const char* start = p;
        while (*p && !is_separator(*p))
            ++p;
        if (p - start == 1 && *start == '.')
            continue;
        *text = p;
        *length = (int)(p - start);
        return start;
    }
}

int manifest_file_name_is_safe(const char* name)
{
    if (!name)
        return 0;
    int names_something = 0;
    int length;
    for (const char* part = next_component(&name, &length); length; part = next_component(&name, &length)) {
        if (length == 2 && part[0] == '.' && part[1] == '.')
            return 0;
        names_something = 1;
    }
    return names_something;
}

static char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

int manifest_paths_overlap(const char* a, const char* b)
{
    if (!a || !b || is_separator(*a) != is_separator(*b))
        return 0;
    for (;;) {
        int a_length, b_length;
        const char* a_part = next_component(&a, &a_length);
        const char* b_part = next_component(&b, &b_length);
        // One path has run out: they are the same, or it is a directory
        // above the other.
        if (!a_length || !b_length)
            return 1;
        if (a_length != b_length)
            return 0;
        for (int i = 0; i < a_length; ++i)
            if (ascii_lower(a_part[i]) != ascii_lower(b_part[i]))
                return 0;
    }
}

int manifest_entry_path(const char* directory, const char* name, Buffer& path)
{
    path.clear();
    if (directory && directory[0]) {
        path.print(directory);
        path.print("/");
    }
    path.print(name);
    return path.length < buffer_max_chars;
}
