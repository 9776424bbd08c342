#ifndef TARQ_TEST_SUPPORT_H
#define TARQ_TEST_SUPPORT_H

#include <string>
#include <vector>

// How many times longer than in a normal build a test waits for something
// to happen (a thread to run, a server to come up, a window to show): the
// sanitizer builds run every program several times slower, and CMake gives
// each build its factor (TARQ_TEST_TIME_FACTOR).  Only such upper bounds
// grow by it; a time that is itself the behaviour under test (a time-out of
// the code, a lower bound on an elapsed time) stays as it is.
constexpr int test_time_factor = TARQ_TEST_TIME_FACTOR;

// An upper bound of `ms` milliseconds in a normal build, for this build.
constexpr int patient_ms(int ms)
{
    return ms * test_time_factor;
}

// A fresh directory (under /tmp unless another parent is given), removed
// with everything in it at the end.
class temp_dir {
public:
    explicit temp_dir(const std::string& parent = "/tmp");
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);
void remove_tree(const std::string& path);
// The names in a directory but "." and "..", sorted; none when it cannot be
// read.
std::vector<std::string> names_in(const std::string& directory);
// Grants the user read, write and search through a POSIX access ACL, as
// "setfacl -m u:USER:rwx" does; the mode's group bits then show the ACL's
// mask (rwx).  False when the file system takes no ACL.
bool grant_by_acl(const std::string& path, unsigned user);

// Mounts a file system with no room left on `dir`: a tmpfs of one page,
// filled up, in a mount namespace of the calling process's own, so that
// nothing outside it sees the mount.  A file can still be made there, but
// its first byte written fails as on a full disk (ENOSPC).  For a child
// process forked for the purpose; needs root.  False when it cannot be
// done.
bool mount_full_file_system(const std::string& dir);

// The text as the debug log shows what a message quotes: printable ASCII
// but the backslash as it is, every other byte as \x and two hex digits.
std::string log_shown(const std::string& text);

// Points the process's debug log at a file of its own for the life of the
// object, at the given level, and gives back what was logged.
class log_capture {
public:
    explicit log_capture(int level = 3);
    ~log_capture();
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::string text() const;
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }
    const std::string& path() const { return path_; }

private:
    temp_dir dir_;
    std::string path_;
    int saved_level_;
};

#endif
