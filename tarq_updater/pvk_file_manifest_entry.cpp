#include "pvk_file_manifest_entry.h"

#include "buffer.h"
#include "tarq_file_readers.h"
#include "tarq_notify.h"
#include "tarq_string.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

// The hook takes a const slot; the entry's fields are plain char*.
static void manifest_string_free(char*& slot)
{
    const char* owned = slot;
    tarq_string_free(&owned);
    slot = nullptr;
}

pvk_file_manifest_entry::pvk_file_manifest_entry() : name(nullptr), hash(nullptr), size(0), next(nullptr) {}

pvk_file_manifest_entry::~pvk_file_manifest_entry()
{
    manifest_string_free(name);
    manifest_string_free(hash);
}

void pvk_file_manifest_entry::update_hash(const char* new_hash)
{
    manifest_string_free(hash);
    hash = tarq_string_dup(new_hash);
}

void delete_manifest_entry_list(pvk_file_manifest_entry* list)
{
    while (pvk_file_manifest_entry* entry = list) {
        list = entry->next;
        delete entry;
    }
}

int read_manifest_file(const char* path, pvk_file_manifest_entry** list,
                       int (*parse_line)(const char* line, pvk_file_manifest_entry** entry), int* damaged_lines)
{
    if (damaged_lines)
        *damaged_lines = 0;
    FILE* file = fopen(path, "rb");
    if (!file)
        return -1;
    pvk_file_manifest_entry** tail = list;
    while (*tail)
        tail = &(*tail)->next;
    int loaded = 0;
    char line[manifest_line_bytes];
    for (int got; (got = fget_line(file, line, manifest_line_bytes));) {
        // A torn copy or an edit must not cost the lines after it: they
        // name builds that are still on disk.  A line that filled the array
        // may have been cut, and a cut line can still parse, into an entry
        // with a cut name: it is left out, and counted, so that the file is
        // written whole again.
        pvk_file_manifest_entry* entry = nullptr;
        if (got >= manifest_line_bytes || parse_line(line, &entry) != manifest_line_read) {
            if (damaged_lines)
                ++*damaged_lines;
            continue;
        }
        if (entry) {
            *tail = entry;
            tail = &entry->next;
            ++loaded;
        }
    }
    fclose(file);
    return loaded;
}

static bool is_lower_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The characters "%d" prints for the value.
static int decimal_chars(int value)
{
    unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
    int chars = value < 0 ? 2 : 1;
    for (; magnitude >= 10; magnitude /= 10)
        ++chars;
    return chars;
}

static int saved_line_length(size_t hash_length, int size, size_t name_length)
{
    size_t size_chars = (size_t)std::max(decimal_chars(size), MANIFEST_SAVED_SIZE_WIDTH);
    size_t length = hash_length + 1 + size_chars + 1 + name_length;
    return length > (size_t)INT_MAX ? INT_MAX : (int)length;
}

int manifest_saved_line_length(const char* hash, int size, const char* name)
{
    return saved_line_length(strlen(hash), size, strlen(name));
}

// The message, then the offending line as it was given.
static void report_line(const char* lead, const char* source_name, const char* what, const char* line)
{
    Buffer message;
    message.print(lead);
    message.print(source_name);
    message.print(what);
    library_code_notify(message.data, notify_data_error, module_updater);
    library_code_notify(line, notify_data_error, module_updater);
}

static int report_syntax_error(const char* source_name, const char* what, const char* line)
{
    report_line("Syntax error in ", source_name, what, line);
    return manifest_line_refused;
}

int parse_manifest_entry(const char* source_name, const char* line, pvk_file_manifest_entry** entry)
{
    *entry = nullptr;
    if (!line)
        return manifest_line_read;
    const char* hash_word = line;
    while (*hash_word == ' ' || *hash_word == '\t')
        ++hash_word;
    if (!*hash_word || *hash_word == '#')
        return manifest_line_read;
    // The loop stops at the first non-digit, the terminating NUL included,
    // so a short line is never read past its end.
    for (int i = 0; i < manifest_hash_check_chars; ++i) {
        if (!is_lower_hex(hash_word[i]))
            return report_syntax_error(source_name, " - bad or missing hash field for line:", line);
    }
    // The hash word ends where next_arg's words end.
    const char* hash_end = hash_word + manifest_hash_check_chars;
    while (*hash_end && *hash_end != ' ' && *hash_end != '\t' && *hash_end != '\n')
        ++hash_end;
    size_t hash_length = (size_t)(hash_end - hash_word);
    int size = 0;
    const char* size_word = next_arg(hash_word);
    if (!size_word || !is_int(size_word, &size))
        return report_syntax_error(source_name, " - bad or missing file size for line:", line);
    const char* name = next_arg(size_word);
    if (!name)
        return report_syntax_error(source_name, " - missing file name for line:", line);
    // An entry the local manifest file cannot give back whole is left out
    // here, so that it is never downloaded or recorded: a saved line too long
    // for the loader comes back cut and damages the file, and a CR inside
    // the entry ends the saved line early when it is read.
    size_t name_length = strlen(name);
    if (saved_line_length(hash_length, size, name_length) > manifest_saved_line_max_chars) {
        char what[96];
        snprintf(what, sizeof what, " - saved line longer than %d characters for line:", manifest_saved_line_max_chars);
        report_line("Entry skipped in ", source_name, what, line);
        return manifest_line_skipped;
    }
    // CR is no separator, so it is inside a word wherever it stands after
    // the first word's start: the size word too ("1\r16673" would read as
    // 1).  The readers take off only the CR right before the LF.
    if (memchr(hash_word, '\r', (size_t)(name + name_length - hash_word))) {
        report_line("Entry skipped in ", source_name, " - carriage return inside the entry for line:", line);
        return manifest_line_skipped;
    }
    pvk_file_manifest_entry* parsed = new pvk_file_manifest_entry;
    // The length check above bounds the hash word to the line.
    char hash[manifest_line_bytes];
    memcpy(hash, hash_word, hash_length);
    hash[hash_length] = 0;
    parsed->hash = tarq_string_dup(hash);
    parsed->size = size;
    parsed->name = tarq_string_dup(name);
    *entry = parsed;
    return manifest_line_read;
}
