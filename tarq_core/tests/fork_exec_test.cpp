#include "tarq_fork_exec_utils.h"

#include "log_reports.h"
#include "tarq_core.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Sets an environment variable for the life of the object.
class env_override {
public:
    env_override(const char* name, const std::string& value) : name_(name)
    {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~env_override()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    std::string old_;
};

const int returned_status = 42; // the child's status when the function under test came back
const int skipped_status = 77;  // the child could not set its case up (no mount namespace of its own)

// Runs body in a forked child, which ends with returned_status when body
// returns; gives back the child's pid and raw wait status.
template <class Body> pid_t run_in_child(Body body, int* status)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(returned_status);
    }
    waitpid(pid, status, 0);
    return pid;
}

// The recorder, copied without execute bits so that only the function's
// own mode change can make it runnable.
std::string install_recorder(const temp_dir& dir, const std::string& name)
{
    std::string path = dir.file(name);
    write_file(path, read_file(ARGV_RECORDER_PATH));
    chmod(path.c_str(), 0600);
    return path;
}

int mode_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::string failure_report(const char* what, int error, const std::string& path)
{
    return std::string(what) + ".  Return code -1, error code " + std::to_string(error) + ". Filename: " + path +
           "\n";
}

} // namespace

// The process image is replaced in place: same pid, the arguments exactly
// as given with the caller's argv[0], and stdio text written before the
// call is not lost with the old image.
TEST(ForkExec, BootExecReplacesImageWithGivenArguments)
{
    temp_dir dir;
    log_capture capture(3);
    std::string image = install_recorder(dir, "build-1.2");
    std::string record = dir.file("record.txt");
    std::string pending = dir.file("pending.txt");
    env_override output("ARGV_RECORDER_OUTPUT", record);

    int status = 0;
    pid_t child = run_in_child(
        [&] {
            FILE* unflushed = fopen(pending.c_str(), "w");
            fputs("written before the boot", unflushed);
            char* argv[] = {const_cast<char*>("build-1.2"), const_cast<char*>("-l"),
                            const_cast<char*>("1.096-mac-rc4"), nullptr};
            tarq_boot_exec(image.c_str(), argv);
        },
        &status);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0); // the recorder's status, not returned_status
    std::string text = read_file(record);
    std::string first_line = "pid " + std::to_string(child) + "\n";
    EXPECT_EQ(text.substr(0, first_line.size()), first_line);
    EXPECT_EQ(text.substr(text.find('\n', first_line.size()) + 1), "build-1.2\n-l\n1.096-mac-rc4\n");
    EXPECT_EQ(read_file(pending), "written before the boot");
    EXPECT_EQ(mode_of(image), 0700);
    EXPECT_EQ(reports_logged(capture), "tarq_boot_exec() - trying to boot image '" + image + "'\n");
}

// A script build starts as well: its interpreter reads it through the
// descriptor it was checked and started on, in the launcher's own process.
TEST(ForkExec, BootExecStartsAScript)
{
    temp_dir dir;
    std::string image = dir.file("build-script");
    write_file(image, "#!/bin/sh\nprintf '%s\\n' \"$$\" \"$@\" > \"$ARGV_RECORDER_OUTPUT\"\n");
    chmod(image.c_str(), 0600);
    std::string record = dir.file("record.txt");
    env_override output("ARGV_RECORDER_OUTPUT", record);
    int status = 0;
    pid_t child = run_in_child(
        [&] {
            char* argv[] = {const_cast<char*>("build-script"), const_cast<char*>("-l"),
                            const_cast<char*>("1.096-mac-rc4"), nullptr};
            tarq_boot_exec(image.c_str(), argv);
        },
        &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(record), std::to_string(child) + "\n-l\n1.096-mac-rc4\n");
    EXPECT_EQ(mode_of(image), 0700);
}

