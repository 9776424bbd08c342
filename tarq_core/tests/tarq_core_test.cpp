#include "tarq_core.h"
#include "tarq_signal_safe_logfile.h"
#include "tarq_thread.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <csignal>
#include <functional>
#include <tuple>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
    EXPECT_EQ(names_in(target), std::vector<std::string>{});
}

// A probe takes only a name that no file has: whatever stands under a name
// it tries (a file, a link to a file of the player's, a dangling link, a
// FIFO, a directory) is passed by as it is, and the next name is tried;
// when every name it may try is taken, no probe is made.
TEST(ProbeFile, TouchesNothingThatWasThere)
{
    temp_dir dir;
    const std::string victim = dir.file("victim");
    write_file(victim, "precious");
    int held = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The names to come follow the one a probe took: its stem and a count.
    std::string taken;
    {
        tarq_probe_file first(held, "probe");
        ASSERT_TRUE(first.made());
        taken = first.name();
        EXPECT_TRUE(file_exists(dir.file(taken)));
    }
    EXPECT_FALSE(file_exists(dir.file(taken)));
    const std::string stem = taken.substr(0, taken.rfind('-') + 1);
    EXPECT_EQ(stem, "probe-" + std::to_string(getpid()) + "-");
    unsigned long next = std::stoul(taken.substr(stem.size())) + 1;
    std::vector<std::string> builds;
    auto plant = [&](int count) {
        for (int k = 0; k < count; ++k, ++next) {
            std::string path = dir.file(stem + std::to_string(next));
            switch (k % 5) {
            case 0:
                write_file(path, "a build");
                builds.push_back(path);
                break;
            case 1: ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0); break;
            case 2: ASSERT_EQ(symlink(dir.file("missing").c_str(), path.c_str()), 0); break;
            case 3: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
            default: ASSERT_EQ(mkdir(path.c_str(), 0700), 0); break;
            }
        }
    };
    plant(probe_file_attempts - 1);
    std::vector<std::string> planted = names_in(dir.path());
    {
        tarq_probe_file probe(held, "probe");
        EXPECT_TRUE(probe.made());
        EXPECT_EQ(probe.name(), stem + std::to_string(next));
    }
    ++next;
    EXPECT_EQ(names_in(dir.path()), planted);
    plant(probe_file_attempts);
    planted = names_in(dir.path());
    {
        tarq_probe_file probe(held, "probe");
        EXPECT_EQ(errno, EEXIST);
        EXPECT_FALSE(probe.made());
    }
    EXPECT_EQ(names_in(dir.path()), planted);
    EXPECT_EQ(read_file(victim), "precious");
    for (const std::string& path : builds)
        EXPECT_EQ(read_file(path), "a build") << path;
    close(held);
}

// A build may be called as the writeability probe was once called (the
// name a server lists is its own choice): proving its directory writeable,
// on every road, leaves it as it was and makes nothing else stay.
TEST(WriteableDirectory, AFileUnderAProbesNameIsLeftAsItWas)
{
    const std::string build = writeable_probe_file_prefix;
    const struct {
        const char* road;
        std::function<int(const std::string&)> prove;
    } roads[] = {
        {"tarq_create_and_check_writeable_directory",
         [](const std::string& path) {
             return tarq_create_and_check_writeable_directory(path.c_str(), 0700, nullptr);
         }},
        {"tarq_create_and_check_private_directory",
         [](const std::string& path) { return tarq_create_and_check_private_directory(path.c_str()); }},
        {"tarq_private_directory::prove_writeable",
         [](const std::string& path) {
             tarq_private_directory directory;
             return directory.open(path.c_str(), path_must_exist) && directory.prove_writeable();
         }},
    };
    for (const auto& r : roads) {
        SCOPED_TRACE(r.road);
        temp_dir dir;
        write_file(dir.file(build), "a build");
        EXPECT_EQ(r.prove(dir.path()), 1);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{build});
        EXPECT_EQ(read_file(dir.file(build)), "a build");
    }
}

