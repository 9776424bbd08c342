#ifndef TARQ_DIRECTORY_CASE_H
#define TARQ_DIRECTORY_CASE_H

// Whether a directory finds a file under another spelling of its name in
// letter case (exFAT, FAT, the case-insensitive file systems of other
// platforms and of Linux's casefold directories), asked of the file system
// itself rather than judged by its type's name: a file of a fresh name in
// lower case is made in the directory, looked up in capitals, and removed.
// The inode numbers of two spellings do not decide it: exfat-fuse gives
// each spelling of one file a number of its own.

// The start of the name of the file each probe makes (tarq_probe_file),
// all lower case, as the rest of the name is.
constexpr const char* directory_case_probe_prefix = ".case-probe";

enum {
    directory_case_unknown = -1, // no probe file could be made or looked up
    directory_case_counts = 0,
    directory_case_ignored = 1,
};

// The directory open on `directory` (a descriptor, or AT_FDCWD).  A
// tarq_private_directory asks it of the directory it holds (ignores_case).
int tarq_directory_ignores_case(int directory);

#endif
