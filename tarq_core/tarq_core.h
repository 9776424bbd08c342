#ifndef TARQ_CORE_H
#define TARQ_CORE_H

#include "buffer.h"

#include <cstdint>

// The file-system calls the other libraries and the launcher need: making
// the directories of a path, proving a directory writeable, cross-process
// advisory locks and questions about a path.  Path questions follow
// symbolic links (stat), so a link to a regular file is a regular file.

// The file created and deleted to prove that a directory can be written.
constexpr const char* writeable_probe_file_name = "xx-rw-test.qqq";
// Mode of every directory the writeability check creates, whatever asked.
constexpr int writeable_directory_mode = 0700;
// Mode of a lock file created by tarq_try_get_file_lock.
constexpr int lock_file_mode = 0600;

struct tarq_file_stat_info {
    int is_directory;
    int is_regular_file;
    int64_t size;
    int64_t modification_time; // whole seconds since 1970-01-01 UTC
};

char* tarq_getcwd(char* buffer, int size);
int tarq_chdir(const char* path);
int tarq_file_unlink(const char* path);

// Makes every directory of the path that is followed by '/' or '\\'; the
// text after the last separator is a file name and is not made.  1 when all
// exist afterwards; on failure the path that failed is appended to *error
// (when given).
int tarq_recursive_mkdir(const char* path, int mode, Buffer* error);
// Makes the directory (mode 0700 always) and proves a file can be created
// in it.  The empty path tests the working directory.
int tarq_create_and_check_writeable_directory(const char* path, int mode, Buffer* error);

// How many symbolic links one walk of a path follows, as many as the kernel
// follows before it gives up with ELOOP.
constexpr int path_walk_link_limit = 40;
// The longest path text a walk reads or builds (the kernel's PATH_MAX).
constexpr int path_walk_length_limit = 4096;

// 1 when no other local user (root aside) can change where the lookup of
// `path` leads, nor plant anything in the directory it reaches.  Every
// directory the lookup passes through is judged by its owner and mode, never
// by its name: one that every user may write is passed through only when it
// is root's and sticky (as /tmp, /var/tmp and /dev/shm are), and every
// directory entered in such a one or below it must be a real directory (a
// link there is refused, since whoever wrote it may re-point it), owned by
// the effective user or root, that neither group nor others may write;
// root's with the sticky bit will do there as well.  The directory reached
// may be written by no one else at all when it lies in such a place, and is
// never one that every user may write.  The path is followed as the kernel
// follows it: a relative one from the working directory (whose own
// directories are judged too), "." and "..", and links outside such places.
// 0 when the path leads to anything but a directory, and when the walk
// fails: a missing entry, except that with `missing_end` a missing entry
// ends the walk with 1 (for a path about to be made); any other failure (no
// permission to search, a file in the way, too many links, too long) always
// gives 0.
int tarq_path_is_out_of_others_reach(const char* path, int missing_end);
constexpr int path_must_exist = 0;
constexpr int path_may_end_missing = 1;

// A lockf lock on the whole file, never waiting: the descriptor holding it,
// or -1 when another process holds it or the file cannot be opened.  The
// lock belongs to the process: closing any other descriptor of the same file
// in this process drops it too.
int tarq_try_get_file_lock(const char* path);
// Unlocks and closes; 1 when the unlock succeeded.  The file stays.
int tarq_release_file_lock(int descriptor);

int tarq_filename_in_use(const char* path);
int tarq_filename_is_directory(const char* path);
int tarq_filename_is_regular_file(const char* path);
// 1 when the record was filled; a missing path leaves it untouched.
int tarq_filename_get_file_info(const char* path, tarq_file_stat_info* info);

#endif
