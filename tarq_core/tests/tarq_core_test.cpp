#include "tarq_core.h"
#include "tarq_thread.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace {

bool is_dir(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(RecursiveMkdir, MakesTheDirectoriesOfAPath)
{
    struct Case {
        const char* path; // below the temporary directory
        std::vector<const char*> made;
        std::vector<const char*> not_made;
    } cases[] = {
        {"a/b/c", {"a", "a/b"}, {"a/b/c"}},
        {"a/b/c/", {"a", "a/b", "a/b/c"}, {}},
        {"a\\b/", {"a", "a/b"}, {"a\\b"}},
        {"a//b///c", {"a", "a/b"}, {"a/b/c"}},
        {"name", {}, {"name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        temp_dir dir;
        Buffer error;
        EXPECT_EQ(tarq_recursive_mkdir((dir.path() + "/" + c.path).c_str(), 0700, &error), 1);
        EXPECT_STREQ(error.data, "");
        for (const char* d : c.made)
            EXPECT_TRUE(is_dir(dir.file(d))) << d;
        for (const char* d : c.not_made)
            EXPECT_FALSE(file_exists(dir.file(d))) << d;
    }
}

TEST(RecursiveMkdir, PlainFileInTheWayFailsAndNamesThePath)
{
    temp_dir dir;
    tarq_recursive_mkdir(dir.file("a/").c_str(), 0700, nullptr);
    write_file(dir.file("a/b"), "plain");
    Buffer error;
    error.print("kept: ");
    EXPECT_EQ(tarq_recursive_mkdir(dir.file("a/b/c/d/").c_str(), 0700, &error), 0);
    EXPECT_EQ(std::string(error.data), "kept: " + dir.file("a/b/c"));
    EXPECT_EQ(tarq_recursive_mkdir(dir.file("a/b/c/").c_str(), 0700, nullptr), 0);

    log_capture capture(1);
    EXPECT_EQ(tarq_recursive_mkdir(nullptr, 0700, &error), 0);
    EXPECT_EQ(tarq_create_and_check_writeable_directory(nullptr, 0700, &error), 0);
    EXPECT_EQ(capture.text(), "Error in tarq_recursive_mkdir(), NULL path.\n"
                              "Error in tarq_create_and_check_writeable_directory(), NULL path.\n");
}

TEST(WriteableDirectory, CreatesWithMode0700AndLeavesNoProbe)
{
    temp_dir dir;
    mode_t old = umask(0);
    std::string target = dir.file("x/y");
    EXPECT_EQ(tarq_create_and_check_writeable_directory(target.c_str(), 0755, nullptr), 1);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(file_exists(target + "/" + writeable_probe_file_name));

    // A leftover probe is replaced and removed.
    write_file(target + "/" + writeable_probe_file_name, "left over");
    EXPECT_EQ(tarq_create_and_check_writeable_directory(target.c_str(), 0700, nullptr), 1);
    EXPECT_FALSE(file_exists(target + "/" + writeable_probe_file_name));
}

// The probe never writes through a link planted under its name.
TEST(WriteableDirectory, ProbeDoesNotFollowALink)
{
    temp_dir dir;
    std::string victim = dir.file("victim");
    write_file(victim, "precious");
    tarq_recursive_mkdir(dir.file("d/").c_str(), 0700, nullptr);
    ASSERT_EQ(symlink(victim.c_str(), dir.file(std::string("d/") + writeable_probe_file_name).c_str()), 0);
    EXPECT_EQ(tarq_create_and_check_writeable_directory(dir.file("d").c_str(), 0700, nullptr), 1);
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(file_exists(dir.file(std::string("d/") + writeable_probe_file_name)));
}

TEST(WriteableDirectory, FailuresNameThePath)
{
    temp_dir dir;
    write_file(dir.file("file"), "x");
    // The probe's own name taken by a directory: no file can be made there.
    tarq_recursive_mkdir((dir.file("busy/") + writeable_probe_file_name + "/").c_str(), 0700, nullptr);
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {dir.file("file/sub"), dir.file("file/sub")},
        {dir.file("busy"), dir.file("busy/") + writeable_probe_file_name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Buffer error;
        EXPECT_EQ(tarq_create_and_check_writeable_directory(c.path.c_str(), 0700, &error), 0);
        EXPECT_EQ(std::string(error.data), c.error);
    }
}

// Two launchers started at the same moment prove the same directory at once;
// neither may find it unwriteable, or it would settle on another
// configuration directory (and another updater lock) than the first.
TEST(WriteableDirectory, ConcurrentProbesAllSucceed)
{
    temp_dir dir;
    std::string target = dir.file("shared");
    const int rounds = 2000;
    int failures[2] = {0, 0};
    auto prove = [&](int* count) {
        for (int i = 0; i < rounds; ++i)
            if (!tarq_create_and_check_writeable_directory(target.c_str(), 0700, nullptr))
                ++*count;
    };
    std::thread a(prove, &failures[0]), b(prove, &failures[1]);
    a.join();
    b.join();
    EXPECT_EQ(failures[0] + failures[1], 0);
    EXPECT_FALSE(file_exists(target + "/" + writeable_probe_file_name));
}

TEST(WriteableDirectory, EmptyPathTestsTheWorkingDirectory)
{
    temp_dir dir;
    char saved[PATH_MAX];
    ASSERT_NE(tarq_getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(tarq_chdir(dir.path().c_str()), 0);
    EXPECT_EQ(tarq_create_and_check_writeable_directory("", 0700, nullptr), 1);
    tarq_chdir(saved);
    // Nothing was made or left behind: the directory is still empty.
    EXPECT_EQ(rmdir(dir.path().c_str()), 0);
    mkdir(dir.path().c_str(), 0700);
}

// Another local user, as the tests (run as root) make their files.
constexpr uid_t other_user = 65534;
// A place that no other user may write, as root's directories are: outside
// every directory that all users may write.
const char* const private_place = "/run";

// The last directory of a path, made in a directory that every user may
// write (below /tmp) and in a private place; in the first everything must
// be out of other users' reach, in the second only a directory that all may
// write is refused.
TEST(OutOfOthersReach, LastDirectory)
{
    const struct {
        const char* name;
        int mode; // 0: a plain file
        uid_t owner;
        bool link; // a link to such a directory
        int in_shared, in_private;
    } cases[] = {
        {"own", 0700, 0, false, 1, 1},
        {"own_read", 0755, 0, false, 1, 1},
        {"group_write", 0770, 0, false, 0, 1},
        {"other_write", 0703, 0, false, 0, 0},
        {"sticky_shared", 01777, 0, false, 0, 0},
        {"foreign", 0700, other_user, false, 0, 1},
        {"link", 0700, 0, true, 0, 1},
        {"file", 0, 0, false, 0, 0},
    };
    temp_dir shared, elsewhere(private_place);
    for (const temp_dir* place : {&shared, &elsewhere}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + place->path());
            std::string path = place->file(c.name);
            std::string real = c.link ? path + "_target" : path;
            if (c.mode) {
                ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
                chmod(real.c_str(), c.mode);
                ASSERT_EQ(chown(real.c_str(), c.owner ? c.owner : geteuid(), (gid_t)-1), 0);
            } else {
                write_file(real, "x");
            }
            if (c.link) {
                ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
            }
            int expect = place == &shared ? c.in_shared : c.in_private;
            EXPECT_EQ(tarq_path_is_out_of_others_reach(path.c_str(), path_must_exist), expect);
            EXPECT_EQ(tarq_path_is_out_of_others_reach(path.c_str(), path_may_end_missing), expect);
        }
    }
    EXPECT_EQ(tarq_path_is_out_of_others_reach(nullptr, path_may_end_missing), 0);
    EXPECT_EQ(tarq_path_is_out_of_others_reach("", path_may_end_missing), 0);
}

// A directory is judged by owner and mode, never by its name: made here in
// a private place, one that every user may write (root's and sticky) is a
// shared directory like /tmp, and one of another user's, or not sticky, is
// never passed through.
TEST(OutOfOthersReach, EveryDirectoryThatAllMayWriteIsShared)
{
    temp_dir place(private_place);
    struct made {
        const char* name;
        int mode;
        uid_t owner;
    };
    for (const made& m : std::vector<made>{{"shared", 01777, 0},
                                           {"shared/own", 0700, 0},
                                           {"shared/own/open", 0777, 0},
                                           {"shared/theirs", 0755, other_user},
                                           {"shared/theirs/own", 0700, 0},
                                           {"shared/nested", 01777, 0},
                                           {"shared/nested/own", 0700, 0},
                                           {"shared/their_shared", 01777, other_user},
                                           {"shared/their_shared/own", 0700, 0},
                                           {"open", 0777, 0},
                                           {"open/own", 0700, 0},
                                           {"own", 0700, 0}}) {
        ASSERT_EQ(mkdir(place.file(m.name).c_str(), 0700), 0) << m.name;
        ASSERT_EQ(chmod(place.file(m.name).c_str(), m.mode), 0);
        ASSERT_EQ(chown(place.file(m.name).c_str(), m.owner, (gid_t)-1), 0);
    }
    // A link in the shared directory, even one to our own, and a link
    // outside it into it.
    ASSERT_EQ(symlink(place.file("shared/own").c_str(), place.file("shared/link").c_str()), 0);
    ASSERT_EQ(symlink(place.file("shared/theirs").c_str(), place.file("to_theirs").c_str()), 0);
    ASSERT_EQ(symlink(place.file("shared/own").c_str(), place.file("to_own").c_str()), 0);
    const struct {
        const char* path;
        int expect;
    } cases[] = {
        {"shared/own", 1},
        {"shared/own/missing", 0},
        {"shared/own/open", 0},
        {"shared/theirs", 0},
        {"shared/theirs/own", 0},
        {"shared/nested/own", 1},
        {"shared/their_shared/own", 0},
        {"shared/link", 0},
        {"to_theirs/own", 0},
        {"to_own", 1},
        {"open/own", 0},
        {"own", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(tarq_path_is_out_of_others_reach(place.file(c.path).c_str(), path_must_exist), c.expect);
    }
}

// The path is followed as the kernel follows it, so every spelling that
// reaches a shared directory is judged by the directories it really passes
// through there: here "open" (writeable by all, not sticky) spoils whatever
// goes through it, and "a/b" is private.  Links are made in a private place,
// where they may lead in.  A missing end is accepted only where the caller
// is about to make it; every other failure of the walk refuses.
TEST(OutOfOthersReach, JudgedWhereverTheLookupGoes)
{
    temp_dir dir, outside(private_place);
    for (const char* d : {"a", "a/b", "open", "open/x"})
        ASSERT_EQ(mkdir(dir.file(d).c_str(), 0700), 0);
    chmod(dir.file("open").c_str(), 0777);
    write_file(dir.file("file"), "x");
    const std::string top = dir.path() + "/";
    auto link = [&](const std::string& name, const std::string& target) {
        EXPECT_EQ(symlink(target.c_str(), outside.file(name).c_str()), 0);
        return outside.file(name);
    };
    link("to_top", dir.path());
    link("to_open", dir.file("open"));
    link("to_b", dir.file("a/b"));
    link("relative_to_open", "to_top/open");
    link("loop", outside.file("loop"));
    link("dangling", dir.file("a/missing"));
    // A chain of as many links as the kernel follows, and one longer.
    std::string chain = dir.file("a/b");
    for (int i = 0; i <= path_walk_link_limit; ++i)
        chain = link("chain" + std::to_string(i), chain);
    std::string longest_chain = outside.file("chain" + std::to_string(path_walk_link_limit - 1));
    ASSERT_EQ(symlink(outside.path().c_str(), dir.file("a/out").c_str()), 0);
    const std::string outside_name = outside.path().substr(outside.path().rfind('/') + 1);
    const struct {
        std::string path, cwd;
        int existing, may_be_missing;
    } cases[] = {
        {top + "a/b", "", 1, 1},
        {top + "a//b/", "", 1, 1},
        {top + "open/x", "", 0, 0},
        {"/" + top + "open/x", "", 0, 0},
        {top + "./a/../open/./x/", "", 0, 0},
        {top + "a/b/../../open/x", "", 0, 0},
        {"open/x", dir.path(), 0, 0},
        {"a/b", dir.path(), 1, 1},
        {"x", dir.file("open"), 0, 0},
        {"../open/x", dir.file("a"), 0, 0},
        {"../a/b", dir.file("a"), 1, 1},
        {top.substr(1) + "open/x", "/", 0, 0},
        {top.substr(1) + "a/b", "/", 1, 1},
        {outside.file("to_open/x"), "", 0, 0},
        {outside.file("to_top/open/x"), "", 0, 0},
        {outside.file("relative_to_open/x"), "", 0, 0},
        {outside.file("to_b"), "", 1, 1},
        {"to_open/x", outside.path(), 0, 0},
        // Through the shared directory and out again: what it passed through
        // counts.
        {top + "open/../a/b", "", 0, 0},
        {top + "a/b/../../../.." + private_place + "/" + outside_name, "", 1, 1},
        // A link there never stands in for a directory, even ours.
        {top + "a/out", "", 0, 0},
        // Paths that cannot be followed to their end.
        {top + "a/missing", "", 0, 1},
        {top + "a/missing/deeper", "", 0, 1},
        {outside.file("dangling"), "", 0, 1},
        {top + "open/missing", "", 0, 0},
        {top + "file/x", "", 0, 0},
        {outside.file("loop"), "", 0, 0},
        {longest_chain, "", 1, 1},
        {chain, "", 0, 0},
        {std::string(path_walk_length_limit, '/') + "tmp", "", 0, 0},
    };
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 200) + " in " + c.cwd);
        if (!c.cwd.empty()) {
            ASSERT_EQ(chdir(c.cwd.c_str()), 0);
        }
        EXPECT_EQ(tarq_path_is_out_of_others_reach(c.path.c_str(), path_must_exist), c.existing);
        EXPECT_EQ(tarq_path_is_out_of_others_reach(c.path.c_str(), path_may_end_missing), c.may_be_missing);
        ASSERT_EQ(chdir(saved), 0);
    }
}

