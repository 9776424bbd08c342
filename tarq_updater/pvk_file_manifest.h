#ifndef PVK_FILE_MANIFEST_H
#define PVK_FILE_MANIFEST_H

#include "pvk_file_manifest_entry.h"
#include "tarq_hash_table.h"

class tarq_private_directory;

// The local manifest: which files of a managed directory were downloaded,
// with the hash word and size the remote manifest gave them.  On disk a fixed
// comment header and one manifest line per entry; in memory a list with an
// index by name, which compares names as the directory does (byte for byte,
// or by their folded forms where it ignores case): one entry per file.
//
// List order: entries loaded from the file keep the file's order, entries
// made by update_entry go to the front, save_file writes from the front.

// Source name under which the lines of the local manifest file are reported.
constexpr const char* local_manifest_source_name = "file manifest";
// A save writes this file beside the manifest and renames it over the old
// one, so a save cut short never leaves a partial manifest.
constexpr const char* manifest_save_temp_suffix = ".tmp";

class pvk_file_manifest {
public:
    pvk_file_manifest_entry* entry_list; // owned; read directly by the launcher
    VoidPointerHashTable index;

    pvk_file_manifest();
    ~pvk_file_manifest();
    pvk_file_manifest(const pvk_file_manifest&) = delete;
    pvk_file_manifest& operator=(const pvk_file_manifest&) = delete;

    // Entries read by this call (appended behind any already held), or -1
    // when the file cannot be opened (no report).  The names are files of
    // `directory`, which the manifest compares names by from now on (it
    // must outlive the manifest's use).  A malformed line, a line the parse
    // skips (its name leaves the directory or reaches one of its own files)
    // and a line naming a file that an entry already names are reported and
    // skipped, the lines after them are read all the same; the number of
    // such lines goes to *damaged_lines when that is not NULL.  Names are
    // read in their canonical form; the number of lines that spell one
    // otherwise goes to *respelt_lines when that is not NULL.  Either kind
    // of line means the file no longer says what a save would write.  Of
    // each kind of report the first reports_per_kind_max are written, then
    // their count.
    int load_file(const char* path, const manifest_directory& directory, int* damaged_lines = nullptr,
                  int* respelt_lines = nullptr);
    // Compares names as `directory` does from now on (load_file sets it
    // too); until then byte for byte.
    void compare_names_as(const manifest_directory& directory);
    // The entry named as key is; key's hash and size play no part.
    pvk_file_manifest_entry* get(const pvk_file_manifest_entry* key);
    // Records a downloaded file: copies remote's hash and size into the entry
    // of that name, or puts a new copy at the front.  remote is not kept.
    void update_entry(const pvk_file_manifest_entry* remote);
    // Drops every entry whose file beneath directory is not a regular file
    // as manifest_file_path finds it (a link anywhere on its way is not
    // followed), and every entry whose path there would be cut.  Returns
    // the number kept.
    int remove_entries_for_deleted_files(const tarq_private_directory& directory);
    // 1 when the whole manifest reached the disk under path, 0 (reported)
    // when not; on failure the old file under path is left as it was.
    int save_file(const char* path);

private:
    // How the index compares names; NULL: byte for byte.
    const manifest_directory* names;
};

#endif
