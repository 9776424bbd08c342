#ifndef PVK_FILE_MANIFEST_ENTRY_H
#define PVK_FILE_MANIFEST_ENTRY_H

// The manifest line, shared by the remote manifest and the local manifest
// file: a hash word, a size and a file name,
//
//     <hash word> <size> <name to the end of the line>
//
// The hash word is an opaque version token: nothing ever hashes a file.
// Words are separated by blanks, tabs or line feeds; a carriage return is an
// ordinary character of a word.

// Lines of manifest files are read into arrays of this size.
constexpr int manifest_line_bytes = 1024;
// The line the local manifest file holds for an entry: hash, size, name.
// A macro, so that the compiler checks the arguments of each use.
#define MANIFEST_SAVED_LINE_FORMAT "%s %10d %s\n"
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
    char* name; // path relative to the download directory; owned
    char* hash; // owned
    int size;
    pvk_file_manifest_entry* next; // not owned

    pvk_file_manifest_entry();
    ~pvk_file_manifest_entry(); // leaves next alone: the list owner walks the chain
    pvk_file_manifest_entry(const pvk_file_manifest_entry&) = delete;
    pvk_file_manifest_entry& operator=(const pvk_file_manifest_entry&) = delete;

    // A NULL new_hash leaves the hash NULL.
    void update_hash(const char* new_hash);
};

// Length of the line MANIFEST_SAVED_LINE_FORMAT makes of the three fields,
// its LF not counted.
int manifest_saved_line_length(const char* hash, int size, const char* name);

// Deletes every entry of the chain.
void delete_manifest_entry_list(pvk_file_manifest_entry* list);

// Reads a manifest file line by line (at most manifest_line_bytes - 1
// characters a line; CR or LF ends one) and links the entries that
// parse_line makes behind the last entry of *list, in file order.
// parse_line has the contract of parse_manifest_entry without the source
// name.  A line it refuses (it has reported it) costs only itself: reading
// goes on, and the line is counted in *refused_lines when that is not NULL.
// The number of entries read, or -1 when the file cannot be opened (no
// report).
int read_manifest_file(const char* path, pvk_file_manifest_entry** list,
                       int (*parse_line)(const char* line, pvk_file_manifest_entry** entry), int* refused_lines);

// One line without its line end.  1 with *entry set to a new record (the
// caller deletes it); 1 with *entry NULL for a blank or comment line, and
// for an entry that the local manifest file could not give back whole (a
// saved line longer than manifest_saved_line_max_chars, or a CR inside it),
// reported like a syntax error but leaving the rest of the text good; 0
// with *entry NULL on a syntax error, after reporting the error and then the
// line itself.  source_name only names the text in the report.
int parse_manifest_entry(const char* source_name, const char* line, pvk_file_manifest_entry** entry);

#endif
