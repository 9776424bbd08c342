#include "tarq_core.h"

#include "tarq_notify.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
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

// Judged on lstat's record, so that a link never stands in for the
// directory it names.
static bool directory_is_guarded(const struct stat& st, bool sticky_will_do)
{
    if (!S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return false;
    if (!(st.st_mode & (S_IWGRP | S_IWOTH)))
        return true;
    return sticky_will_do && st.st_uid == 0 && (st.st_mode & S_ISVTX);
}

// Whether the resolved path `path` is `top` or lies below it; both are
// absolute, without links, "." or "..", and "" stands for the root.
static bool at_or_below(const std::string& path, const std::string& top)
{
    return path.compare(0, top.size(), top) == 0 && (path.size() == top.size() || path[top.size()] == '/');
}

// Follows the path one entry at a time as the kernel resolves it, leaving
// in `at` where it leads ("" for the root).  With a `top`, every entry
// looked up in top or below it must pass the checks of
// tarq_path_is_private_below on the way.  Each entry is judged by lstat
// and, when it is a link, followed from the text read from it: the walk
// relies on nothing it has not looked at.
static bool walk_path(const char* path, const std::string* top, std::string& at)
{
    size_t length = strnlen(path, path_walk_length_limit + 1);
    if (length == 0 || length > (size_t)path_walk_length_limit)
        return false;
    std::string rest(path, length);
    at.clear();
    if (rest[0] != '/') {
        char cwd[path_walk_length_limit + 1];
        if (!getcwd(cwd, sizeof cwd))
            return false;
        if (strcmp(cwd, "/") != 0)
            at = cwd;
    }
    int links = 0;
    size_t pos = 0;
    for (;;) {
        size_t start = rest.find_first_not_of('/', pos);
        if (start == std::string::npos)
            return true;
        pos = rest.find('/', start);
        if (pos == std::string::npos)
            pos = rest.size();
        std::string name = rest.substr(start, pos - start);
        if (name == ".")
            continue;
        // `at` holds no link, so its parent is where ".." leads.
        if (name == "..") {
            at.erase(at.empty() ? 0 : at.rfind('/'));
            continue;
        }
        bool judged = top && at_or_below(at, *top);
        std::string next = at + "/" + name;
        struct stat st;
        if (next.size() > (size_t)path_walk_length_limit || lstat(next.c_str(), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode)) {
            if (judged || ++links > path_walk_link_limit)
                return false;
            char target[path_walk_length_limit];
            ssize_t n = readlink(next.c_str(), target, sizeof target);
            if (n <= 0 || n >= (ssize_t)sizeof target)
                return false;
            rest = std::string(target, (size_t)n) + rest.substr(pos);
            if (rest.size() > (size_t)path_walk_length_limit)
                return false;
            pos = 0;
            if (target[0] == '/')
                at.clear();
            continue;
        }
        // Only the last entry may be other than a directory, and only
        // without a separator after it.
        if (!S_ISDIR(st.st_mode) && pos != rest.size())
            return false;
        if (judged && S_ISDIR(st.st_mode) && !directory_is_guarded(st, true))
            return false;
        at = next;
    }
}

int tarq_path_is_private_below(const char* top, const char* path)
{
    if (!top || !path)
        return 0;
    // A top that does not exist holds nothing: taken as it is written.
    std::string resolved_top;
    if (!walk_path(top, nullptr, resolved_top)) {
        resolved_top = top;
        while (!resolved_top.empty() && resolved_top.back() == '/')
            resolved_top.pop_back();
    }
    std::string at;
    if (!walk_path(path, &resolved_top, at))
        return 0;
    if (!at_or_below(at, resolved_top))
        return 1;
    struct stat st;
    return lstat(at.empty() ? "/" : at.c_str(), &st) == 0 && directory_is_guarded(st, false);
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
