#ifndef PVK_EXCLUDE_MANIFEST_H
#define PVK_EXCLUDE_MANIFEST_H

#include "pvk_file_manifest_entry.h"

// Names the update by manifest name leaves out, read from a text file of
// one name per line.  Leading blanks and tabs are skipped; empty lines and
// lines starting with '#' are skipped; the rest of a line is the name,
// trailing blanks included, in the canonical form of manifest names
// (manifest_name_canonical) when it names a file.  Names match exactly:
// byte for byte, case-sensitive, no wildcards.
class pvk_exclude_manifest {
public:
    pvk_file_manifest_entry* entry_list; // names only, in file order; owned

    pvk_exclude_manifest();
    ~pvk_exclude_manifest();
    pvk_exclude_manifest(const pvk_exclude_manifest&) = delete;
    pvk_exclude_manifest& operator=(const pvk_exclude_manifest&) = delete;

    // Names read by this call (appended behind any already held), or -1
    // when the file cannot be opened (no report).
    int load_file(const char* path);
    // 1 when entry's name is listed, else 0.
    int contains(const pvk_file_manifest_entry* entry) const;
};

#endif