// Only a regular file at the name itself is started or made executable: a
// link named as a build (here to a runnable program), a directory or a FIFO
// is refused before its mode changes, and the program the link points at
// keeps its mode and is not run.  So is a runnable program that its group
// or others may write (a member of the player's group could have filled
// it), or that another user owns.
TEST(ForkExec, BootExecFailuresReturnWithReport)
{
    temp_dir dir;
    std::string missing = dir.file("missing");
    std::string text_file = dir.file("not-a-program");
    write_file(text_file, "just some words\n");
    chmod(text_file.c_str(), 0600);
    std::string directory = dir.file("subdir");
    mkdir(directory.c_str(), 0755);
    std::string program = install_recorder(dir, "program");
    std::string link = dir.file("build-link");
    ASSERT_EQ(symlink(program.c_str(), link.c_str()), 0);
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string group_writable = install_recorder(dir, "group-writable");
    ASSERT_EQ(chmod(group_writable.c_str(), 0660), 0);
    std::string other_writable = install_recorder(dir, "other-writable");
    ASSERT_EQ(chmod(other_writable.c_str(), 0602), 0);
    std::string theirs = install_recorder(dir, "theirs");
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    std::string record = dir.file("record.txt");
    env_override output("ARGV_RECORDER_OUTPUT", record);
    auto not_regular = [](const std::string& path) {
        return "Error in tarq_boot_exec(), not a regular file. Filename: " + path + "\n";
    };
    const std::string us = std::to_string(geteuid());
    auto others_may_change = [](const std::string& path, const std::string& owner_and_mode) {
        return "Error in tarq_boot_exec(), others may change the image.  " + owner_and_mode + ". Filename: " +
               path + "\n";
    };

    const struct {
        std::string path;
        std::string expect_log;
        std::string watched; // whose mode is looked at afterwards
        int expect_mode;
        bool null_path = false;
    } cases[] = {
        // No exec is tried when the file cannot be opened, checked or made
        // executable.
        {missing, failure_report("Error in tarq_boot_exec(), open failed", ENOENT, missing), missing, -1},
        {"(null)", failure_report("Error in tarq_boot_exec(), open failed", EFAULT, "(null)"), missing, -1, true},
        {link, failure_report("Error in tarq_boot_exec(), open failed", ELOOP, link), program, 0600},
        {directory, not_regular(directory), directory, 0755},
        {fifo, not_regular(fifo), fifo, 0600},
        {group_writable, others_may_change(group_writable, "Owner " + us + ", mode 0660"), group_writable, 0660},
        {other_writable, others_may_change(other_writable, "Owner " + us + ", mode 0602"), other_writable, 0602},
        {theirs, others_may_change(theirs, "Owner 65534, mode 0600"), theirs, 0600},
        {text_file,
         "tarq_boot_exec() - trying to boot image '" + text_file + "'\n" +
             failure_report("Error in tarq_boot_exec(), exec failed", ENOEXEC, text_file),
         text_file, 0700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        log_capture capture(3);
        int status = 0;
        run_in_child(
            [&] {
                char* argv[] = {const_cast<char*>("x"), nullptr};
                tarq_boot_exec(c.null_path ? nullptr : c.path.c_str(), argv);
            },
            &status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), returned_status);
        EXPECT_EQ(reports_logged(capture), c.expect_log);
        EXPECT_EQ(mode_of(c.watched), c.expect_mode);
    }
    EXPECT_FALSE(file_exists(record));
}

