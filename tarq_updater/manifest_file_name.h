#ifndef MANIFEST_FILE_NAME_H
#define MANIFEST_FILE_NAME_H

#include "buffer.h"

// Manifest names come off the network and become paths under a target
// directory.  A name is safe when it stays strictly inside that directory:
// it is not NULL or empty, it has no ".." component, and it names something
// below the directory rather than the directory itself (a name of only
// slashes and "." components does not).  Backslashes separate components
// here as they do for tarq_recursive_mkdir.  A leading '/' is allowed: such a
// name is still placed under the target directory.
//
// Every place that turns a manifest name into a path asks this first: the
// file updater before it stats, creates, downloads or renames anything, and
// the launcher's selection of candidates and its boot.
//
// 1 when the name is safe, 0 when it must be refused.
int manifest_file_name_is_safe(const char* name);

// The path of the named entry's file into `path`: under `directory`, or
// the name alone (relative to the working directory) when directory is NULL
// or empty.  0 when it does not fit the buffer and was cut.
int manifest_entry_path(const char* directory, const char* name, Buffer& path);

// How a path's components compare: exactly, byte for byte, as the file
// systems of Linux compare names; or without regard to the case of ASCII
// letters, as the file systems the launcher was first made for do.
enum manifest_letter_case { manifest_case_exact, manifest_case_ignored };

// Letter case as the file system under the target directory compares it:
// two names that differ only in case are two files here.
constexpr manifest_letter_case manifest_file_system_case = manifest_case_exact;

// Compares two paths component by component after dropping "." and empty
// components (so "./a//b/" is "a/b"); slashes and backslashes separate
// components.  Negative, 0 or positive as a sorts before, with or after b,
// components in byte order and a path before any that continues it.  0 for
// two spellings of one path; a leading separator is an empty component like
// any other, as it is for a name under the target directory.
int manifest_paths_compare(const char* a, const char* b, manifest_letter_case letter_case);

// 1 when the two paths are the same, or one lies under the other, compared
// as manifest_paths_compare does, ignoring the case of ASCII letters
// whatever the file system does (a name that differs only in case must not
// reach the updater's own files where the file system ignores it either).
// A path from the root never overlaps a relative one: without the working
// directory they cannot be compared.
int manifest_paths_overlap(const char* a, const char* b);

class pvk_file_manifest_entry;

// Entries whose names are one file under the target directory (equal by
// manifest_paths_compare with the file system's letter case) are one file,
// and only the first of them that is safe (manifest_file_name_is_safe) is
// used.  For the entries of a list, in list order: which earlier entry each
// one repeats.  Sorted rather than hashed, so that no choice of names makes
// it slow: O(n log n) comparisons for n entries.
class manifest_repeated_files {
public:
    explicit manifest_repeated_files(const pvk_file_manifest_entry* list);
    ~manifest_repeated_files();
    manifest_repeated_files(const manifest_repeated_files&) = delete;
    manifest_repeated_files& operator=(const manifest_repeated_files&) = delete;

    // For the list's entry at `position` (0 for the first): the first entry
    // with a safe name for the same file, when that is an earlier one; NULL
    // for the first listing, an unsafe or NULL name, or a position past the
    // list.
    const pvk_file_manifest_entry* first_listing(int position) const;
    // 1 when `entry`, the list's entry at `position`, repeats an earlier
    // entry's file: it is reported, and must be neither requested nor
    // recorded.
    int skips(int position, const pvk_file_manifest_entry* entry) const;

private:
    const pvk_file_manifest_entry** first; // by position; NULL where nothing is repeated
    int count;
};

#endif
