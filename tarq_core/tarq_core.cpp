#include "tarq_core.h"

#include "tarq_notify.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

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

static std::atomic<unsigned> probe_count{0};

tarq_probe_file::tarq_probe_file(int directory, const char* prefix) : directory(directory)
{
    // Its name is its own: two processes (a launcher started twice) or
    // threads probing one directory at the same moment never meet, and a
    // leftover of a killed run is passed by like any other file.  O_EXCL
    // makes the file here and now: never one that was there, nor through a
    // link at the name.
    for (int attempt = 0; attempt < probe_file_attempts; ++attempt) {
        snprintf(file_name, sizeof file_name, "%s-%ld-%u", prefix, (long)getpid(), probe_count++);
        int fd = openat(directory, file_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, probe_file_mode);
        if (fd >= 0) {
            close(fd);
            is_made = true;
            return;
        }
        if (errno != EEXIST)
            return;
    }
}

tarq_probe_file::~tarq_probe_file()
{
    if (is_made)
        unlinkat(directory, file_name, 0);
}

static bool prove_writeable(int directory)
{
    tarq_probe_file probe(directory, writeable_probe_file_prefix);
    return probe.made();
}

int tarq_create_and_check_writeable_directory(const char* path, int /*mode*/, Buffer* error)
{
    if (!path) {
        library_code_notify("Error in tarq_create_and_check_writeable_directory(), NULL path.", notify_usage_error,
                            module_core);
        return 0;
    }
    Buffer probe;
    int directory = AT_FDCWD;
    if (*path) {
        probe.print(path);
        probe.print("/");
        if (!tarq_recursive_mkdir(probe.data, writeable_directory_mode, error))
            return 0;
        directory = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory < 0) {
            if (error)
                error->print(path);
            return 0;
        }
    }
    bool made;
    {
        tarq_probe_file file(directory, writeable_probe_file_prefix);
        made = file.made();
        if (!made && error) {
            error->print(probe.data);
            error->print(file.name());
        }
    }
    if (directory != AT_FDCWD)
        close(directory);
    return made;
}

