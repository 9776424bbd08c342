#include "tarq_core.h"

#include "tarq_notify.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

char* tarq_getcwd(char* buffer, int size)
{
    return getcwd(buffer, size < 0 ? 0 : (size_t)size);
}

// A NULL path fails as the kernel would fail it; the libc wrappers must
// never see one (they are declared nonnull).
static int null_path()
{
    errno = EFAULT;
    return -1;
}

int tarq_chdir(const char* path)
{
    return path ? chdir(path) : null_path();
}

int tarq_file_unlink(const char* path)
{
    return path ? unlink(path) : null_path();
}

static int stat_path(const char* path, struct stat* st)
{
    return path ? stat(path, st) : null_path();
}

static bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

int tarq_recursive_mkdir(const char* path, int mode, Buffer* error)
{
    if (!path) {
        library_code_notify("Error in tarq_recursive_mkdir(), NULL path.", notify_usage_error, module_core);
        return 0;
    }
    Buffer built;
    const char* p = path;
    if (is_separator(*p)) {
        built.print("/");
        ++p;
    }
    for (;;) {
        int start = built.length;
        while (*p && !is_separator(*p))
            built.print_char(*p++);
        // What follows the last separator is a file name, not a directory.
        if (!*p)
            return 1;
        ++p;
        if (built.length == start)
            continue; // doubled separator
        if (mkdir(built.data, (mode_t)mode) != 0 && errno != EEXIST) {
            if (error)
                error->print(built.data);
            return 0;
        }
        built.print("/");
    }
}

int tarq_create_and_check_writeable_directory(const char* path, int /*mode*/, Buffer* error)
{
    if (!path) {
        library_code_notify("Error in tarq_create_and_check_writeable_directory(), NULL path.", notify_usage_error,
                            module_core);
        return 0;
    }
    Buffer probe;
    if (*path) {
        probe.print(path);
        probe.print("/");
        if (!tarq_recursive_mkdir(probe.data, writeable_directory_mode, error))
            return 0;
    }
    probe.print(writeable_probe_file_name);
    // Nothing is written to the probe and it is never truncated, so a file
    // planted under its name (a hard link to a file of ours) is not changed,
    // and two processes proving the directory at the same moment (a launcher
    // started twice) both succeed.  Anything the open refuses (a planted
    // symbolic link, a FIFO without a reader) is removed and the probe made
    // afresh, never through a link.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(probe.data, flags, 0600);
    if (fd < 0) {
        unlink(probe.data);
        fd = open(probe.data, flags, 0600);
    }
    if (fd < 0) {
        if (error)
            error->print(probe.data);
        return 0;
    }
    close(fd);
    unlink(probe.data);
    return 1;
}

// lstat, so that a link never stands in for the directory it names.
static int directory_is_guarded(const char* path, bool sticky_will_do)
{
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return 0;
    if (!(st.st_mode & (S_IWGRP | S_IWOTH)))
        return 1;
    return sticky_will_do && st.st_uid == 0 && (st.st_mode & S_ISVTX);
}

int tarq_directory_chain_is_private(const char* top, const char* path)
{
    if (!top || !path)
        return 0;
    int start = (int)strlen(top);
    if (strncmp(path, top, start) != 0)
        return 0;
    Buffer walked;
    walked.print(path);
    if (walked.length == buffer_capacity)
        return 0; // cut: not the path asked about
    // Every directory that a separator ends, a trailing one too: lstat of
    // "link/" would follow the link.
    for (int i = start; i < walked.length; ++i) {
        if (walked.data[i] != '/' || i == 0 || walked.data[i - 1] == '/')
            continue;
        walked.data[i] = 0;
        int guarded = directory_is_guarded(walked.data, true);
        walked.data[i] = '/';
        if (!guarded)
            return 0;
    }
    return directory_is_guarded(walked.data, false);
}

int tarq_try_get_file_lock(const char* path)
{
    // O_CLOEXEC: the client build that replaces the launcher must not
    // inherit the descriptor, and with it the updater lock.
    if (!path)
        return -1;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, lock_file_mode);
    if (fd < 0)
        return -1;
    // Length 0 from offset 0: the whole file, also beyond its end.
    if (lockf(fd, F_TLOCK, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int tarq_release_file_lock(int descriptor)
{
    if (descriptor < 0)
        return 0;
    int unlocked = lockf(descriptor, F_ULOCK, 0) == 0;
    close(descriptor);
    return unlocked;
}

int tarq_filename_in_use(const char* path)
{
    struct stat st;
    return stat_path(path, &st) == 0;
}

int tarq_filename_is_directory(const char* path)
{
    struct stat st;
    return stat_path(path, &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

int tarq_filename_is_regular_file(const char* path)
{
    struct stat st;
    return stat_path(path, &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

int tarq_filename_get_file_info(const char* path, tarq_file_stat_info* info)
{
    if (!info) {
        library_code_notify("Error in tarq_filename_get_file_info(), NULL dest.", notify_usage_error, module_core);
        return 0;
    }
    struct stat st;
    if (stat_path(path, &st) != 0)
        return 0;
    info->size = st.st_size;
    info->modification_time = st.st_mtime;
    info->is_regular_file = (st.st_mode & S_IFMT) == S_IFREG;
    info->is_directory = (st.st_mode & S_IFMT) == S_IFDIR;
    return 1;
}
