#ifndef MANIFEST_FILE_NAME_H
#define MANIFEST_FILE_NAME_H

#include "buffer.h"
#include "tarq_bounded_reports.h"

#include <vector>

// Manifest names come off the network and become paths under a target
// directory, request paths on the server and names in the local manifest
// and bootname.txt.  Every one of them is read in one canonical form, made
// where the manifest line is parsed: the name split into components at '/'
// and '\\' (tarq_recursive_mkdir splits at backslashes too), "." and empty
// components dropped, the rest joined by '/'.  So "./a", ".//a", "/a" and
// "\\a" are all the file "a", as the file system finds it, and every later
// step (the repeat check, the boot's byte order) compares names as plain
// strings.  A leading separator is an empty component like any other: "/a"
// is the file "a" under the target directory, as it always was.

// What a name is, read as a path under the target directory.
enum manifest_name_kind {
    // A file strictly inside the directory.
    manifest_name_file = 0,
    // It has a ".." component: refused, wherever it would lead.
    manifest_name_climbs = 1,
    // It names a directory: its last component is empty or "." (a trailing
    // separator, "a/."), or it has no component at all ("", "/", ".").
    // Making its "file" would make a directory where a file belongs.
    manifest_name_directory = 2,
    // The canonical form does not fit the Buffer (a name of some 6000
    // characters; the parser never gives one).
    manifest_name_too_long = 3,
};

// The kind of the name (NULL is a directory: it names nothing below it).
// For a file, its canonical form goes to *canonical when that is not NULL;
// it is never longer than the name.
int manifest_name_canonical(const char* name, Buffer* canonical);

// 1 when the name is a file name (manifest_name_file), 0 when it must be
// refused.  Every place that turns a manifest name into a path asks this
// first: the file updater before it stats, creates, downloads or renames
// anything, and the launcher's selection of candidates and its boot.
int manifest_file_name_is_safe(const char* name);

// The path of the named entry's file into `path`: under `directory`, or
// the name alone (relative to the working directory) when directory is NULL
// or empty.  0 when it does not fit the buffer and was cut.
int manifest_entry_path(const char* directory, const char* name, Buffer& path);

// 1 when the two paths are the same, or one lies under the other, compared
// component by component after dropping "." and empty components, ignoring
// the case of ASCII letters whatever the file system does (a name that
// differs only in case must not reach the updater's own files where the file
// system ignores it either).  A path from the root never overlaps a relative
// one: without the working directory they cannot be compared.
int manifest_paths_overlap(const char* a, const char* b);

class pvk_file_manifest_entry;

// Entries with one name are one file under the target directory, and only
// the first of them is used.  For the entries of a list, in list order:
// which earlier entry each one repeats.  The names are compared as they
// are, byte for byte: the parser has made each the canonical form of its
// spelling, and letter case counts, as it does for the file systems of
// Linux.  Entries whose names are not safe take no part.  Sorted rather than
// hashed, so that no choice of names makes it slow: O(n log n) comparisons
// for n entries.
class manifest_repeated_files {
public:
    explicit manifest_repeated_files(const pvk_file_manifest_entry* list);
    manifest_repeated_files(const manifest_repeated_files&) = delete;
    manifest_repeated_files& operator=(const manifest_repeated_files&) = delete;

    // For the list's entry at `position` (0 for the first): the first entry
    // with the same name, when that is an earlier one; NULL for the first
    // listing, an unsafe or NULL name, or a position past the list.
    const pvk_file_manifest_entry* first_listing(int position) const;
    // 1 when `entry`, the list's entry at `position`, repeats an earlier
    // entry's file: it is reported (the first reports_per_kind_max of one
    // list, then their count when this object goes), and must be neither
    // requested nor recorded.
    int skips(int position, const pvk_file_manifest_entry* entry);

private:
    std::vector<const pvk_file_manifest_entry*> first; // by position; NULL where nothing is repeated
    bounded_reports reports;
};

#endif