namespace {

// A descriptor closed when it goes out of scope or is replaced.
class scoped_fd {
public:
    explicit scoped_fd(int fd = -1) : fd_(fd) {}
    ~scoped_fd() { reset(); }
    scoped_fd(const scoped_fd&) = delete;
    scoped_fd& operator=(const scoped_fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

} // namespace

// A directory of a walk is held only to be judged and searched: O_PATH (or
// POSIX's O_SEARCH) needs no read permission on it, only the search
// permission that the kernel's own lookup needs on the way there.
#if defined(O_PATH)
static constexpr int walk_directory_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#elif defined(O_SEARCH)
static constexpr int walk_directory_flags = O_SEARCH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
static constexpr int walk_directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// Someone besides the owner may add, rename or remove its entries.  An ACL
// that grants anyone more than the mode shows it in the group bits, which
// then hold the ACL's mask.  A group holding the player alone would do no
// harm, but no file tells that for sure (any user whose primary group it
// is belongs to it, in a user database that need not list its users), so
// every group counts as others.
static bool others_may_write(const struct stat& st)
{
    return st.st_mode & (S_IWGRP | S_IWOTH);
}

static bool owned_by_us_or_root(const struct stat& st)
{
    return st.st_uid == geteuid() || st.st_uid == 0;
}

int tarq_stat_out_of_others_reach(const struct stat* st)
{
    return st && owned_by_us_or_root(*st) && !others_may_write(*st);
}

// Others may add entries (/tmp, /var/tmp, /dev/shm), but not rename or
// remove ours.
static bool is_root_sticky(const struct stat& st)
{
    return st.st_uid == 0 && (st.st_mode & S_ISVTX);
}

static bool may_pass_through(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && owned_by_us_or_root(st) && (!others_may_write(st) || is_root_sticky(st));
}

// No sticky leave for the directory reached: whatever others planted in it
// would be taken for ours.
static bool may_end_in(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && tarq_stat_out_of_others_reach(&st);
}

// An entry of a directory that others may write (the sticky pass-through)
// with another file system mounted on it.  Whoever may write a directory
// may mount a FUSE file system on it (fusermount asks for write access to
// the mount point, and for its ownership where that is sticky), and such a
// file system reports whatever owner and mode it likes for all it holds:
// only st_dev is the kernel's own.  Nowhere else on an accepted way can
// another user hold such a mount: every other directory passed, and the
// one reached, is the player's or root's and written by no one else, so
// no one else may make an entry there, nor mount on one; a mount made in
// another user's own mount namespace is not seen in ours.
static bool mounted_where_others_write(const struct stat& directory, const struct stat& entry)
{
    return others_may_write(directory) && entry.st_dev != directory.st_dev;
}

// Opens `name` in `from` as a directory of the walk and judges it on that
// descriptor by `allowed`, so that whatever was swapped in since it was
// looked at is what is judged; -1 when it is refused (errno EPERM).
static int enter(int from, const char* name, struct stat* st,
                 bool (*allowed)(const struct stat&) = may_pass_through)
{
    int fd = openat(from, name, walk_directory_flags);
    if (fd < 0)
        return -1;
    if (fstat(fd, st) != 0 || !allowed(*st)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// The links of procfs (/proc/self, /proc/*/cwd, root and fd/N, and so
// /dev/fd/N) are not paths: the kernel follows such a link to the object
// it stands for, whatever its text says, and the text of /proc/*/cwd names
// the directory as it was called when read, which whoever may rename it
// changes a moment later.  Their text cannot be judged in place of where
// they lead, so they are not followed at all.
static bool holds_magic_links(int directory)
{
#ifdef __linux__
    struct statfs fs;
    return fstatfs(directory, &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC;
#else
    (void)directory;
    return false;
#endif
}

// The working directory, a relative path's start, once every directory
// above it is judged too: they count as much as those a path names.  They
// are climbed through "..", so they are the directories really above it,
// whatever its name says (and when it has none).
static int enter_working_directory(struct stat* st)
{
    scoped_fd here(enter(AT_FDCWD, ".", st));
    if (here.get() < 0)
        return -1;
    struct stat below = *st;
    struct stat above;
    scoped_fd level;
    int from = here.get();
    for (int climbed = 0; climbed <= path_walk_length_limit / 2; ++climbed) {
        level.reset(enter(from, "..", &above));
        if (level.get() < 0)
            return -1;
        if (mounted_where_others_write(above, below)) {
            errno = EPERM;
            return -1;
        }
        // The root is its own parent.
        if (above.st_dev == below.st_dev && above.st_ino == below.st_ino)
            return here.release();
        below = above;
        from = level.get();
    }
    return -1;
}

// The next component of a path from `pos` on: false at the end, else its
// start and length, with `pos` moved past it.
static bool next_component(const std::string& path, size_t& pos, size_t& start, size_t& length)
{
    start = path.find_first_not_of('/', pos);
    if (start == std::string::npos)
        return false;
    pos = std::min(path.find('/', start), path.size());
    length = pos - start;
    return true;
}

// After a missing entry, the rest of the path must name only entries to be
// made below it: the kernel cannot pass a ".." after a missing entry, and
// making the entry to let it pass would leave a directory where nothing
// asked for one.
static bool only_names_follow(const std::string& path, size_t pos)
{
    size_t start, length;
    while (next_component(path, pos, start, length))
        if (path.compare(start, length, "..") == 0)
            return false;
    return true;
}

int tarq_open_directory_out_of_others_reach(const char* path, int missing)
{
    if (!path)
        return -1;
    size_t path_length = strnlen(path, path_walk_length_limit + 1);
    if (path_length == 0 || path_length > (size_t)path_walk_length_limit)
        return -1;
    std::string rest(path, path_length);
    // `at` is the directory the walk stands in, judged; `st` is its stat.
    struct stat st;
    scoped_fd at(rest[0] == '/' ? enter(AT_FDCWD, "/", &st) : enter_working_directory(&st));
    int links = 0;
    size_t pos = 0;
    while (at.get() >= 0) {
        size_t start, length;
        if (!next_component(rest, pos, start, length))
            return may_end_in(st) ? at.release() : -1;
        std::string name = rest.substr(start, length);
        if (name == ".")
            continue;
        if (name == "..") {
            at.reset(enter(at.get(), "..", &st));
            continue;
        }
        struct stat entry;
        if (fstatat(at.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || missing != path_make_missing || !only_names_follow(rest, pos))
                return -1;
            // Made here, or by someone else meanwhile: either way it is
            // looked at and judged as if it had been there.
            if (mkdirat(at.get(), name.c_str(), writeable_directory_mode) != 0 && errno != EEXIST)
                return -1;
            if (fstatat(at.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
                return -1;
        }
        if (S_ISLNK(entry.st_mode)) {
            if (others_may_write(st) || holds_magic_links(at.get()) || ++links > path_walk_link_limit)
                return -1;
            char target[path_walk_length_limit];
            ssize_t n = readlinkat(at.get(), name.c_str(), target, sizeof target);
            if (n <= 0 || n >= (ssize_t)sizeof target)
                return -1;
            rest = std::string(target, (size_t)n) + rest.substr(pos);
            if (rest.size() > (size_t)path_walk_length_limit)
                return -1;
            pos = 0;
            // A relative target goes on from the directory holding the link.
            if (target[0] == '/')
                at.reset(enter(AT_FDCWD, "/", &st));
            continue;
        }
        const struct stat holder = st;
        at.reset(enter(at.get(), name.c_str(), &st));
        if (at.get() >= 0 && mounted_where_others_write(holder, st)) {
            at.reset();
            errno = EPERM;
        }
    }
    return -1;
}

int tarq_create_and_check_private_directory(const char* path)
{
    scoped_fd directory(tarq_open_directory_out_of_others_reach(path, path_make_missing));
    return directory.get() >= 0 && prove_writeable(directory.get());
}

tarq_private_directory::~tarq_private_directory()
{
    if (descriptor >= 0)
        close(descriptor);
}

int tarq_private_directory::open(const char* path, int missing)
{
    if (descriptor >= 0)
        close(descriptor);
    text = path ? path : "";
    descriptor = path ? tarq_open_directory_out_of_others_reach(*path ? path : ".", missing) : -1;
    return descriptor >= 0;
}

int tarq_private_directory::prove_writeable() const
{
    return descriptor >= 0 && ::prove_writeable(descriptor);
}

int tarq_private_directory::makes_private_files() const
{
    if (descriptor < 0)
        return 0;
    tarq_probe_file probe(descriptor, writeable_probe_file_prefix);
    struct stat st;
    return probe.made() && fstatat(descriptor, probe.name(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           tarq_stat_out_of_others_reach(&st);
}

// The directory that holds the last component of `name`, with *leaf
// pointed at that component; -1 with errno set.  Below a directory out of
// other users' reach, every directory must be one the walk could end in:
// no sticky leave, since whatever others planted in it would be taken for
// a build of ours.
int tarq_private_directory::open_parent(const char* name, int missing, const char** leaf) const
{
    if (!name)
        return null_path();
    if (*name == '/') {
        errno = EXDEV;
        return -1;
    }
    const std::string rest(name);
    struct stat st;
    scoped_fd at(fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
    size_t pos = 0, start, length;
    bool more = next_component(rest, pos, start, length);
    while (at.get() >= 0 && more) {
        const std::string part = rest.substr(start, length);
        const char* part_text = name + start;
        more = next_component(rest, pos, start, length);
        if (part == "..") {
            errno = EXDEV;
            return -1;
        }
        if (!more) {
            // The last component: what the caller opens, stats or replaces.
            if (part == "." || rest.back() == '/')
                break;
            *leaf = part_text;
            return at.release();
        }
        if (part == ".")
            continue;
        int fd = enter(at.get(), part.c_str(), &st, may_end_in);
        if (fd < 0 && errno == ENOENT && missing == path_make_missing) {
            // Made here, or by someone else meanwhile: judged either way.
            if (mkdirat(at.get(), part.c_str(), writeable_directory_mode) != 0 && errno != EEXIST)
                return -1;
            fd = enter(at.get(), part.c_str(), &st, may_end_in);
        }
        if (fd < 0)
            return -1;
        at.reset(fd);
    }
    if (at.get() >= 0)
        errno = EINVAL;
    return -1;
}

int tarq_private_directory::make_directories(const char* name) const
{
    const char* leaf;
    scoped_fd parent(open_parent(name, path_make_missing, &leaf));
    return parent.get() >= 0;
}

int tarq_private_directory::open_file(const char* name, int flags, int mode) const
{
    const char* leaf;
    scoped_fd parent(open_parent(name, path_must_exist, &leaf));
    if (parent.get() < 0)
        return -1;
    scoped_fd file(openat(parent.get(), leaf, flags | O_NOFOLLOW | O_CLOEXEC, (mode_t)mode));
    if (file.get() < 0)
        return -1;
    // A file on another file system than its directory is a mount point.
    // Whoever may write a file may mount a FUSE file system on it
    // (fusermount opens it for writing), as a member of the player's group
    // may on a build an earlier launcher left 0664, and that file system
    // shows whatever owner and mode it likes.  No directory on the way can
    // be so: each is the player's or root's and written by no one else.
    struct stat holder, st;
    if (fstat(parent.get(), &holder) != 0 || fstat(file.get(), &st) != 0)
        return -1;
    if (st.st_dev != holder.st_dev) {
        errno = EXDEV;
        return -1;
    }
    return file.release();
}

static void fill_file_info(const struct stat& st, tarq_file_stat_info* info)
{
    info->size = st.st_size;
    info->modification_time = st.st_mtime;
    info->is_regular_file = (st.st_mode & S_IFMT) == S_IFREG;
    info->is_directory = (st.st_mode & S_IFMT) == S_IFDIR;
    info->others_may_change = !tarq_stat_out_of_others_reach(&st);
}

int tarq_private_directory::file_info(const char* name, tarq_file_stat_info* info) const
{
    const char* leaf;
    scoped_fd parent(open_parent(name, path_must_exist, &leaf));
    struct stat st;
    if (parent.get() < 0 || fstatat(parent.get(), leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    fill_file_info(st, info);
    return 1;
}

int tarq_private_directory::move_here(const char* from, const char* name) const
{
    if (!from)
        return null_path();
    const char* leaf;
    scoped_fd parent(open_parent(name, path_must_exist, &leaf));
    if (parent.get() < 0)
        return -1;
    return renameat(AT_FDCWD, from, parent.get(), leaf);
}

// What the program keeps in its files is read back as it was written only
// from a regular file; errno tells what stands there instead.
static bool is_regular_file(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    if (S_ISREG(st.st_mode))
        return true;
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    return false;
}

static bool clear_nonblocking(int fd)
{
    int status = fcntl(fd, F_GETFL);
    return status >= 0 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0;
}

// Closes `fd` and gives -1, errno as it was.
static int close_failed(int fd)
{
    int error = errno;
    close(fd);
    errno = error;
    return -1;
}

// Makes the file open on `fd` what open() makes with O_CREAT: the mode
// given applies only to a file it makes, so one left with more (0664 by an
// earlier launcher under a umask of 002) is taken down to it.  Whoever
// could write such a file may still hold it open, and go on writing
// through that descriptor whatever its mode says now: one whose content
// goes anyway (O_TRUNC) is replaced by a new file, the others lose the
// permissions through the descriptor.  So is one written anew that another
// user owns, whatever its mode: its owner may open it up at any time, and
// a download made in it would be theirs.  The descriptor to use, or -1
// with errno set (and `fd` closed).
static int take_as_own(int fd, const char* path, int flags, int mode)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return close_failed(fd);
    mode_t kept = st.st_mode & 07777 & (mode_t)mode;
    if (kept == (st.st_mode & 07777) && (owned_by_us_or_root(st) || !(flags & O_TRUNC)))
        return fd;
    if (!(flags & O_TRUNC))
        return fchmod(fd, kept) == 0 ? fd : close_failed(fd);
    close(fd);
    if (unlink(path) != 0)
        return -1;
    // O_EXCL: a file of our own making, never what was put at the name
    // meanwhile.
    return open(path, (flags & ~O_TRUNC) | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, (mode_t)mode);
}

int tarq_open_no_link(const char* path, int flags, int mode)
{
    if (!path)
        return null_path();
    // Cut only once the file is taken: one refused is left as it was.
    int fd = open(path, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, (mode_t)mode);
    if (fd < 0)
        return -1;
    if (!is_regular_file(fd))
        return close_failed(fd);
    if ((flags & O_CREAT) && (fd = take_as_own(fd, path, flags, mode)) < 0)
        return -1;
    if ((!(flags & O_TRUNC) || ftruncate(fd, 0) == 0) && ((flags & O_NONBLOCK) || clear_nonblocking(fd)))
        return fd;
    return close_failed(fd);
}

// What is_regular_file, or the open itself, says of a FIFO, a device, a
// socket or a directory.
static bool not_a_regular_file(int error)
{
    return error == ENXIO || error == EISDIR;
}

FILE* tarq_fopen_no_link(const char* path, const char* how)
{
    int flags;
    if (how && how[0] == 'r') {
        flags = O_RDONLY;
    } else if (how && how[0] == 'w') {
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    } else {
        errno = EINVAL;
        return nullptr;
    }
    int fd = tarq_open_no_link(path, flags, own_file_mode);
    if (fd < 0) {
        // Said here rather than by each caller: a FIFO or a device at the
        // name of a file of ours is a fault to be seen.  (The log's own
        // open, which this report would come back to, is not made here.)
        if (not_a_regular_file(errno)) {
            int error = errno;
            Buffer message;
            message.print("Error in tarq_fopen_no_link(), not a regular file. Filename: ");
            message.print(path);
            library_code_notify(message.data, notify_data_error, module_core);
            errno = error;
        }
        return nullptr;
    }
    FILE* file = fdopen(fd, how);
    if (!file)
        close_failed(fd);
    return file;
}

int tarq_try_get_file_lock(const char* path)
{
    // Close-on-exec: the client build that replaces the launcher must not
    // inherit the descriptor, and with it the updater lock.
    int fd = tarq_open_no_link(path, O_RDWR | O_CREAT, lock_file_mode);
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
    fill_file_info(st, info);
    return 1;
}
