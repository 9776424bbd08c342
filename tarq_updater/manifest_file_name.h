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

// 1 when the two paths are the same, or one lies under the other, compared
// component by component after dropping "." and empty components, and
// without regard to the case of ASCII letters (the file systems the
// launcher was first made for ignore it, and a name that differs only in
// case must not reach the updater's own files there either).  Slashes and
// backslashes separate components.  A path from the root never overlaps a
// relative one: without the working directory they cannot be compared.
int manifest_paths_overlap(const char* a, const char* b);

#endif