TEST(WriteableDirectory, FailuresNameThePath)
{
    temp_dir dir;
    write_file(dir.file("file"), "x");
    // A directory where nothing can be made: the probe tried is named.
    Buffer error;
    EXPECT_EQ(tarq_create_and_check_writeable_directory(dir.file("file/sub").c_str(), 0700, &error), 0);
    EXPECT_EQ(std::string(error.data), dir.file("file/sub"));
    error.clear();
    EXPECT_EQ(tarq_create_and_check_writeable_directory("/proc", 0700, &error), 0);
    const std::string probe =
        std::string("/proc/") + writeable_probe_file_prefix + "-" + std::to_string(getpid()) + "-";
    EXPECT_EQ(std::string(error.data).substr(0, probe.size()), probe);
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
    EXPECT_EQ(names_in(target), std::vector<std::string>{});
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

// 1 when the walk opens the directory that the kernel's own lookup of the
// path reaches, 0 when it refuses; -1 when it opened another one.
int walk(const std::string& path, int missing = path_must_exist)
{
    int fd = tarq_open_directory_out_of_others_reach(path.c_str(), missing);
    if (fd < 0)
        return 0;
    struct stat opened, named;
    bool same = fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
                opened.st_ino == named.st_ino;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);
    return same ? 1 : -1;
}

// Makes the directory with the mode and owner given.
void make_directory(const std::string& path, int mode, uid_t owner)
{
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_EQ(chown(path.c_str(), owner, (gid_t)-1), 0);
}

// The directory a path ends in: ours (root's, as the tests run) and written
// by no one else, whether the path leads through /tmp or a private place.
TEST(OutOfOthersReach, LastDirectory)
{
    const struct {
        const char* name;
        int mode; // 0: a plain file
        uid_t owner;
        bool link; // a link to such a directory
        int expect;
    } cases[] = {
        {"own", 0700, 0, false, 1},
        {"own_read", 0755, 0, false, 1},
        {"group_write", 0770, 0, false, 0},
        {"other_write", 0703, 0, false, 0},
        {"sticky_shared", 01777, 0, false, 0},
        {"foreign", 0700, other_user, false, 0},
        {"link", 0700, 0, true, 1},
        {"file", 0, 0, false, 0},
    };
    temp_dir below_tmp, elsewhere(private_place);
    for (const temp_dir* place : {&below_tmp, &elsewhere}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + place->path());
            std::string path = place->file(c.name);
            std::string real = c.link ? path + "_target" : path;
            if (c.mode)
                make_directory(real, c.mode, c.owner);
            else
                write_file(real, "x");
            if (c.link) {
                ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
            }
            EXPECT_EQ(walk(path, path_must_exist), c.expect);
            EXPECT_EQ(walk(path, path_make_missing), c.expect);
        }
    }
    EXPECT_EQ(tarq_open_directory_out_of_others_reach(nullptr, path_make_missing), -1);
    EXPECT_EQ(tarq_open_directory_out_of_others_reach("", path_make_missing), -1);
}

// Every directory on the way is judged by owner and mode, never by its
// name: one that every user may write is passed through only when it is
// root's and sticky, like /tmp; any other that someone besides its owner
// may write (its group, others, a user an ACL names), or that another user
// owns, is never passed through, wherever it lies.  A link is followed only
// where no other user may write the directory that holds it.
TEST(OutOfOthersReach, EveryDirectoryOnTheWayIsJudged)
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
                                           {"group", 02775, 0},
                                           {"group/own", 0700, 0},
                                           {"acl", 0755, 0},
                                           {"acl/own", 0700, 0},
                                           {"theirs", 0755, other_user},
                                           {"theirs/own", 0700, 0},
                                           {"own", 0700, 0}})
        make_directory(place.file(m.name), m.mode, m.owner);
    ASSERT_TRUE(grant_by_acl(place.file("acl"), other_user));
    // A link in the shared directory, even one to our own, and links
    // outside it into it.
    ASSERT_EQ(symlink(place.file("shared/own").c_str(), place.file("shared/link").c_str()), 0);
    ASSERT_EQ(symlink(place.file("shared/theirs").c_str(), place.file("to_theirs").c_str()), 0);
    ASSERT_EQ(symlink(place.file("shared/own").c_str(), place.file("to_own").c_str()), 0);
    ASSERT_EQ(symlink(place.file("own").c_str(), place.file("group/to_own").c_str()), 0);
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
        {"group/own", 0},
        {"group/to_own", 0},
        {"acl/own", 0},
        {"theirs/own", 0},
        {"own", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(walk(place.file(c.path)), c.expect);
    }
}

