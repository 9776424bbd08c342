#include "manifest_file_name.h"

#include "pvk_file_manifest_entry.h"
#include "tarq_notify.h"

#include <algorithm>
#include <cstring>

static int is_separator(char c)
{
    // tarq_recursive_mkdir splits at backslashes too, so a "..\\" would
    // climb out of the target directory there.
    return c == '/' || c == '\\';
}

static int is_dot(const char* part, int length)
{
    return length == 1 && part[0] == '.';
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
        if (is_dot(start, (int)(p - start)))
            continue;
        *text = p;
        *length = (int)(p - start);
        return start;
    }
}

int manifest_name_canonical(const char* name, Buffer* canonical)
{
    if (canonical)
        canonical->clear();
    if (!name)
        return manifest_name_directory;
    // The last component as written: empty after a trailing separator.
    const char* last = name;
    for (const char* p = name; *p; ++p) {
        if (is_separator(*p))
            last = p + 1;
    }
    int names_a_directory = !*last || is_dot(last, (int)strlen(last));
    int length;
    for (const char* part = next_component(&name, &length); length; part = next_component(&name, &length)) {
        if (length == 2 && part[0] == '.' && part[1] == '.')
            return manifest_name_climbs;
        if (canonical && !names_a_directory) {
            if (canonical->length)
                canonical->print_char('/');
            for (int i = 0; i < length; ++i)
                canonical->print_char(part[i]);
        }
    }
    if (names_a_directory)
        return manifest_name_directory;
    // print_char stops short of the last position: a form that reaches it
    // may have been cut.
    if (canonical && canonical->length >= buffer_max_chars)
        return manifest_name_too_long;
    return manifest_name_file;
}

int manifest_file_name_is_safe(const char* name)
{
    return manifest_name_canonical(name, nullptr) == manifest_name_file;
}

static unsigned char folded(char c)
{
    unsigned char byte = (unsigned char)c;
    return byte >= 'A' && byte <= 'Z' ? (unsigned char)(byte - 'A' + 'a') : byte;
}

int manifest_paths_overlap(const char* a, const char* b)
{
    if (!a || !b || is_separator(*a) != is_separator(*b))
        return 0;
    // Walks both paths a component at a time, until one runs out (then the
    // one is the other, or lies above it) or two components differ.
    for (;;) {
        int a_length, b_length;
        const char* a_part = next_component(&a, &a_length);
        const char* b_part = next_component(&b, &b_length);
        if (!a_length || !b_length)
            return 1;
        if (a_length != b_length)
            return 0;
        for (int i = 0; i < a_length; ++i) {
            if (folded(a_part[i]) != folded(b_part[i]))
                return 0;
        }
    }
}

namespace {

struct listing {
    const pvk_file_manifest_entry* entry;
    int position;
};

} // namespace

manifest_repeated_files::manifest_repeated_files(const pvk_file_manifest_entry* list)
    : reports(notify_data_error, module_updater)
{
    std::vector<listing> named;
    int position = 0;
    for (const pvk_file_manifest_entry* entry = list; entry; entry = entry->next, ++position) {
        if (manifest_file_name_is_safe(entry->name))
            named.push_back({ entry, position });
    }
    first.assign(position, nullptr);
    // Listings of one name end up side by side, the first listed first.
    std::sort(named.begin(), named.end(), [](const listing& x, const listing& y) {
        int order = strcmp(x.entry->name, y.entry->name);
        return order ? order < 0 : x.position < y.position;
    });
    size_t head = 0;
    for (size_t i = 1; i < named.size(); ++i) {
        if (strcmp(named[head].entry->name, named[i].entry->name) == 0)
            first[named[i].position] = named[head].entry;
        else
            head = i;
    }
}

const pvk_file_manifest_entry* manifest_repeated_files::first_listing(int position) const
{
    return position >= 0 && (size_t)position < first.size() ? first[position] : nullptr;
}

int manifest_repeated_files::skips(int position, const pvk_file_manifest_entry* entry)
{
    if (!first_listing(position))
        return 0;
    if (reports.admit("Entry skipped - the file of an earlier entry")) {
        Buffer message;
        message.print("Entry skipped - '");
        message.print(entry->name);
        message.print("' is the file of an earlier entry.");
        library_code_notify(message.data, notify_data_error, module_updater);
    }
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
