#ifndef PVK_EXCLUDE_MANIFEST_H
#define PVK_EXCLUDE_MANIFEST_H

#include "pvk_file_manifest_entry.h"

// Names the update by manifest name leaves out, read from a text file of
// one name per line.  Leading blanks and tabs are skipped; empty lines and
// lines starting with '#' are skipped; the rest of a line is the name,
// trailing blanks included, in the canonical form the parse makes of it
// (manifest_directory::parse_name).  A line that names no file the parse
// would give (a directory, one above the target, one of the updater's own
// files) could exclude no entry, and is not kept.  Names match exactly:
// byte for byte, case-sensitive, no wildcards.
class pvk_exclude_manifest {
public:
    pvk_file_manifest_entry* entry_list; // names only, in file order; owned

    pvk_exclude_manifest();
    ~pvk_exclude_manifest();
    pvk_exclude_manifest(const pvk_exclude_manifest&) = delete;
    pvk_exclude_manifest& operator=(const pvk_exclude_manifest&) = delete;

    // Names read by this call (appended behind any already held), or -1
    // when the file cannot be opened (no report); the names are files of
    // `directory`.
    int load_file(const char* path, const manifest_directory& directory);
    // 1 when entry's name is listed, else 0.
    int contains(const pvk_file_manifest_entry* entry) const;
};

#endif
