#ifndef TARQ_DIRECTORY_CASE_H
#define TARQ_DIRECTORY_CASE_H

// Whether a directory finds a file under another spelling of its name in
// letter case (exFAT, FAT, the case-insensitive file systems of other
// platforms and of Linux's casefold directories), asked of the file system
// itself rather than judged by its type's name: a file of a fresh name in
// lower case is made in the directory, looked up in capitals, and removed.
// The inode numbers of two spellings do not decide it: exfat-fuse gives
// each spelling of one file a number of its own.

// The name of the file each probe makes (then a '-', the process id, a '-'
// and a count), all lower case: nothing the directory's owner keeps is
// ever named so.
constexpr const char* directory_case_probe_prefix = ".case-probe";
// Fresh names tried before the probe gives up, each taken only when no
// file has it (O_EXCL).
constexpr int directory_case_probe_attempts = 8;

enum {
    directory_case_unknown = -1, // no probe file could be made or looked up
    directory_case_counts = 0,
    directory_case_ignored = 1,
};

int tarq_directory_ignores_case(const char* directory);

#endif
