#ifndef TARQ_CORE_H
#define TARQ_CORE_H

#include "buffer.h"

#include <cstdint>
#include <cstdio>
#include <string>

struct stat;

// The file-system calls the other libraries and the launcher need: making
// the directories of a path, proving a directory writeable, opening a
// directory out of other users' reach and the program's own files in it,
// cross-process advisory locks and questions about a path.  Path questions
// follow symbolic links (stat), so a link to a regular file is a regular
// file.

// The start of the name of the file created and deleted to prove that a
// directory can be written (then a '-', the process id, a '-' and a count).
constexpr const char* writeable_probe_file_prefix = "xx-rw-test.qqq";
// Mode of every directory the writeability check creates, whatever asked.
constexpr int writeable_directory_mode = 0700;
// Mode of the probe files made to ask something of a directory.
constexpr int probe_file_mode = 0600;
// Fresh names a probe tries before it gives up, each taken only when no
// file has it.
constexpr int probe_file_attempts = 8;
// Room for a probe file's name: its prefix, two '-', a process id and a
// count.
constexpr int probe_file_name_bytes = 64;
// Mode of a lock file created by tarq_try_get_file_lock.
constexpr int lock_file_mode = 0600;
// Mode of a file tarq_fopen_no_link creates.  The program's files (its
// settings, the crash-detect file, the local manifest, the download that
// becomes a build) are the player's alone: fopen's 0666 would leave them,
// under a umask of 002, to everyone in the player's group.
constexpr int own_file_mode = 0600;

struct tarq_file_stat_info {
    int is_directory;
    int is_regular_file;
    int64_t size;
    int64_t modification_time; // whole seconds since 1970-01-01 UTC
    // Someone besides the player (and root) may change the file: its group
    // or others may write it, or another user owns it
    // (tarq_stat_out_of_others_reach).  Such a build is never started.
    int others_may_change;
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
// in it (tarq_probe_file).  The empty path tests the working directory.
int tarq_create_and_check_writeable_directory(const char* path, int mode, Buffer* error);

// A file made to ask something of a directory, and removed with the
// object.  Its name is fresh: the prefix, '-', the process id, '-' and a
// count, made with O_CREAT | O_EXCL and tried anew while a file of that
// name exists, so no file that was there before (a build of that name, a
// link planted under it) is ever opened, changed or removed.  `directory`
// is a descriptor, or AT_FDCWD.
class tarq_probe_file {
public:
    tarq_probe_file(int directory, const char* prefix);
    ~tarq_probe_file();
    tarq_probe_file(const tarq_probe_file&) = delete;
    tarq_probe_file& operator=(const tarq_probe_file&) = delete;

    // Whether the file was made; errno tells why not.
    bool made() const { return is_made; }
    // The name made, or the last tried when none could be.
    const char* name() const { return file_name; }

private:
    int directory;
    bool is_made = false;
    char file_name[probe_file_name_bytes] = "";
};

// How many symbolic links one walk of a path follows, as many as the kernel
// follows before it gives up with ELOOP.
constexpr int path_walk_link_limit = 40;
// The longest path text a walk reads or builds (the kernel's PATH_MAX).
// The directories above the working directory are climbed at most half as
// many levels: every level of a path takes a name and a separator.
constexpr int path_walk_length_limit = 4096;

// Whether a walk may make the directories missing at the end of its path.
constexpr int path_must_exist = 0;
constexpr int path_make_missing = 1;

// Opens the directory that `path` leads to when no other local user (root
// aside) can change where its lookup leads, nor plant anything in the
// directory reached; otherwise -1, and nothing made.  The path is followed
// as the kernel follows it (a relative one from the working directory,
// "." and "..", links), one directory at a time through descriptors, so
// that what is judged is what is entered.  Every directory the lookup
// passes through, the root and those above the working directory included,
// must be owned by the effective user or root, and neither its group nor
// others may write it (an ACL granting more shows as the group's write
// bit), unless it is root's and sticky (as /tmp is): there others may add
// entries but not rename or remove ours, and an entry of it on which
// another file system is mounted is refused (whoever mounted it chooses
// the owner and mode it shows).  A symbolic link is followed only
// in a directory no other user may write, since whoever may write the
// directory may replace the link.  The directory reached must be the
// effective user's or root's, and no one else may write it, sticky or not.
// With path_make_missing, the entries missing at the end of the path are
// made (mode writeable_directory_mode) with mkdirat in the last directory
// judged, and judged in turn once made; a missing entry that a ".." follows
// (which the kernel could not pass) is never made.  Any other failure (no
// permission to search, a file in the way, too many links, too long) gives
// -1.  The descriptor is close-on-exec and serves for the *at calls.
int tarq_open_directory_out_of_others_reach(const char* path, int missing);

// tarq_open_directory_out_of_others_reach, making what is missing, then a
// probe file created in the directory and deleted, through its descriptor:
// 1 when the directory is out of other users' reach and writeable.
int tarq_create_and_check_private_directory(const char* path);

// A directory held open once tarq_open_directory_out_of_others_reach has
// judged it, and the one road to the names beneath it.  A name is followed
// one component at a time, each directory opened with O_NOFOLLOW: a
// symbolic link anywhere on the way is never followed (ENOTDIR or ELOOP),
// nor is ".." or a name from the root (EXDEV), so the file lies below the
// directory whatever was planted on the way.  Every directory passed must
// be out of other users' reach as the one it lies in is, or EPERM:
// openat2's RESOLVE_BENEATH would keep the way below, but would not judge
// it.  A name without a last component ("", "a/", "a/.") is EINVAL.  The
// descriptor never leaves the class, so nothing opens beneath it otherwise.
class tarq_private_directory {
public:
    tarq_private_directory() = default;
    ~tarq_private_directory();
    tarq_private_directory(const tarq_private_directory&) = delete;
    tarq_private_directory& operator=(const tarq_private_directory&) = delete;