// A child process that takes a lock at once, holds it until told, then
// releases it and ends: the other launcher of the lock tests.
class forked_holder {
public:
    forked_holder(const std::function<bool()>& take, const std::function<bool()>& release)
    {
        if (pipe(to_child_) != 0 || pipe(to_parent_) != 0)
            return;
        child_ = fork();
        if (child_ == 0) {
            char held = take() ? 'y' : 'n';
            char go;
            if (write(to_parent_[1], &held, 1) != 1 || read(to_child_[0], &go, 1) != 1)
                _exit(2);
            _exit(release() ? 0 : 1);
        }
        char reply = 0;
        holding_ = child_ > 0 && read(to_parent_[0], &reply, 1) == 1 && reply == 'y';
    }
    ~forked_holder()
    {
        if (child_ > 0 && !finished_)
            finish();
        for (int p : {to_child_[0], to_child_[1], to_parent_[0], to_parent_[1]})
            close(p);
    }
    bool holding() const { return holding_; }
    // Tells the child to release; true when it released and ended well.
    bool finish()
    {
        finished_ = true;
        int status = 0;
        if (write(to_child_[1], "g", 1) != 1 || waitpid(child_, &status, 0) != child_)
            return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    int to_child_[2] = {-1, -1}, to_parent_[2] = {-1, -1};
    pid_t child_ = -1;
    bool holding_ = false, finished_ = false;
};

// A second process cannot take the lock while the first holds it, and can
// once it is released; the lock file stays.
TEST(FileLock, HeldByAForkedChild)
{
    temp_dir dir;
    std::string path = dir.file("lock.tmp");
    {
        int child_fd = -1;
        forked_holder child([&] { return (child_fd = tarq_try_get_file_lock(path.c_str())) >= 0; },
                            [&] { return tarq_release_file_lock(child_fd) == 1; });
        ASSERT_TRUE(child.holding());
        EXPECT_EQ(tarq_try_get_file_lock(path.c_str()), -1);
        EXPECT_TRUE(child.finish());
    }
    int fd = tarq_try_get_file_lock(path.c_str());
    EXPECT_GE(fd, 0);
    // The client build that replaces the launcher must not inherit it.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(tarq_release_file_lock(fd), 1);
    EXPECT_TRUE(tarq_filename_is_regular_file(path.c_str()));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(tarq_release_file_lock(-1), 0);
    EXPECT_EQ(tarq_try_get_file_lock(dir.file("no/such/dir/lock").c_str()), -1);
}

TEST(RunLock, HeldByAForkedChild)
{
    temp_dir dir;
    std::string path = dir.file("run.lock");
    tarq_release_program_run_lock(); // never taken: nothing happens
    {
        forked_holder child([&] { return tarq_get_program_run_lock(path.c_str()) == 1; },
                            [&] {
                                tarq_release_program_run_lock();
                                tarq_release_program_run_lock(); // the second does nothing
                                return true;
                            });
        ASSERT_TRUE(child.holding());
        EXPECT_EQ(tarq_get_program_run_lock(path.c_str()), 0);
        EXPECT_TRUE(child.finish());
    }
    EXPECT_EQ(tarq_get_program_run_lock(path.c_str()), 1);
    tarq_release_program_run_lock();
    // Released for real: another process gets it now.
    forked_holder other([&] { return tarq_get_program_run_lock(path.c_str()) == 1; },
                        [] { return true; });
    EXPECT_TRUE(other.holding());
}

// Descriptors of this process open on the file.
int descriptors_open_on(const std::string& path)
{
    struct stat file;
    if (stat(path.c_str(), &file) != 0)
        return -1;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(fds)) {
        struct stat st;
        if (entry->d_name[0] != '.' && fstat(atoi(entry->d_name), &st) == 0 && st.st_dev == file.st_dev &&
            st.st_ino == file.st_ino)
            ++count;
    }
    closedir(fds);
    return count;
}

