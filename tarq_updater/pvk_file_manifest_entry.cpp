#include "pvk_file_manifest_entry.h"

#include "buffer.h"
#include "manifest_file_name.h"
#include "tarq_bounded_reports.h"
#include "tarq_core.h"
#include "tarq_file_readers.h"
#include "tarq_notify.h"
#include "tarq_string.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

// The hook takes a const slot; the entry's fields are plain char*.
static void manifest_string_free(char*& slot)
{
    const char* owned = slot;
    tarq_string_free(&owned);
    slot = nullptr;
}

pvk_file_manifest_entry::pvk_file_manifest_entry() : hash(nullptr), size(0), next(nullptr), stores_text(false) {}

pvk_file_manifest_entry* pvk_file_manifest_entry::with_text_storage(size_t text_bytes)
{
    void* block = operator new(sizeof(pvk_file_manifest_entry) + text_bytes);
    pvk_file_manifest_entry* entry = ::new (block) pvk_file_manifest_entry;
    entry->stores_text = true;
    return entry;
}

pvk_file_manifest_entry::~pvk_file_manifest_entry()
{
    if (!stores_text || hash != text_storage())
        manifest_string_free(hash);
}

void pvk_file_manifest_entry::update_hash(const char* new_hash)
{
    if (!stores_text || hash != text_storage())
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
                       int (*parse_line)(void* context, const char* line, pvk_file_manifest_entry** entry),
                       void* context, bounded_reports* reports, int* damaged_lines)
{
    if (damaged_lines)
        *damaged_lines = 0;
    FILE* file = tarq_fopen_no_link(path, "rb");
    if (!file)
        return -1;
    pvk_file_manifest_entry** tail = list;
    while (*tail)
        tail = &(*tail)->next;
    int loaded = 0;
    char line[manifest_line_bytes];
    for (int got; (got = fget_line(file, line, manifest_line_bytes, reports));) {
        // A torn copy or an edit must not cost the lines after it: they
        // name builds that are still on disk.  A line that filled the array
        // may have been cut, and a cut line can still parse, into an entry
        // with a cut name: it is left out, and counted, so that the file is
        // written whole again.
        pvk_file_manifest_entry* entry = nullptr;
        if (got >= manifest_line_bytes || parse_line(context, line, &entry) != manifest_line_read) {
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

// The message and, on the same line, the offending line between quotes:
// on a line of its own a server's line would stand in the log as if the
// launcher had written it.  The first reports_per_kind_max of each message
// when there are reports to bound.
static void report_line(const char* lead, const char* source_name, const char* what, const char* line,
                        bounded_reports* reports)
{
    Buffer message;
    message.print(lead);
    message.print(source_name);
    message.print(what);
    if (reports && !reports->admit(message.data))
        return;
    message.print(" '");
    message.print(line);
    message.print("'");
    library_code_notify(message.data, notify_data_error, module_updater);
}

static int report_syntax_error(const char* source_name, const char* what, const char* line,
                               bounded_reports* reports)
{
    report_line("Syntax error in ", source_name, what, line, reports);
    return manifest_line_refused;
}

int report_skipped_manifest_line(const char* source_name, const char* what, const char* line,
                                 bounded_reports* reports)
{
    report_line("Entry skipped in ", source_name, what, line, reports);
    return manifest_line_skipped;
}

static bool is_word_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

int parse_manifest_entry(const char* source_name, const char* line, const manifest_directory& directory,
                         pvk_file_manifest_entry** entry, bounded_reports* reports, bool* respelt)
{
    *entry = nullptr;
    if (respelt)
        *respelt = false;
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
            return report_syntax_error(source_name, " - bad or missing hash field for line:", line, reports);
    }
    // The words as next_arg splits them, in one pass.  CR is no separator,
    // so it is inside a word wherever it stands after the first word's
    // start: the size word too ("1\r16673" would read as 1).  The readers
    // take off only the CR right before the LF.
    // strcspn stops at the word's end or at a CR in it, many bytes a step.
    static const char word_end[] = " \t\n\r";
    bool carriage_return = false;
    const char* p = hash_word + manifest_hash_check_chars;
    while (*(p += strcspn(p, word_end)) == '\r') {
        carriage_return = true;
        ++p;
    }
    size_t hash_length = (size_t)(p - hash_word);
    while (is_word_separator(*p))
        ++p;
    int size = 0;
    if (!*p || !is_int(p, &size))
        return report_syntax_error(source_name, " - bad or missing file size for line:", line, reports);
    while (*(p += strcspn(p, word_end)) == '\r') {
        carriage_return = true;
        ++p;
    }
    while (is_word_separator(*p))
        ++p;
    if (!*p)
        return report_syntax_error(source_name, " - missing file name for line:", line, reports);
    const char* name = p;
    // An entry the local manifest file cannot give back whole is left out
    // here, so that it is never downloaded or recorded: a saved line too long
    // for the loader comes back cut and damages the file, and a CR inside
    // the entry ends the saved line early when it is read.  The name is
    // measured as spelt: its canonical form is never longer, and a line that
    // a reader cut to its buffer is always too long here, however few
    // characters its name would keep.
    size_t name_length = strlen(name);
    if (saved_line_length(hash_length, size, name_length) > manifest_saved_line_max_chars) {
        char what[96];
        snprintf(what, sizeof what, " - saved line longer than %d characters for line:", manifest_saved_line_max_chars);
        return report_skipped_manifest_line(source_name, what, line, reports);
    }
    if (carriage_return || memchr(name, '\r', name_length))
        return report_skipped_manifest_line(source_name, " - carriage return inside the entry for line:", line,
                                            reports);
    // One form for every spelling of the name, made here, where every
    // manifest line passes: all later steps compare, request, write and
    // record that form.  (Never too long: the check above bounds it.)
    // The hash word first, then the name, which is never longer than spelt.
    // (The length check above bounds both to the line.)
    pvk_file_manifest_entry* parsed = pvk_file_manifest_entry::with_text_storage(hash_length + 1 + name_length + 1);
    char* hash = parsed->text_storage();
    memcpy(hash, hash_word, hash_length);
    hash[hash_length] = 0;
    parsed->hash = hash;
    bool name_respelt = false;
    int kind = directory.parse_name(name, name_length, &parsed->name, &name_respelt, hash + hash_length + 1);
    const char* refusal = nullptr;
    if (kind == manifest_name_not_utf8)
        refusal = " - file name that is not well-formed UTF-8 for line:";
    else if (kind == manifest_name_climbs)
        refusal = " - file name with a '..' component for line:";
    // A trailing separator or "." names a directory: making its file would
    // make a directory where a build belongs.
    else if (kind == manifest_name_directory || kind == manifest_name_too_long)
        refusal = " - file name of a directory for line:";
    // The lock, the local manifest, its save or the download file: written
    // over, under or above, the update and the boot would lose them or start
    // them.
    else if (kind == manifest_name_own_file)
        refusal = " - file name of one of the updater's own files for line:";
    // A spelling such as "/ x" is the file " x"; a saved line cannot give
    // back a name that begins with a word separator.
    else if (parsed->name.c_str()[0] == ' ' || parsed->name.c_str()[0] == '\t')
        refusal = " - file name beginning with a blank for line:";
    if (refusal) {
        delete parsed;
        return report_skipped_manifest_line(source_name, refusal, line, reports);
    }
    parsed->size = size;
    if (respelt)
        *respelt = name_respelt;
    *entry = parsed;
    return manifest_line_read;
}