    // Lets go of the directory held, then opens the one `path` leads to
    // (the empty path: the working directory), making what is missing with
    // path_make_missing.  1 when it is held.
    int open(const char* path, int missing);
    // As given to open(), for reports.
    const char* path() const { return text.c_str(); }
    // 1 when a file can be made in it: a probe file is created and deleted
    // through the descriptor.
    int prove_writeable() const;
    // 1 when a file made in it is the player's alone, as a probe file made
    // with probe_file_mode shows.  A drive mounted with a mask (exFAT's
    // fmask) shows every file open to others, whatever mode it was made
    // with.
    int makes_private_files() const;
    // How the directory compares names in letter case, asked of its file
    // system through the descriptor (tarq_directory_ignores_case); unknown
    // when nothing is held.
    int ignores_case() const;

    // Makes the directories of `name` that are missing (all but its last
    // component; mode writeable_directory_mode), each judged once made.  1
    // when they all exist and pass.
    int make_directories(const char* name) const;
    // The file `name` as openat(2) opens it with flags and mode,
    // close-on-exec, never through a link at any component, nor when it is
    // a mount point, on another file system than its directory (EXDEV).
    // -1 with errno set.
    int open_file(const char* name, int flags, int mode) const;
    // The record of the file `name`; one at the name itself is neither a
    // regular file nor a directory.  1 when the record was filled.
    int file_info(const char* name, tarq_file_stat_info* info) const;
    // Renames the file at the path `from` to `name`, replacing what is
    // there (a link at the name itself, never what it points to).  0, or -1
    // with errno set.
    int move_here(const char* from, const char* name) const;

private:
    int descriptor = -1;
    std::string text;

    int open_parent(const char* name, int missing, const char** leaf) const;
};

// 1 when the file `st` describes is the effective user's or root's and
// neither its group nor others may write it (an ACL granting anyone more
// shows as the group's write bit).
int tarq_stat_out_of_others_reach(const struct stat* st);

// Opens a file of the program's own, as open(2) does with flags and mode,
// but never through a symbolic link at its name (O_NOFOLLOW: ELOOP), and
// close-on-exec.  With O_CREAT, a file that was there keeps no permission
// that `mode` does not grant, as if it had been made now: one that an
// earlier launcher made under a umask of 002 (0664) no longer lets the
// player's group write what is read back or started.  With O_TRUNC too,
// such a file is replaced by a new one (whoever could write it may still
// hold it open), and so is one another user owns; without, its
// permissions are narrowed, and one whose permissions cannot be (another
// owner's) is refused with EPERM.  Only a
// file taken is cut.  The program's files are regular files: anything else at
// the name (a FIFO, a device, a socket) is refused on the descriptor with
// ENXIO, a directory with EISDIR, since reading a FIFO would wait for a
// writer without bound.  A FIFO never holds the open itself: it is made
// with O_NONBLOCK, which is cleared again.  -1 with errno set.
int tarq_open_no_link(const char* path, int flags, int mode);
// The same as a stdio stream: "rb" reads, "wb" creates or truncates (mode
// own_file_mode, less the umask).  NULL with errno set; when
// something other than a regular file stands at the name, after the report
// "Error in tarq_fopen_no_link(), not a regular file. Filename: <path>".
FILE* tarq_fopen_no_link(const char* path, const char* how);

// A lockf lock on the whole file, never waiting: the descriptor holding it,
// or -1 when another process holds it or the file cannot be opened (as
// tarq_open_no_link opens it: never through a link).  The lock belongs to
// the process: closing any other descriptor of the same file in this
// process drops it too.
int tarq_try_get_file_lock(const char* path);
// Unlocks and closes; 1 when the unlock succeeded.  The file stays.
int tarq_release_file_lock(int descriptor);

int tarq_filename_in_use(const char* path);
int tarq_filename_is_directory(const char* path);
int tarq_filename_is_regular_file(const char* path);
// 1 when the record was filled; a missing path leaves it untouched.
int tarq_filename_get_file_info(const char* path, tarq_file_stat_info* info);

#endif
