#include "tarq_core.h"

#include "tarq_notify.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// Every local user may add, rename and remove entries in the directory.
static bool everyone_may_write(const struct stat& st)
{
    return st.st_mode & S_IWOTH;
}

// The one safe form of such a directory (/tmp, /var/tmp, /dev/shm): root's
// and sticky, so that others may add entries but not rename or remove ours.
static bool is_root_sticky(const struct stat& st)
{
    return st.st_uid == 0 && (st.st_mode & S_ISVTX);
}

// Nobody but the effective user (and root) may change the directory's
// entries; the sticky leave is for a directory passed through, never for the
// one reached, since a name planted there would be taken for ours.
static bool directory_is_guarded(const struct stat& st, bool sticky_will_do)
{
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return false;
    if (!(st.st_mode & (S_IWGRP | S_IWOTH)))
        return true;
    return sticky_will_do && is_root_sticky(st);
}

// Whether the walk may pass through the directory; `shared` tells that it
// lies in a directory that every user may write, or below one.
static bool may_pass_through(const struct stat& st, bool shared)
{
    if (everyone_may_write(st) && !is_root_sticky(st))
        return false;
    return !shared || directory_is_guarded(st, true);
}

// The directory the walk ends in.
static bool may_end_in(const struct stat& st, bool shared)
{
    return !everyone_may_write(st) && (!shared || directory_is_guarded(st, false));
}

int tarq_path_is_out_of_others_reach(const char* path, int missing_end)
{
    if (!path)
        return 0;
    size_t length = strnlen(path, path_walk_length_limit + 1);
    if (length == 0 || length > (size_t)path_walk_length_limit)
        return 0;
    std::string rest(path, length);
    // A relative path starts where the working directory is, and every
    // directory above that counts as much as one the path names.
    if (rest[0] != '/') {
        char cwd[path_walk_length_limit + 1];
        if (!getcwd(cwd, sizeof cwd))
            return 0;
        rest = std::string(cwd) + "/" + rest;
        if (rest.size() > (size_t)path_walk_length_limit)
            return 0;
    }
    struct stat st;
    if (lstat("/", &st) != 0 || !may_pass_through(st, false))
        return 0;
    // Where the walk is ("" for the root; it never holds a link, so that
    // ".." is its parent), and for each directory of it from the root down
    // whether it lies in or below a directory that every user may write.
    std::string at;
    std::vector<bool> shared{everyone_may_write(st)};
    int links = 0;
    size_t pos = 0;
    for (;;) {
        size_t start = rest.find_first_not_of('/', pos);
        if (start == std::string::npos)
            break;
        pos = rest.find('/', start);
        if (pos == std::string::npos)
            pos = rest.size();
        std::string name = rest.substr(start, pos - start);
        if (name == ".")
            continue;
        if (name == "..") {
            if (!at.empty()) {
                at.erase(at.rfind('/'));
                shared.pop_back();
            }
            continue;
        }
        std::string next = at + "/" + name;
        if (next.size() > (size_t)path_walk_length_limit)
            return 0;
        // A missing entry ends the walk only where the caller is about to
        // make it; any other failure (no search permission, a file in the
        // way, a loop) leaves nothing judged, and so nothing accepted.
        if (lstat(next.c_str(), &st) != 0)
            return errno == ENOENT && missing_end;
        if (S_ISLNK(st.st_mode)) {
            // Whoever may write the directory may re-point the link.
            if (shared.back() || ++links > path_walk_link_limit)
                return 0;
            char target[path_walk_length_limit];
            ssize_t n = readlink(next.c_str(), target, sizeof target);
            if (n <= 0 || n >= (ssize_t)sizeof target)
                return 0;
            rest = std::string(target, (size_t)n) + rest.substr(pos);
            if (rest.size() > (size_t)path_walk_length_limit)
                return 0;
            pos = 0;
            if (target[0] == '/') {
                at.clear();
                shared.resize(1);
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode) || !may_pass_through(st, shared.back()))
            return 0;
        at = next;
        shared.push_back(shared.back() || everyone_may_write(st));
    }
    if (lstat(at.empty() ? "/" : at.c_str(), &st) != 0)
        return 0;
    return may_end_in(st, shared.size() > 1 && shared[shared.size() - 2]);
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