// A build beneath its directory is started only when no link stands at
// any component of its name and every directory on the way is out of other
// users' reach: a link in the middle of the name (to the directory holding
// a program of the player's, or up out of it), a climb out of the
// directory, or a subdirectory others may write, is refused before any
// mode changes; the one plain build starts.
TEST(ForkExec, BootExecBeneathFollowsNoLink)
{
    temp_dir dir, home;
    std::string program = install_recorder(home, "program");
    std::string builds = dir.file("builds");
    ASSERT_EQ(mkdir(builds.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((builds + "/open").c_str(), 0700), 0);
    ASSERT_EQ(chmod((builds + "/open").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((builds + "/real").c_str(), 0700), 0);
    install_recorder(dir, "builds/open/program");
    install_recorder(dir, "builds/real/program");
    ASSERT_EQ(symlink(program.c_str(), (builds + "/at-name").c_str()), 0);
    ASSERT_EQ(symlink(home.path().c_str(), (builds + "/home").c_str()), 0);
    ASSERT_EQ(symlink("../..", (builds + "/real/up").c_str()), 0);
    const std::string home_name = home.path().substr(home.path().rfind('/') + 1);
    std::string record = dir.file("record.txt");
    env_override output("ARGV_RECORDER_OUTPUT", record);
    tarq_private_directory directory;
    ASSERT_TRUE(directory.open(builds.c_str(), path_must_exist));

    const struct {
        std::string name;
        int error;
        std::string watched;
    } cases[] = {
        {"at-name", ELOOP, program},
        {"home/program", ENOTDIR, program},
        {"real/up/" + home_name + "/program", ENOTDIR, program},
        {"../../" + home_name + "/program", EXDEV, program},
        {home.path() + "/program", EXDEV, program},
        {"open/program", EPERM, builds + "/open/program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture capture(3);
        int status = 0;
        run_in_child(
            [&] {
                char* argv[] = {const_cast<char*>("x"), nullptr};
                tarq_boot_exec_beneath(directory, c.name.c_str(), "the build", argv);
            },
            &status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), returned_status);
        EXPECT_EQ(reports_logged(capture),
                  failure_report("Error in tarq_boot_exec(), open failed", c.error, "the build"));
        EXPECT_EQ(mode_of(c.watched), 0600);
    }
    EXPECT_FALSE(file_exists(record));

    // A build that is a mount point: another user who may write a build can
    // mount a FUSE file system on it that shows it as the player's, 0700.
    // A file of a tmpfs bound over the build, in a mount namespace of the
    // child's own, stands for theirs.
    {
        install_recorder(dir, "builds/mounted");
        const std::string theirs = dir.file("theirs");
        ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
        log_capture capture(3);
        int status = 0;
        run_in_child(
            [&] {
                if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("tmpfs", theirs.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
                    _exit(skipped_status);
                write_file(theirs + "/program", read_file(ARGV_RECORDER_PATH));
                chmod((theirs + "/program").c_str(), 0700);
                if (mount((theirs + "/program").c_str(), (builds + "/mounted").c_str(), nullptr, MS_BIND, nullptr) != 0)
                    _exit(skipped_status);
                // Held in this namespace, where the mount is.
                tarq_private_directory here;
                if (!here.open(builds.c_str(), path_must_exist))
                    _exit(1);
                char* argv[] = {const_cast<char*>("x"), nullptr};
                tarq_boot_exec_beneath(here, "mounted", "the build", argv);
            },
            &status);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) != skipped_status) {
            EXPECT_EQ(WEXITSTATUS(status), returned_status);
            EXPECT_EQ(reports_logged(capture),
                      failure_report("Error in tarq_boot_exec(), open failed", EXDEV, "the build"));
            EXPECT_FALSE(file_exists(record));
        }
    }

    int status = 0;
    pid_t child = run_in_child(
        [&] {
            char* argv[] = {const_cast<char*>("real"), nullptr};
            tarq_boot_exec_beneath(directory, "./real//program", "the build", argv);
        },
        &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(record).substr(0, read_file(record).find('\n')), "pid " + std::to_string(child));
    EXPECT_EQ(mode_of(builds + "/real/program"), 0700);
}

TEST(ForkExec, ForkExecStartsProgramInNewSession)
{
    temp_dir dir;
    log_capture capture(3);
    std::string image = install_recorder(dir, "helper");
    std::string record = dir.file("record.txt");
    env_override output("ARGV_RECORDER_OUTPUT", record);
    char* argv[] = {const_cast<char*>("helper-name"), const_cast<char*>("one two"), nullptr};

    ASSERT_EQ(tarq_fork_exec(image.c_str(), argv), 1);
    int status = 0;
    pid_t child = wait(&status); // the function does not track its child; the test does
    ASSERT_GT(child, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string id = std::to_string(child);
    EXPECT_EQ(read_file(record), "pid " + id + "\nsid " + id + "\nhelper-name\none two\n");
    EXPECT_EQ(reports_logged(capture), "tarq_fork_exec() - trying to run image '" + image + "'\n");
}

// A failed exec in the child is reported by the parent, from the errno the
// child passed back; the child has been collected and the start counts.
TEST(ForkExec, ForkExecFailures)
{
    temp_dir dir;
    std::string text_file = dir.file("not-a-program");
    write_file(text_file, "just some words\n");
    std::string missing = dir.file("missing");
    char* argv[] = {const_cast<char*>("x"), nullptr};

    {
        log_capture capture(3);
        EXPECT_EQ(tarq_fork_exec(text_file.c_str(), argv), 1);
        EXPECT_EQ(reports_logged(capture), "tarq_fork_exec() - trying to run image '" + text_file + "'\n" +
                                      failure_report("Error in tarq_fork_exec(), exec failed", ENOEXEC, text_file));
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    {
        log_capture capture(3);
        EXPECT_EQ(tarq_fork_exec(missing.c_str(), argv), 0);
        EXPECT_EQ(reports_logged(capture), failure_report("Error in tarq_fork_exec(), open failed", ENOENT, missing));
    }
    {
        log_capture capture(3);
        EXPECT_EQ(tarq_fork_exec(nullptr, argv), 0);
        EXPECT_EQ(reports_logged(capture), failure_report("Error in tarq_fork_exec(), open failed", EFAULT, "(null)"));
    }
}

// The URL reaches the opener as one argument, untouched by any shell.
TEST(ForkExec, HttpForkPassesUrlAsOneArgument)
{
    temp_dir dir;
    install_recorder(dir, tarq_url_opener_program);
    chmod(dir.file(tarq_url_opener_program).c_str(), 0700);
    std::string record = dir.file("record.txt");
    std::string marker = dir.file("marker");
    env_override path("PATH", dir.path());
    env_override output("ARGV_RECORDER_OUTPUT", record);

    const std::string urls[] = {
        "http://127.0.0.1/page?a=1&b=2",
        "http://x/\"; touch " + marker + "; \"$(touch " + marker + ")`touch " + marker + "`",
        "http://127.0.0.1/" + std::string(2000, 'a'), // longer than any fixed command line
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url.substr(0, 80));
        log_capture capture(3);
        EXPECT_EQ(tarq_http_fork(url.c_str()), 1);
        EXPECT_EQ(tarq_core_system_libc_call_in_progress, 0);
        std::string text = read_file(record);
        EXPECT_EQ(text.substr(text.find(tarq_url_opener_program)),
                  std::string(tarq_url_opener_program) + "\n" + url + "\n");
        EXPECT_FALSE(file_exists(marker));
        EXPECT_EQ(reports_logged(capture), "");
    }
}

TEST(ForkExec, HttpForkResults)
{
    temp_dir dir;
    env_override path("PATH", dir.path());
    std::string opener = dir.file(tarq_url_opener_program);
    const struct {
        const char* script; // nullptr: no opener at all
        int expect;
        std::string expect_log;
    } cases[] = {
        {"#!/bin/sh\nexit 3\n", 1, ""}, // any exit status counts as a normal end
        {"#!/bin/sh\nkill -KILL $$\n", 0, ""},
        {nullptr, 0, "tarq_http_fork() failed with errno " + std::to_string(ENOENT) + ".\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script ? c.script : "(none)");
        unlink(opener.c_str());
        if (c.script) {
            write_file(opener, c.script);
            chmod(opener.c_str(), 0700);
        }
        log_capture capture(3);
        EXPECT_EQ(tarq_http_fork("http://127.0.0.1/"), c.expect);
        EXPECT_EQ(tarq_core_system_libc_call_in_progress, 0);
        EXPECT_EQ(reports_logged(capture), c.expect_log);
    }
    EXPECT_EQ(tarq_http_fork(nullptr), 0);
}

TEST(ForkExec, BootFileSizeCheck)
{
    temp_dir dir;
    enum { missing = -1, directory = -2, fifo = -3 };
    const struct {
        const char* name;
        int bytes; // or what stands in the build's place
        int expect;
        const char* expect_log_tail;
    } cases[] = {
        {"small", 99, 1, "' is too small to be valid.\n"},
        {"enough", 100, 0, nullptr},
        {"empty", 0, 1, "' is too small to be valid.\n"},
        {"missing", missing, 1, "'.\n"},
        // A directory seeks to a huge end position; a FIFO without a writer
        // would hold a blocking open.
        {"directory", directory, 1, "' is not a regular file.\n"},
        {"fifo", fifo, 1, "' is not a regular file.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(c.name);
        if (c.bytes >= 0)
            write_file(path, std::string(c.bytes, 'x'));
        if (c.bytes == directory) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        }
        if (c.bytes == fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        log_capture capture(3);
        EXPECT_EQ(tarq_is_boot_file_bad(path.c_str()), c.expect);
        std::string expect_log;
        if (c.expect_log_tail)
            expect_log = std::string(c.bytes == missing ? "tarq_is_boot_file_bad() - cannot open image file '"
                                                 : "tarq_is_boot_file_bad() - image '") +
                         path + c.expect_log_tail;
        EXPECT_EQ(reports_logged(capture), expect_log);
    }
}