// The path is followed as the kernel follows it, so every spelling that
// reaches a directory is judged by the directories it really passes
// through: here "open" (writeable by all, not sticky) spoils whatever goes
// through it, and "a/b" is private.  A relative path is judged from the
// working directory up to the root.  Links are made in a private place,
// where they may lead in.  Every failure of the walk refuses.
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
        int expect;
    } cases[] = {
        {top + "a/b", "", 1},
        {top + "a//b/", "", 1},
        {top + "open/x", "", 0},
        {"/" + top + "open/x", "", 0},
        {top + "./a/../open/./x/", "", 0},
        {top + "a/b/../../open/x", "", 0},
        {"open/x", dir.path(), 0},
        {"a/b", dir.path(), 1},
        {"x", dir.file("open"), 0},
        {".", dir.file("open/x"), 0},
        {"../../a", dir.file("open/x"), 0},
        {"../open/x", dir.file("a"), 0},
        {"../a/b", dir.file("a"), 1},
        {top.substr(1) + "open/x", "/", 0},
        {top.substr(1) + "a/b", "/", 1},
        {outside.file("to_open/x"), "", 0},
        {outside.file("to_top/open/x"), "", 0},
        {outside.file("relative_to_open/x"), "", 0},
        {outside.file("to_b"), "", 1},
        {"to_open/x", outside.path(), 0},
        // Through the open directory and out again: what it passed through
        // counts.
        {top + "open/../a/b", "", 0},
        {top + "a/b/../../../.." + private_place + "/" + outside_name, "", 1},
        // A link in a directory of ours leads where it points.
        {top + "a/out", "", 1},
        // Paths that cannot be followed to their end.
        {top + "a/missing", "", 0},
        {outside.file("dangling"), "", 0},
        {top + "file/x", "", 0},
        {outside.file("loop"), "", 0},
        {longest_chain, "", 1},
        {chain, "", 0},
        {std::string(path_walk_length_limit, '/') + "tmp", "", 0},
    };
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 200) + " in " + c.cwd);
        if (!c.cwd.empty()) {
            ASSERT_EQ(chdir(c.cwd.c_str()), 0);
        }
        EXPECT_EQ(walk(c.path), c.expect);
        ASSERT_EQ(chdir(saved), 0);
    }
}

// The links of procfs lead where the kernel says, not where their text
// does: /proc/self/cwd reads as the working directory's name of the moment,
// which whoever may rename that directory changes a moment later.  So no
// way through one is taken, whatever it leads to: here always a private
// directory of ours, named by the working directory, the root, a
// descriptor, or a link of ours to one of them.  Its text may even name
// another directory: the working directory removed reads as its name and
// " (deleted)", here a directory of ours too.
TEST(OutOfOthersReach, ProcfsLinksAreNeverFollowed)
{
    temp_dir dir, outside(private_place);
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("a/b").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("gone").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("gone (deleted)").c_str(), 0700), 0);
    ASSERT_EQ(symlink("/proc/self/cwd", outside.file("to_cwd").c_str()), 0);
    int held = open(dir.file("a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::string fd = std::to_string(held);
    const struct {
        std::string path, cwd;
    } cases[] = {
        {"/proc/self/cwd", dir.file("a")},
        {"/proc/self/cwd/b", dir.file("a")},
        {"/proc/" + std::to_string(getpid()) + "/cwd", dir.file("a")},
        {"/proc/thread-self/cwd", dir.file("a")},
        {"/proc/self/root" + dir.file("a"), ""},
        {"/proc/self/fd/" + fd, ""},
        {"/dev/fd/" + fd + "/b", ""},
        {outside.file("to_cwd"), dir.file("a")},
        {"/proc/self/cwd", dir.file("gone")},
    };
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " in " + c.cwd);
        if (!c.cwd.empty()) {
            ASSERT_EQ(chdir(c.cwd.c_str()), 0);
        }
        if (c.cwd == dir.file("gone")) {
            ASSERT_EQ(rmdir(c.cwd.c_str()), 0);
        }
        EXPECT_EQ(walk(c.path), 0);
        EXPECT_EQ(walk(c.path, path_make_missing), 0);
        ASSERT_EQ(chdir(saved), 0);
    }
    close(held);
    EXPECT_FALSE(file_exists(dir.file("a/b/Library")));
}

