#ifndef PVK_FILE_MANIFEST_ENTRY_H
#define PVK_FILE_MANIFEST_ENTRY_H

// The manifest line, shared by the remote manifest and the local manifest
// file: a hash word, a size and a file name,
//
//     <hash word> <size> <name to the end of the line>
//
// The hash word is an opaque version token: nothing ever hashes a file.
// Words are separated by blanks, tabs or line feeds; a carriage return is
// not a separator, and an entry with one anywhere in its words is skipped
// (only one right before the LF is a line end, and the readers have taken
// that off).

#include "manifest_file_name.h"

// Lines of manifest files are read into arrays of this size.
constexpr int manifest_line_bytes = 1024;
// The line the local manifest file holds for an entry: hash, size, name,
// the size right-aligned in a field of MANIFEST_SAVED_SIZE_WIDTH characters
// (wider when it needs more).  Macros, so that the compiler checks the
// arguments of each use and the width has one source.
#define MANIFEST_SAVED_SIZE_WIDTH 10
#define MANIFEST_STRINGIFY(x) #x
#define MANIFEST_WIDTH_TEXT(x) MANIFEST_STRINGIFY(x)
#define MANIFEST_SAVED_LINE_FORMAT "%s %" MANIFEST_WIDTH_TEXT(MANIFEST_SAVED_SIZE_WIDTH) "d %s\n"
// The longest such line, its LF not counted, that reading the file gives
// back whole: the reader keeps manifest_line_bytes - 1 characters and warns
// of a cut when a line fills them.  The parser refuses any entry whose
// saved line would be longer, so every entry it gives can be saved and
// loaded again as it was.
constexpr int manifest_saved_line_max_chars = manifest_line_bytes - 2;
// A hash word must start with this many lower-case hex digits.
constexpr int manifest_hash_check_chars = 10;

// One entry, on the heap, in a singly linked list whose owner destroys every
// entry.  Exclude-manifest entries carry only a name (hash NULL, size 0).
class pvk_file_manifest_entry {
public:
    manifest_name name; // path relative to the download directory, as the parse made it
    char* hash;         // owned
    int size;
    pvk_file_manifest_entry* next; // not owned

    pvk_file_manifest_entry();
    ~pvk_file_manifest_entry(); // leaves next alone: the list owner walks the chain
    pvk_file_manifest_entry(const pvk_file_manifest_entry&) = delete;
    pvk_file_manifest_entry& operator=(const pvk_file_manifest_entry&) = delete;

    // A NULL new_hash leaves the hash NULL.
    void update_hash(const char* new_hash);

    // An entry with room for `text_bytes` bytes of its own texts right
    // behind it, in the one allocation (text_storage()): the parse keeps
    // the hash word and the name there.  A manifest may hold 200 000
    // entries, and three allocations each (the entry, its hash, its name)
    // cost more than the whole parse of their lines.  Deleted like any
    // other entry.
    static pvk_file_manifest_entry* with_text_storage(size_t text_bytes);
    char* text_storage() { return reinterpret_cast<char*>(this + 1); }
    // Every entry is allocated and freed by these, whatever its size.
    static void* operator new(size_t bytes) { return ::operator new(bytes); }
    static void operator delete(void* entry) { ::operator delete(entry); }

private:
    bool stores_text; // text_storage() is the entry's
};

// Length of the line MANIFEST_SAVED_LINE_FORMAT makes of the three fields,
// its LF not counted (INT_MAX at most).  Counted, not formatted: the parser
// asks it for every line of a manifest.
int manifest_saved_line_length(const char* hash, int size, const char* name);

// Deletes every entry of the chain.
void delete_manifest_entry_list(pvk_file_manifest_entry* list);

// What parse_manifest_entry made of a line.
enum {
    // A syntax error, reported: the text around the line may be damaged.
    manifest_line_refused = 0,
    // An entry, or a blank or comment line (no entry).
    manifest_line_read = 1,
    // An entry left out, reported: one the local manifest file could not
    // give back whole (a saved line longer than manifest_saved_line_max_chars,
    // or a CR inside it), or one whose name is not a file under the target
    // directory.  The text around it is good.
    manifest_line_skipped = 2,
};

class bounded_reports;

// Reads a manifest file line by line (at most manifest_line_bytes - 1
// characters a line; CR or LF ends one) and links the entries that
// parse_line makes behind the last entry of *list, in file order.
// parse_line has the contract of parse_manifest_entry without the source
// name and the directory, and gets `context`.  A line it refuses or skips
// (it has reported it), and a line the reader had to cut (fget_line has
// reported it), cost only themselves: reading goes on, and the line is
// counted in *damaged_lines when that is not NULL.  The reader's reports go
// through `reports` when that is not NULL.  The number of entries read, or
// -1 when the file cannot be opened (no report).
int read_manifest_file(const char* path, pvk_file_manifest_entry** list,
                       int (*parse_line)(void* context, const char* line, pvk_file_manifest_entry** entry),
                       void* context, bounded_reports* reports, int* damaged_lines);

// One line without its line end, of a manifest whose names are files of
// `directory`.  One of the results above, with *entry set to a new record
// (the caller deletes it) only for an entry that is read.  The entry's name
// is the one directory.parse_name makes of the name the line spells; a name
// that is not well-formed UTF-8, climbs out of the directory with "..",
// names a directory, or reaches one of the directory's own files is
// skipped.  *respelt (when not NULL)
// tells whether the line spells the name otherwise.  A refused or skipped
// line is reported with a message and then the line itself, through
// `reports` when that is not NULL.  source_name only names the text in the
// report.
int parse_manifest_entry(const char* source_name, const char* line, const manifest_directory& directory,
                         pvk_file_manifest_entry** entry, bounded_reports* reports = nullptr,
                         bool* respelt = nullptr);

// The report of a line left out: "Entry skipped in " + source_name + what,
// then the line itself.  Gives manifest_line_skipped.
int report_skipped_manifest_line(const char* source_name, const char* what, const char* line,
                                 bounded_reports* reports);

#endif
