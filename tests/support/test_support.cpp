/*
 * Provides file and logging helpers for the tests. It covers temporary directories that are
 * removed with their contents, whole-file reads and writes, and a POSIX ACL written as a raw
 * extended attribute. It also offers a capture that points the client's debug log at a file and
 * later restores the log, and a tiny full file system mounted in a private mount namespace.
 */
#include "test_support.h"

#include "tarq_client_debug_log.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

temp_dir::temp_dir(const std::string& parent)
{
    std::string pattern = parent + "/tarq_test_XXXXXX";
    // mkdtemp fills in the X characters in place, so pattern becomes the path. A failure throws,
    // so no temp_dir exists without its directory.
    if (!mkdtemp(&pattern[0]))
        throw std::runtime_error("mkdtemp failed in " + parent);
    path_ = pattern;
}

temp_dir::~temp_dir()
{
    remove_tree(path_);
}

std::vector<std::string> names_in(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

static int remove_entry(const char* path, const struct stat*, int type, struct FTW*)
{
    // A test may have taken away its own write bits to provoke a failure.
    // chmod follows a link: a test's link to /tmp would close /tmp.
    if (type != FTW_SL && type != FTW_SLN)
        chmod(path, 0700);
    return remove(path);
}

static int open_up(const char* path, const struct stat* st, int type, struct FTW*)
{
    if (type == FTW_D || type == FTW_DNR || S_ISDIR(st->st_mode))
        chmod(path, 0700);
    return 0;
}

void remove_tree(const std::string& path)
{
    // The first walk opens up every directory, because a directory the walk cannot read would keep
    // its contents. The second walk goes depth first, so each directory is empty when remove()
    // reaches it. FTW_PHYS keeps both walks from following links.
    nftw(path.c_str(), open_up, 16, FTW_PHYS);
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool file_exists(const std::string& path)
{
    struct stat st;
    // lstat is used, so a link whose target is missing still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// The kernel's form of an access ACL (linux/posix_acl_xattr.h): a version,
// then entries sorted by tag, little-endian.
bool grant_by_acl(const std::string& path, unsigned user)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    const uint32_t no_id = 0xffffffff;
    const struct {
        uint16_t tag;
        uint16_t perm;
        uint32_t id;
    } entries[] = {
        {0x01, static_cast<uint16_t>((st.st_mode >> 6) & 7), no_id}, // the owner
        {0x02, 7, user},                                             // the user granted
        {0x04, static_cast<uint16_t>((st.st_mode >> 3) & 7), no_id}, // the owning group
        {0x10, 7, no_id},                                            // the mask
        {0x20, static_cast<uint16_t>(st.st_mode & 7), no_id},        // others
    };
    std::string acl;
    auto put = [&acl](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    // The layout is 4 bytes of version, then 8 bytes per entry (tag 2, perm 2, id 4), least
    // significant byte first: 4 + 5 × 8 = 44 bytes.
    put(2, 4);
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

// The log can be renamed only while it is closed; closing it when it is not
// open would itself log an error and open standard output.
static void close_debug_log()
{
    if (tarq_client_is_debug_logfile_open())
        tarq_client_debug_logfile_close();
}

std::string log_shown(const std::string& text)
{
    std::string shown;
    for (unsigned char byte : text) {
        // Every other byte, including the backslash, becomes \x and two hex digits; a newline, for
        // example, becomes \x0a.
        if (byte >= ' ' && byte <= '~' && byte != '\\') {
            shown += static_cast<char>(byte);
            continue;
        }
        char escaped[8];
        snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        shown += escaped;
    }
    return shown;
}

log_capture::log_capture(int level) : path_(dir_.file("debug_log.txt")), saved_level_(tarq_client_debug_log_level)
{
    close_debug_log();
    tarq_client_set_debug_logfile_name(path_.c_str());
    tarq_client_debug_log_level = level;
}

log_capture::~log_capture()
{
    close_debug_log();
    tarq_client_set_debug_logfile_name(nullptr);
    tarq_client_debug_log_level = saved_level_;
}

std::string log_capture::text() const
{
    // When nothing was logged and no file was made, read_file gives an empty string.
    return read_file(path_);
}

bool mount_full_file_system(const std::string& dir)
{
    // Making every mount private keeps the 4k tmpfs inside the new mount namespace. Any step that
    // fails gives false.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k,mode=0755") != 0)
        return false;
    // Every block taken by one file.
    std::string filler = dir + "/filler";
    FILE* file = fopen(filler.c_str(), "wb");
    if (!file)
        return false;
    // Bytes are written and flushed one at a time until either step fails, which takes every free
    // block; f_bavail of 0 then confirms the file system is full.
    while (fputc('x', file) != EOF && fflush(file) == 0) {
    }
    fclose(file);
    struct statvfs fs;
    return statvfs(dir.c_str(), &fs) == 0 && fs.f_bavail == 0;
}
