#include "manifest_file_name.h"

#include "pvk_file_manifest_entry.h"
#include "tarq_notify.h"

#include <algorithm>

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

static unsigned char folded(char c, manifest_letter_case letter_case)
{
    unsigned char byte = (unsigned char)c;
    if (letter_case == manifest_case_ignored && byte >= 'A' && byte <= 'Z')
        return (unsigned char)(byte - 'A' + 'a');
    return byte;
}

// Walks both paths a component at a time: the order of the first two
// components that differ, or, when one path runs out (*prefix set), the
// shorter first.
static int walk_components(const char* a, const char* b, manifest_letter_case letter_case, int* prefix)
{
    a = a ? a : "";
    b = b ? b : "";
    for (;;) {
        int a_length, b_length;
        const char* a_part = next_component(&a, &a_length);
        const char* b_part = next_component(&b, &b_length);
        *prefix = !a_length || !b_length;
        if (*prefix)
            return a_length - b_length;
        int common = a_length < b_length ? a_length : b_length;
        for (int i = 0; i < common; ++i) {
            unsigned char x = folded(a_part[i], letter_case);
            unsigned char y = folded(b_part[i], letter_case);
            if (x != y)
                return x < y ? -1 : 1;
        }
        if (a_length != b_length)
            return a_length - b_length;
    }
}

int manifest_paths_compare(const char* a, const char* b, manifest_letter_case letter_case)
{
    int prefix;
    return walk_components(a, b, letter_case, &prefix);
}

int manifest_paths_overlap(const char* a, const char* b)
{
    if (!a || !b || is_separator(*a) != is_separator(*b))
        return 0;
    // The same path, or one is a directory above the other.
    int prefix;
    walk_components(a, b, manifest_case_ignored, &prefix);
    return prefix;
}

namespace {

struct listing {
    const pvk_file_manifest_entry* entry;
    int position;
};

} // namespace

manifest_repeated_files::manifest_repeated_files(const pvk_file_manifest_entry* list) : first(nullptr), count(0)
{
    for (const pvk_file_manifest_entry* entry = list; entry; entry = entry->next)
        ++count;
    if (!count)
        return;
    first = new const pvk_file_manifest_entry*[count]();
    listing* safe = new listing[count];
    int safe_count = 0;
    int position = 0;
    for (const pvk_file_manifest_entry* entry = list; entry; entry = entry->next, ++position) {
        if (manifest_file_name_is_safe(entry->name))
            safe[safe_count++] = { entry, position };
    }
    // Spellings of one file end up side by side, the first listed first.
    std::sort(safe, safe + safe_count, [](const listing& x, const listing& y) {
        int order = manifest_paths_compare(x.entry->name, y.entry->name, manifest_file_system_case);
        return order ? order < 0 : x.position < y.position;
    });
    int head = 0;
    for (int i = 1; i < safe_count; ++i) {
        if (manifest_paths_compare(safe[head].entry->name, safe[i].entry->name, manifest_file_system_case) == 0)
            first[safe[i].position] = safe[head].entry;
        else
            head = i;
    }
    delete[] safe;
}

manifest_repeated_files::~manifest_repeated_files()
{
    delete[] first;
}

const pvk_file_manifest_entry* manifest_repeated_files::first_listing(int position) const
{
    return position >= 0 && position < count ? first[position] : nullptr;
}

int manifest_repeated_files::skips(int position, const pvk_file_manifest_entry* entry) const
{
    const pvk_file_manifest_entry* earlier = first_listing(position);
    if (!earlier)
        return 0;
    Buffer message;
    message.print("Entry skipped - '");
    message.print(entry->name);
    message.print("' is the file of the earlier entry '");
    message.print(earlier->name);
    message.print("'.");
    library_code_notify(message.data, notify_data_error, module_updater);
    return 1;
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
