#ifndef PVK_FILE_MANIFEST_ENTRY_H
#define PVK_FILE_MANIFEST_ENTRY_H

// The manifest line, shared by the remote manifest and the local manifest
// file: a hash word, a size and a file name,
//
//     <hash word> <size> <name to the end of the line>
//
// The hash word is an opaque version token: nothing ever hashes a file.
// Words are separated by blanks, tabs or line feeds; a carriage return is an
// ordinary character, so a name read from a CR LF text ends in CR.

// Lines of manifest files are read into arrays of this size.
constexpr int manifest_line_bytes = 1024;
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

// Deletes every entry of the chain.
void delete_manifest_entry_list(pvk_file_manifest_entry* list);

// Reads a manifest file line by line (at most manifest_line_bytes - 1
// characters a line; CR or LF ends one) and links the entries that
// parse_line makes behind the last entry of *list, in file order.
// parse_line has the contract of parse_manifest_entry without the source
// name.  The number of entries read, or -1 when the file cannot be opened
// (no report) or parse_line refuses a line (the entries before it stay).
int read_manifest_file(const char* path, pvk_file_manifest_entry** list,
                       int (*parse_line)(const char* line, pvk_file_manifest_entry** entry));

// One line without its line end.  1 with *entry set to a new record (the
// caller deletes it); 1 with *entry NULL for a blank or comment line; 0 with
// *entry NULL on a syntax error, after reporting the error and then the line
// itself.  source_name only names the text in the report.
int parse_manifest_entry(const char* source_name, const char* line, pvk_file_manifest_entry** entry);

#endif