// A get while the lock is held keeps the one descriptor that holds it, so
// the release frees the lock and leaves nothing open.
TEST(RunLock, SecondGetKeepsTheHeldLock)
{
    temp_dir dir;
    std::string path = dir.file("run.lock");
    ASSERT_EQ(tarq_get_program_run_lock(path.c_str()), 1);
    EXPECT_EQ(tarq_get_program_run_lock(path.c_str()), 1);
    EXPECT_EQ(descriptors_open_on(path), 1);
    tarq_release_program_run_lock();
    EXPECT_EQ(descriptors_open_on(path), 0);
    forked_holder other([&] { return tarq_get_program_run_lock(path.c_str()) == 1; }, [] { return true; });
    EXPECT_TRUE(other.holding());
}

TEST(PathQuestions, FileInfoAndTypes)
{
    temp_dir dir;
    std::string file = dir.file("f"), link = dir.file("l"), sub = dir.file("d");
    write_file(file, "12345");
    struct utimbuf times = {1000, 1234567890};
    utime(file.c_str(), &times);
    symlink(file.c_str(), link.c_str());
    mkdir(sub.c_str(), 0700);
    struct Case {
        std::string path;
        int in_use, is_directory, is_regular;
    } cases[] = {
        {file, 1, 0, 1},
        {link, 1, 0, 1}, // links are followed
        {sub, 1, 1, 0},
        {dir.file("missing"), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(tarq_filename_in_use(c.path.c_str()), c.in_use);
        EXPECT_EQ(tarq_filename_is_directory(c.path.c_str()), c.is_directory);
        EXPECT_EQ(tarq_filename_is_regular_file(c.path.c_str()), c.is_regular);
    }

    tarq_file_stat_info info = {7, 7, 7, 7};
    EXPECT_EQ(tarq_filename_get_file_info(dir.file("missing").c_str(), &info), 0);
    EXPECT_EQ(info.size, 7);
    EXPECT_EQ(info.is_directory, 7);
    ASSERT_EQ(tarq_filename_get_file_info(link.c_str(), &info), 1);
    EXPECT_EQ(info.size, 5);
    EXPECT_EQ(info.modification_time, 1234567890);
    EXPECT_EQ(info.is_regular_file, 1);
    EXPECT_EQ(info.is_directory, 0);
    ASSERT_EQ(tarq_filename_get_file_info(sub.c_str(), &info), 1);
    EXPECT_EQ(info.is_regular_file, 0);
    EXPECT_EQ(info.is_directory, 1);

    log_capture capture(1);
    EXPECT_EQ(tarq_filename_get_file_info(file.c_str(), nullptr), 0);
    EXPECT_EQ(capture.text(), "Error in tarq_filename_get_file_info(), NULL dest.\n");
}

} // namespace
