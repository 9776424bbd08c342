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

// 1 when no other local user can rename, swap or plant anything that the
// lookup of `path` passes through in the directory `top` (such as "/tmp/")
// or below it.  The path is followed as the kernel follows it, so that any
// spelling that reaches top is judged: a relative path from the working
// directory, "." and "..", and symbolic links (top's own too).  Every
// directory entered in top or below must be a directory itself (a link
// there never stands in for one), owned by the effective user or root, that
// neither group nor others may write; root's with the sticky bit will do as
// well, since others may add entries there but not rename or remove ours.
// The last directory the path reaches gets no such leave, since a name
// planted in it would be taken for ours.  0 as well when the path cannot be
// followed to its end (a missing entry, a file where a directory is needed,
// too many links, too long).
int tarq_path_is_private_below(const char* top, const char* path);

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
