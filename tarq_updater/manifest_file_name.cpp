#include "manifest_file_name.h"

static int is_separator(char c)
{
    // tarq_recursive_mkdir splits at backslashes too, so a "..\\" would
    // climb out of the target directory there.
    return c == '/' || c == '\\';
}

int manifest_file_name_is_safe(const char* name)
{
    if (!name)
        return 0;
    int names_something = 0;
    const char* part = name;
    for (;;) {
        const char* end = part;
        while (*end && !is_separator(*end))
            ++end;
        int length = (int)(end - part);
        if (length == 2 && part[0] == '.' && part[1] == '.')
            return 0;
        if (length > 0 && !(length == 1 && part[0] == '.'))
            names_something = 1;
        if (!*end)
            return names_something;
        part = end + 1;
    }
}