// The entries missing at the end of a path are made only in a directory
// the walk has judged, one at a time from there: nothing is made where any
// directory on the way is refused, nor for a missing entry that a ".."
// passes back through (the kernel could not pass it).  What is made is
// judged like what was there.
TEST(OutOfOthersReach, MissingDirectoriesAreMadeOnlyWhereTheWayIsJudged)
{
    const struct {
        const char* path;
        int expect;
        std::vector<const char*> made, not_made;
    } cases[] = {
        {"own/new", 1, {"own/new"}, {}},
        {"own/new/deeper/", 1, {"own/new", "own/new/deeper"}, {}},
        {"own/new/./deeper", 1, {"own/new/deeper"}, {}},
        {"shared/new", 1, {"shared/new"}, {}},
        {"to_own/new", 1, {"own/new"}, {}},
        {"dangling/new", 1, {"own/target", "own/target/new"}, {}},
        {"open/new", 0, {}, {"open/new"}},
        {"theirs/new", 0, {}, {"theirs/new"}},
        {"shared/theirs/new", 0, {}, {"shared/theirs/new"}},
        {"file/new", 0, {}, {}},
        // "ww" is root's, open to all and not sticky: had "missing" been
        // made, the rest would have been made there.
        {"missing/../ww/Library/Brennock", 0, {}, {"missing", "ww/Library"}},
        {"missing/../own", 0, {}, {"missing"}},
        {"own/new/../new2", 0, {}, {"own/new", "own/new2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        temp_dir place(private_place);
        for (const auto& d : {std::make_tuple("own", 0700, (uid_t)0), std::make_tuple("shared", 01777, (uid_t)0),
                              std::make_tuple("shared/theirs", 0777, other_user),
                              std::make_tuple("open", 0777, (uid_t)0), std::make_tuple("ww", 0777, (uid_t)0),
                              std::make_tuple("theirs", 0777, other_user)})
            make_directory(place.file(std::get<0>(d)), std::get<1>(d), std::get<2>(d));
        write_file(place.file("file"), "x");
        ASSERT_EQ(symlink(place.file("own").c_str(), place.file("to_own").c_str()), 0);
        ASSERT_EQ(symlink("own/target", place.file("dangling").c_str()), 0);

        mode_t old_mask = umask(0);
        EXPECT_EQ(walk(place.file(c.path), path_make_missing), c.expect);
        umask(old_mask);
        for (const char* d : c.made) {
            struct stat st;
            ASSERT_EQ(lstat(place.file(d).c_str(), &st), 0) << d;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
        }
        for (const char* d : c.not_made)
            EXPECT_FALSE(file_exists(place.file(d))) << d;
        // Nothing missing is made without being asked for.
        EXPECT_EQ(walk(place.file(c.path) + "/more"), 0);
    }
}

// Another user may mount a FUSE file system on their own entry of a
// shared directory (fusermount asks only for write access to it) that
// reports the player as the owner of everything in it; only the device
// number is the kernel's.  So an entry of a directory that others may
// write is refused when another file system is mounted on it, whatever
// its owner and mode say, and so is the way below it, made or climbed;
// here tmpfs mounts of root's stand in for theirs, in a mount namespace of
// a child's own.  A mount elsewhere on the way, and a shared directory
// that is a file system of its own (as /tmp often is), are taken.
TEST(OutOfOthersReach, MountOnAnEntryOfASharedDirectoryIsRefused)
{
    temp_dir place(private_place);
    make_directory(place.file("shared"), 01777, 0);
    for (const char* d : {"shared/mounted", "shared/plain", "own", "own/mounted", "own/sticky"})
        make_directory(place.file(d), 0700, 0);
    const struct {
        std::string path, cwd;
        int missing;
        char expect;
    } cases[] = {
        {"shared/mounted", "", path_must_exist, '0'},
        {"shared/mounted/below", "", path_must_exist, '0'},
        {"shared/mounted/new", "", path_make_missing, '0'},
        {".", "shared/mounted", path_must_exist, '0'},
        {"below", "shared/mounted", path_must_exist, '0'},
        {"shared/plain", "", path_must_exist, '1'},
        {"own/mounted", "", path_must_exist, '1'},
        {"own/sticky/mine", "", path_must_exist, '1'},
        {"own/sticky/new", "", path_make_missing, '1'},
        {"mine", "own/sticky", path_must_exist, '1'},
    };
    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    pid_t child = fork();
    if (child == 0) {
        std::string results;
        bool mounted = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        for (const char* d : {"shared/mounted", "own/mounted"})
            mounted = mounted && mount("tmpfs", place.file(d).c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
        mounted = mounted && mount("tmpfs", place.file("own/sticky").c_str(), "tmpfs", 0, "size=64k,mode=1777") == 0;
        if (!mounted) {
            results = "skip";
        } else {
            mkdir(place.file("shared/mounted/below").c_str(), 0700);
            mkdir(place.file("own/sticky/mine").c_str(), 0700);
            for (const auto& c : cases) {
                bool moved = c.cwd.empty() || chdir(place.file(c.cwd).c_str()) == 0;
                std::string path = c.cwd.empty() ? place.file(c.path) : c.path;
                int fd = moved ? tarq_open_directory_out_of_others_reach(path.c_str(), c.missing) : -1;
                results += fd >= 0 ? '1' : '0';
                if (fd >= 0)
                    close(fd);
            }
            results += file_exists(place.file("shared/mounted/new")) ? " made" : "";
        }
        _exit(write(answer[1], results.data(), results.size()) == (ssize_t)results.size() ? 0 : 1);
    }
    close(answer[1]);
    char text[64] = "";
    ssize_t got = read(answer[0], text, sizeof text - 1);
    close(answer[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string results(text, got > 0 ? (size_t)got : 0);
    if (results == "skip")
        GTEST_SKIP() << "no mount namespace of our own here";
    std::string expected;
    for (const auto& c : cases)
        expected += c.expect;
    EXPECT_EQ(results, expected) << "in case order: shared/mounted, shared/mounted/below, ...";
}

// Another user swaps an entry of a shared directory back and forth between
// nothing, a link to a directory of theirs and that directory itself,
// while directories are made below it.  However the swaps fall between the
// walk's looks and its making, nothing is ever made in their directory.
TEST(OutOfOthersReach, SwappedEntryNeverLeadsTheMakingAstray)
{
    temp_dir place(private_place);
    ASSERT_EQ(chmod(place.path().c_str(), 0755), 0);
    make_directory(place.file("shared"), 01777, 0);
    make_directory(place.file("theirs"), 0777, other_user);
    const std::string entry = place.file("shared/x"), theirs = place.file("theirs");
    const std::string wanted = entry + "/Library/Brennock";
    pid_t swapper = fork();
    if (swapper == 0) {
        if (setgid(other_user) != 0 || setuid(other_user) != 0)
            _exit(1);
        for (;;) {
            if (symlink(theirs.c_str(), entry.c_str()) == 0)
                unlink(entry.c_str());
            if (mkdir(entry.c_str(), 0777) == 0)
                rmdir(entry.c_str());
        }
    }
    ASSERT_GT(swapper, 0);
    const int attempts = 1000;
    int made_in_theirs = 0, accepted = 0;
    for (int i = 0; i < attempts && !made_in_theirs; ++i) {
        int fd = tarq_open_directory_out_of_others_reach(wanted.c_str(), path_make_missing);
        if (fd >= 0) {
            ++accepted;
            close(fd);
        }
        // Anything the walk made in their directory, or in their entry
        // while it was a directory, is in theirs now or left in the entry.
        struct stat st;
        made_in_theirs += file_exists(theirs + "/Library");
        if (lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == other_user)
            made_in_theirs += file_exists(entry + "/Library");
        // What the walk made for itself is its own to take away again.
        if (lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0) {
            rmdir(wanted.c_str());
            rmdir((entry + "/Library").c_str());
            rmdir(entry.c_str());
        }
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    EXPECT_EQ(made_in_theirs, 0);
    // The swaps left some attempts their turn: the walk is not refusing all.
    EXPECT_GT(accepted, 0);
}

// The program's own files are opened at their names themselves, and only
// as regular files: a link planted there is never read or written through,
// and a FIFO (here held open by a writer that sends nothing, which would
// hold a read for good), a device or a directory is refused.
TEST(OwnFiles, OpenedNeverThroughALink)
{
    temp_dir dir;
    const std::string victim = dir.file("victim");
    write_file(victim, "precious");
    ASSERT_EQ(symlink(victim.c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("missing").c_str(), dir.file("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.file("silent fifo").c_str(), 0600), 0);
    int silent_writer = open(dir.file("silent fifo").c_str(), O_RDWR);
    ASSERT_GE(silent_writer, 0);
    ASSERT_EQ(mknod(dir.file("device").c_str(), S_IFCHR | 0600, makedev(1, 5)), 0); // as /dev/zero
    ASSERT_EQ(mkdir(dir.file("directory").c_str(), 0700), 0);
    write_file(dir.file("plain"), "old");
    const struct {
        const char* name;
        int read_error, write_error; // 0: opened
    } cases[] = {
        {"plain", 0, 0},
        {"new", ENOENT, 0},
        {"link", ELOOP, ELOOP},
        {"dangling", ELOOP, ELOOP},
        // Without a reader, a FIFO refuses a writer at once.
        {"fifo", ENXIO, ENXIO},
        {"silent fifo", ENXIO, ENXIO},
        {"device", ENXIO, ENXIO},
        {"directory", EISDIR, EISDIR},
    };
    for (const auto& c : cases) {
        for (const char* how : {"rb", "wb"}) {
            SCOPED_TRACE(std::string(c.name) + " " + how);
            log_capture log;
            errno = 0;
            FILE* file = tarq_fopen_no_link(dir.file(c.name).c_str(), how);
            int error = errno;
            int expect_error = how[0] == 'r' ? c.read_error : c.write_error;
            EXPECT_EQ(file != nullptr, expect_error == 0);
            // Whatever the caller says of the failed open, the cause is told.
            EXPECT_EQ(log.contains("Error in tarq_fopen_no_link(), not a regular file. Filename: " + dir.file(c.name) +
                                   "\n"),
                      expect_error == ENXIO || expect_error == EISDIR);
            if (file) {
                EXPECT_TRUE(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC);
                EXPECT_FALSE(fcntl(fileno(file), F_GETFL) & O_NONBLOCK);
                fclose(file);
            } else {
                EXPECT_EQ(error, expect_error);
            }
        }
    }
    // The lock file's open the same way.
    for (const char* name : {"fifo", "silent fifo", "device", "directory"}) {
        EXPECT_EQ(tarq_open_no_link(dir.file(name).c_str(), O_RDWR, 0), -1) << name;
        EXPECT_TRUE(errno == ENXIO || errno == EISDIR) << name;
    }
    close(silent_writer);
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(file_exists(dir.file("missing")));
    EXPECT_EQ(read_file(dir.file("plain")), "");
    // The lock file the same way.
    EXPECT_EQ(tarq_try_get_file_lock(dir.file("link").c_str()), -1);
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(tarq_fopen_no_link(dir.file("plain").c_str(), "ab"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

int mode_of(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

// The program's files are the player's alone, whatever the umask: under a
// umask of 002 (a group shared with others) fopen would make them 0664, and
// a member of the group could write a build before it boots, or the
// crash-detect file.  One left so by an earlier launcher loses what it
// would not be made with when it is opened to be written (one written
// whole is a new file), never when it is only read.  The log is made 0644,
// which no umask can widen.
TEST(OwnFiles, ThePlayersAloneWhateverTheUmask)
{
    temp_dir dir;
    auto write_stream = [](const std::string& p) {
        FILE* file = tarq_fopen_no_link(p.c_str(), "wb");
        return file && fclose(file) == 0;
    };
    auto read_stream = [](const std::string& p) {
        FILE* file = tarq_fopen_no_link(p.c_str(), "rb");
        return file && fclose(file) == 0;
    };
    auto lock = [](const std::string& p) { return tarq_release_file_lock(tarq_try_get_file_lock(p.c_str())) == 1; };
    auto log = [](const std::string& p) { return tarq_signal_safe_logfile().open(p.c_str()) == 1; };
    const struct {
        const char* name;
        int before; // -1: missing
        std::function<bool(const std::string&)> open;
        int after;
    } cases[] = {
        {"new", -1, write_stream, 0600},
        {"left 0664", 0664, write_stream, 0600},
        {"left 0640", 0640, write_stream, 0600},
        {"read 0664", 0664, read_stream, 0664},
        {"lock", -1, lock, 0600},
        {"left lock 0666", 0666, lock, 0600},
        {"log", -1, log, 0644},
        {"left log 0666", 0666, log, 0644},
    };
    mode_t saved = umask(002);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(c.name);
        if (c.before >= 0) {
            write_file(path, "x");
            ASSERT_EQ(chmod(path.c_str(), c.before), 0);
        }
        EXPECT_TRUE(c.open(path));
        EXPECT_EQ(mode_of(path), c.after);
    }
    umask(saved);

    // A member of the group opened such a file while it was theirs to
    // write, and holds it open: what they write through it never reaches
    // the file written anew.
    std::string held = dir.file("held");
    write_file(held, "old");
    ASSERT_EQ(chmod(held.c_str(), 0664), 0);
    int theirs = open(held.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(theirs, 0);
    FILE* ours = tarq_fopen_no_link(held.c_str(), "wb");
    ASSERT_NE(ours, nullptr);
    EXPECT_GE(fputs("ours", ours), 0);
    fclose(ours);
    EXPECT_EQ(write(theirs, "theirs", 6), 6);
    close(theirs);
    EXPECT_EQ(read_file(held), "ours");
    EXPECT_EQ(mode_of(held), 0600);

    // A file whose permissions the player cannot narrow (root's, open to
    // all) is not appended to; one to be written anew is replaced.
    std::string appended = dir.file("root's log"), rewritten = dir.file("root's file");
    for (const std::string& path : {appended, rewritten}) {
        write_file(path, "root's");
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    }
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    pid_t child = fork();
    if (child == 0) {
        if (setgid(other_user) != 0 || setuid(other_user) != 0)
            _exit(2);
        int log = tarq_open_no_link(appended.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (log >= 0 || errno != EPERM)
            _exit(3);
        FILE* file = tarq_fopen_no_link(rewritten.c_str(), "wb");
        _exit(file && fclose(file) == 0 ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(appended), "root's");
    EXPECT_EQ(mode_of(appended), 0666);
    struct stat st;
    ASSERT_EQ(stat(rewritten.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other_user);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(rewritten), "");

    // Another user's file, however closed, is not the player's to write
    // anew (a download made in it would be theirs): it is replaced.
    std::string foreign = dir.file("foreign");
    write_file(foreign, "theirs");
    ASSERT_EQ(chown(foreign.c_str(), other_user, other_user), 0);
    ASSERT_EQ(chmod(foreign.c_str(), 0600), 0);
    FILE* replaced = tarq_fopen_no_link(foreign.c_str(), "wb");
    ASSERT_NE(replaced, nullptr);
    fclose(replaced);
    ASSERT_EQ(stat(foreign.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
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

    tarq_file_stat_info info = {7, 7, 7, 7, 7};
    EXPECT_EQ(tarq_filename_get_file_info(dir.file("missing").c_str(), &info), 0);
    EXPECT_EQ(info.size, 7);
    EXPECT_EQ(info.is_directory, 7);
    ASSERT_EQ(tarq_filename_get_file_info(link.c_str(), &info), 1);
    EXPECT_EQ(info.size, 5);
    EXPECT_EQ(info.modification_time, 1234567890);
    EXPECT_EQ(info.is_regular_file, 1);
    EXPECT_EQ(info.is_directory, 0);
    // Whom the boot would refuse: a file the player's group or others may
    // write, as an earlier launcher left its builds under a umask of 002.
    for (mode_t mode : {0600, 0644, 0664, 0606}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        ASSERT_EQ(tarq_filename_get_file_info(file.c_str(), &info), 1);
        EXPECT_EQ(info.others_may_change, (mode & 022) != 0);
    }
    ASSERT_EQ(tarq_filename_get_file_info(sub.c_str(), &info), 1);
    EXPECT_EQ(info.is_regular_file, 0);
    EXPECT_EQ(info.is_directory, 1);

    log_capture capture(1);
    EXPECT_EQ(tarq_filename_get_file_info(file.c_str(), nullptr), 0);
    EXPECT_EQ(capture.text(), "Error in tarq_filename_get_file_info(), NULL dest.\n");
}

} // namespace
