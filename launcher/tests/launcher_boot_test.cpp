// The boot of a client build, for real: a child process runs the boot and
// is replaced by a stand-in client build, which records how it was started.

#include "client_common.h"
#include "exfat_fixture.h"
#include "launcher_config.h"
#include "launcher_mw.h"
#include "pvk_file_manifest_entry.h"
#include "tarq_client_config_dir.h"
#include "pvk_file_manifest.h"
#include "tarq_bounded_reports.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// damaged: the manifest holds a torn line of that text, and no file.
enum build_kind { runnable, broken, absent, damaged };

struct build {
    std::string name;
    build_kind kind;
};

struct boot_case {
    const char* what;
    int beta;
    std::vector<build> manifest; // in file order
    const char* recorded;        // NULL: no bootname.txt
    std::string booted;          // empty: nothing starts, the launcher ends with 0
    std::string bootname_after;
    std::vector<std::string> logged;
};

constexpr const char* manifest_header = "# This is an automatically generated file - do not modify\n"
                                        "# It contains a list of the files currently managed by the\n"
                                        "# updater.  Changing or deleting it may cause your next\n"
                                        "# update to download far more things than it needs.\n"
                                        "\n";

const std::string no_builds_lines = "\n"
                                    "Sorry, no executables found - cannot start game.\n"
                                    "This launcher will attempt to download one if you restart it.\n"
                                    "If this message continues to occur, please notify the game admin.\n"
                                    "\n";

void copy_file(const std::string& from, const std::string& to)
{
    write_file(to, read_file(from));
}

struct boot_result {
    int status;              // exit status of the child
    std::string started;     // argv[0] of the started build, "" when none
    std::vector<std::string> argv;
    bool same_process = false;
};

class launcher_boot : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HOME", home_.path().c_str(), 1);
        ASSERT_EQ(1, tarq_client_set_up_config_directory(launcher_config_base_name));
        exe_ = home_.path() + "/exe";
        ASSERT_EQ(0, mkdir(exe_.c_str(), 0700));
        record_ = home_.path() + "/record.txt";
        bootname_ = home_.path() + "/bootname.txt";
    }

    void install(const std::vector<build>& builds)
    {
        std::string manifest = manifest_header;
        for (const build& b : builds) {
            std::string path = exe_ + "/" + b.name;
            if (b.kind == runnable)
                copy_file(FAKE_CLIENT_PATH, path);
            else if (b.kind == broken)
                write_file(path, "not a program\n");
            manifest += b.kind == damaged ? b.name + "\n" : "0123456789abcdef         10 " + b.name + "\n";
        }
        write_file(exe_ + "/update_manifest.lst", manifest);
    }

    // Runs the boot in a child process, as the launcher's timer would; with
    // full_directory, on a full file system mounted there for the child.
    boot_result boot(int beta, const std::string& crash_detect_path, const std::string& full_directory = "")
    {
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            if (!full_directory.empty() && !mount_full_file_system(full_directory))
                _exit(99);
            manifest_file_name.clear();
            manifest_file_name.print((exe_ + "/update_manifest.lst").c_str());
            executable_dest_dir.clear();
            executable_dest_dir.print(exe_.c_str());
            crash_detect_filename.clear();
            crash_detect_filename.print(crash_detect_path.c_str());
            download_tmp_filename.clear();
            download_tmp_filename.print((exe_ + "/download.tmp").c_str());
            global_lock_filename.clear();
            global_lock_filename.print((exe_ + "/lock.tmp").c_str());
            config_set_beta_test_enable(beta);
            setenv("FAKE_CLIENT_RECORD", record_.c_str(), 1);
            launcher_mw::boot_client_build();
        }
        boot_result result;
        int status = 0;
        waitpid(child, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream record(read_file(record_));
        std::string word;
        record >> word;
        if (!word.empty()) {
            result.same_process = word == "pid=" + std::to_string(child);
            record >> word; // argc
            while (record >> word)
                result.argv.push_back(word.substr(word.find('=') + 1));
            result.started = result.argv.empty() ? "" : result.argv[0];
        }
        return result;
    }

    temp_dir home_;
    std::string exe_;
    std::string record_;
    std::string bootname_;
};

TEST_F(launcher_boot, starts_the_newest_build_that_did_not_fail_last)
{
    const boot_case cases[] = {
        {"newest plain build", 0,
         {{"A1", runnable}, {"A3", runnable}, {"A2-beta", runnable}},
         nullptr, "A3", "A3\n",
         {"Loaded 2 entries from current manifest file '", "Got executable filename 'A3'.\nGot executable filename 'A1'.\n"}},
        {"beta builds join the order in beta-test mode", 1,
         {{"A1", runnable}, {"A3", runnable}, {"A2-beta", runnable}},
         "A3", "A2-beta", "A2-beta\n",
         {"Got executable filename 'A3'.\nGot executable filename 'A2-beta'.\nGot executable filename 'A1'.\n",
          "Previous boot of image 'A3' failed.\nSkipping, will try older images.\n"}},
        {"the recorded build is skipped", 0,
         {{"A1", runnable}, {"A3", runnable}},
         "A3", "A1", "A1\n", {}},
        {"the recorded build is retried when it is the only one", 0,
         {{"A1", runnable}}, "A1", "A1", "A1\n",
         {"Previous boot of image 'A1' failed.\nNo other images, retrying.\n"}},
        {"a build whose file is gone is not in the list", 0,
         {{"A1", runnable}, {"A3", absent}},
         nullptr, "A1", "A1\n", {"Loaded 1 entries from current manifest file '"}},
        {"names order by bytes, not by numbers", 0,
         {{"build10", runnable}, {"build9", runnable}},
         nullptr, "build9", "build9\n", {}},
        {"a build that cannot start hands over to the next", 0,
         {{"A1", runnable}, {"A3", broken}},
         nullptr, "A1", "A1\n", {"/exe/A3' failed.\nTrying next in line.\n"}},
        {"no build starts", 0,
         {{"A1", broken}, {"A2", broken}, {"A3", broken}},
         "A2", "", "A1\n",
         {"Trying executable '", "Sorry, no valid executables found - cannot start game.\n"
                                 "If this message continues to occur, please notify the game admin.\n"}},
        {"only beta builds outside beta-test mode", 0, {{"A1-beta", runnable}}, nullptr, "", "", {no_builds_lines}},
        {"no local manifest", 0, {}, nullptr, "", "", {no_builds_lines}},
        {"a damaged line costs only itself", 0,
         {{"torn line", damaged}, {"A1", runnable}, {"A3", runnable}},
         nullptr, "A3", "A3\n",
         {"Syntax error in file manifest - bad or missing hash field for line: 'torn line'\n"}},
        // One build, whatever its lines and spellings: the boot sees it once,
        // by its plain name.
        {"a build listed twice is retried when it is the only one", 0,
         {{"A1", runnable}, {"A1", runnable}}, "A1", "A1", "A1\n",
         {"Loaded 1 entries from current manifest file '", "Previous boot of image 'A1' failed.\nNo other images, retrying.\n"}},
        {"spellings of one build are one build", 0,
         {{"./A3", runnable}, {"A1", runnable}, {"A3", runnable}},
         nullptr, "A3", "A3\n", {"Got executable filename 'A3'.\nGot executable filename 'A1'.\nTrying"}},
        {"bootname.txt of an earlier launcher names the build otherwise", 0,
         {{"A1", runnable}, {"A3", runnable}}, "./A3", "A1", "A1\n", {"Previous boot of image 'A3' failed.\n"}},
        {"a name leading out of the directory is never started", 0,
         {{"A1", runnable}, {"zz/../../outside", runnable}},
         nullptr, "A1", "A1\n", {}},
    };

    for (const boot_case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(exe_);
        ASSERT_EQ(0, mkdir(exe_.c_str(), 0700));
        ASSERT_EQ(0, mkdir((exe_ + "/zz").c_str(), 0700));
        remove(record_.c_str());
        remove(bootname_.c_str());
        if (!c.manifest.empty())
            install(c.manifest);
        // Where the unsafe name leads: a program that would run if asked.
        copy_file(FAKE_CLIENT_PATH, home_.path() + "/outside");
        if (c.recorded)
            write_file(bootname_, std::string(c.recorded) + "\n");

        log_capture log;
        boot_result result = boot(c.beta, bootname_);
        EXPECT_EQ(0, result.status);
        EXPECT_EQ(c.booted, result.started);
        if (!c.booted.empty()) {
            EXPECT_EQ((std::vector<std::string>{c.booted, "-l", "1.096-mac-rc4"}), result.argv);
            EXPECT_TRUE(result.same_process);
        }
        if (c.bootname_after.empty())
            EXPECT_EQ(c.recorded ? std::string(c.recorded) + "\n" : "", read_file(bootname_));
        else
            EXPECT_EQ(c.bootname_after, read_file(bootname_));
        for (const std::string& piece : c.logged)
            EXPECT_TRUE(log.contains(piece)) << "lacks " << piece << " in:\n" << log.text();
    }
}

TEST_F(launcher_boot, an_unwritable_crash_detect_file_does_not_stop_the_start)
{
    const std::string missing = home_.path() + "/missing/bootname.txt", full = home_.path() + "/full";
    ASSERT_EQ(0, mkdir(full.c_str(), 0700));
    const struct {
        std::string path;
        std::string full_directory;
        std::string logged;
    } cases[] = {
        {missing, "", "write_crash_detect_file(), unable to open file '" + missing + "' for writing.\n"},
        // Opens, but the written line is lost.
        {full + "/bootname.txt", full,
         "write_crash_detect_file(), unable to write file '" + full + "/bootname.txt'.\n"},
    };
    install({{"A1", runnable}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        remove(record_.c_str());
        log_capture log;
        boot_result result = boot(0, c.path, c.full_directory);
        EXPECT_EQ("A1", result.started);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

// Links planted at bootname.txt, in a build's place and in the middle of
// builds' names, all leading to files of the player's such as ~/.profile or
// a program in their home: the crash-detect file is neither read nor
// written through its link, and no build reached through a link is listed,
// made executable or started; the one real build starts.
TEST_F(launcher_boot, planted_links_are_never_followed)
{
    install({{"A1", runnable}});
    const std::string profile = home_.path() + "/.profile", program = home_.path() + "/program";
    write_file(profile, "A1\n");
    copy_file(FAKE_CLIENT_PATH, program);
    ASSERT_EQ(0, chmod(program.c_str(), 0600));
    ASSERT_EQ(0, symlink(program.c_str(), (exe_ + "/A3").c_str()));
    ASSERT_EQ(0, symlink(home_.path().c_str(), (exe_ + "/sub").c_str()));
    ASSERT_EQ(0, symlink("..", (exe_ + "/up").c_str()));
    ASSERT_EQ(0, symlink(profile.c_str(), bootname_.c_str()));
    // Newest first: up/program, sub/program, A3, then A1.
    write_file(exe_ + "/update_manifest.lst", read_file(exe_ + "/update_manifest.lst") +
                                                  "0123456789abcdef         10 A3\n"
                                                  "0123456789abcdef         10 sub/program\n"
                                                  "0123456789abcdef         10 up/program\n");
    log_capture log;
    boot_result result = boot(0, bootname_);
    // A1 is not skipped: the link's "A1" was never read as the last start.
    EXPECT_EQ("A1", result.started);
    EXPECT_EQ("A1\n", read_file(profile));
    struct stat st;
    ASSERT_EQ(0, stat(program.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_TRUE(log.contains("Loaded 1 entries from current manifest file")) << log.text();
    EXPECT_TRUE(log.contains("write_crash_detect_file(), unable to open file '" + bootname_ + "' for writing.\n"))
        << log.text();
}

TEST_F(launcher_boot, every_failing_build_is_tried_once_in_order)
{
    install({{"A1", broken}, {"A2", broken}, {"A3", broken}, {"A4", broken}});
    write_file(bootname_, "A2\n");
    log_capture log;
    boot_result result = boot(0, bootname_);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.started);
    std::string text = log.text();
    std::vector<std::string> tried;
    for (size_t at = text.find("Trying executable '"); at != std::string::npos;
         at = text.find("Trying executable '", at + 1)) {
        size_t start = text.find("/exe/", at) + 5;
        tried.push_back(text.substr(start, text.find('\'', start) - start));
    }
    EXPECT_EQ((std::vector<std::string>{"A4", "A3", "A1"}), tried);
}

// A start that has filled its share of the log (a server's flood of
// warnings, say) still tells which build it boots, and why the one before
// did not start; what it left out is counted on the way.
TEST_F(launcher_boot, the_boot_is_told_past_the_log_ceiling)
{
    install({{"A1", runnable}, {"A3", broken}});
    log_capture log;
    const std::string flood(999, 'w');
    for (int64_t i = 0; i < 2 * debug_log_start_ceiling_bytes / 1000; ++i)
        LAUNCHER_LOG(debug_level_errors, "%s\n", flood.c_str());
    boot_result result = boot(0, bootname_);
    EXPECT_EQ("A1", result.started);
    std::string text = log.text();
    EXPECT_LE((int64_t)text.size(), debug_log_start_ceiling_bytes + debug_log_kept_reserve_bytes);
    size_t at = 0;
    for (const std::string& piece :
         {"Debug log past its ceiling of " + std::to_string(debug_log_start_ceiling_bytes) +
              " bytes for one start; left out so far: messages ",
          std::string("Loaded 2 entries from current manifest file '"), std::string("Trying executable '"),
          exe_ + "/A3'.\n", std::string("Debug log past its ceiling of "),
          "Boot exec for filename '" + exe_ + "/A3' failed.\nTrying next in line.\n",
          "Trying executable '" + exe_ + "/A1'.\n"}) {
        size_t found = text.find(piece, at);
        ASSERT_NE(std::string::npos, found) << "lacks, in its place, " << piece << " in:\n"
                                            << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
        at = found + piece.size();
    }
    // The listing of every name is detail, and left out.
    EXPECT_EQ(std::string::npos, text.find("Got executable filename"));
}

// Builds an earlier launcher left 0664 under a umask of 002, with the
// update server out of reach: each is refused as before and left as it is,
// and the log says once why, and what the player can do.
TEST_F(launcher_boot, builds_others_may_change_are_passed_over_and_told_once)
{
    const struct {
        const char* what;
        std::vector<std::string> open_to_the_group;
        std::string booted;
    } cases[] = {
        {"the older build starts", {"A2", "A3"}, "A1"},
        {"none starts", {"A1", "A2", "A3"}, ""},
    };
    const std::string told = "A build that other users may change is not started: '" + exe_ +
                             "/A3'.  A start that reaches the update server fetches it anew while the server "
                             "lists it; or make it yours alone ('chmod go-w' on it, 'chown' where another user "
                             "owns it).  The same holds for any other build so left.\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        install({{"A1", runnable}, {"A2", runnable}, {"A3", runnable}});
        for (const std::string& name : c.open_to_the_group)
            ASSERT_EQ(0, chmod((exe_ + "/" + name).c_str(), 0664));
        remove(record_.c_str());
        remove(bootname_.c_str());
        log_capture log;
        boot_result result = boot(0, bootname_);
        EXPECT_EQ(0, result.status);
        EXPECT_EQ(c.booted, result.started);
        std::string text = log.text();
        size_t at = text.find(told);
        EXPECT_NE(std::string::npos, at) << text;
        EXPECT_EQ(std::string::npos, text.find("A build that other users", at + 1)) << text;
        for (const std::string& name : c.open_to_the_group) {
            struct stat st;
            ASSERT_EQ(0, stat((exe_ + "/" + name).c_str(), &st));
            EXPECT_EQ(0664u, st.st_mode & 07777) << name;
            EXPECT_TRUE(log.contains("Error in tarq_boot_exec(), others may change the image.  Owner " +
                                     std::to_string(geteuid()) + ", mode 0664. Filename: " + exe_ + "/" + name))
                << text;
        }
    }
}

// Many builds that cannot start, each named as long as a manifest line
// allows and sorting ahead of the one that can: however many fail, and
// whatever filled the log before, the log tells the try of the build that
// starts, or why none did, and what was left out.  The failures after the
// first few are counted, and the listing of the names stops after the
// first few too; each try has its one line, its path shown in a bounded
// space, and all else stays within the log's shares.
TEST_F(launcher_boot, a_boot_through_many_failing_builds_is_told)
{
    const int failing = 1000;
    // 200 bytes of U+10FFFF: well-formed, sorted ahead of every build name
    // in ASCII, and each byte escaped in the log.
    std::string part;
    for (int i = 0; i < 50; ++i)
        part += "\xf4\x8f\xbf\xbf";
    const std::string deep = part + "/" + part + "/" + part + "/";
    struct Case {
        const char* what;
        bool flood;
        bool good;
    } cases[] = {
        {"a good build after them, past the ceiling", true, true},
        {"none that starts, past the ceiling", true, false},
        {"a good build after them, without a flood", false, true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exe_ = home_.path() + "/exe" + std::to_string(++number);
        ASSERT_EQ(0, mkdir(exe_.c_str(), 0700));
        std::string directory = exe_;
        for (int level = 0; level < 3; ++level)
            ASSERT_EQ(0, mkdir((directory += "/" + part).c_str(), 0700));
        std::vector<build> builds;
        for (int i = 0; i < failing; ++i)
            builds.push_back({deep + part + std::to_string(1000 + i), broken});
        if (c.good)
            builds.push_back({"good", runnable});
        install(builds);
        remove(record_.c_str());
        remove(bootname_.c_str());

        log_capture log;
        const std::string flood(999, 'w');
        for (int64_t i = 0; c.flood && i < 2 * debug_log_start_ceiling_bytes / 1000; ++i)
            LAUNCHER_LOG(debug_level_errors, "%s\n", flood.c_str());
        boot_result result = boot(0, bootname_);
        EXPECT_EQ(0, result.status);
        EXPECT_EQ(c.good ? "good" : "", result.started);
        std::string text = log.text();
        std::string end = text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
        if (c.good) {
            EXPECT_NE(std::string::npos, text.find("Trying executable '" + exe_ + "/good'.\n")) << end;
        } else {
            EXPECT_NE(std::string::npos,
                      text.find(std::to_string(failing - reports_per_kind_max) +
                                " more reports of the kind \"Boot exec for filename failed\" were not written.\n"
                                "Sorry, no valid executables found - cannot start game.\n"
                                "If this message continues to occur, please notify the game admin.\n"))
                << end;
        }
        size_t tries = 0, try_bytes = 0, last_try = 0;
        for (size_t at = text.find("Trying executable '"); at != std::string::npos;
             at = text.find("Trying executable '", at + 1)) {
            size_t line = text.find('\n', at) + 1 - at;
            EXPECT_LE(line, (size_t)launcher_boot_shown_path_chars + launcher_cut_note_bytes + 32);
            ++tries;
            try_bytes += line;
            last_try = at;
        }
        EXPECT_EQ((size_t)failing + c.good, tries);
        EXPECT_LE((int64_t)(text.size() - try_bytes),
                  debug_log_start_ceiling_bytes + debug_log_kept_reserve_bytes + debug_log_ending_room_bytes);
        // What the tries left out is told after the last of them.
        if (c.flood && !c.good) {
            EXPECT_NE(std::string::npos, text.find("Debug log past its ceiling of ", last_try)) << end;
        }
        if (!c.flood) {
            size_t listed = 0;
            for (size_t at = text.find("Got executable filename '"); at != std::string::npos;
                 at = text.find("Got executable filename '", at + 1))
                ++listed;
            EXPECT_EQ((size_t)reports_per_kind_max, listed);
            EXPECT_NE(std::string::npos,
                      text.find(std::to_string(failing + 1 - reports_per_kind_max) +
                                " more reports of the kind \"Got executable filename\" were not written.\n"));
        }
    }
}

// The updater's own files in the executables directory are no builds,
// whatever the local manifest says: a download left over by a broken run,
// with the newest build's last start failed, is neither made executable nor
// started, nor is the local manifest itself, nor the lock, in any spelling
// a case-blind file system takes for them.
TEST_F(launcher_boot, the_updaters_own_files_are_never_started_or_made_executable)
{
    const std::string own_line = "Entry skipped in file manifest - file name of one of the updater's own files "
                                 "for line: '";
    struct own_case {
        const char* what;
        const char* own_name;  // as the local manifest lists it
        const char* own_file;  // the file it names on disk
        std::string booted;
    } cases[] = {
        {"a download left over", "download.tmp", "download.tmp", "A1"},
        {"the local manifest", "update_manifest.lst", "update_manifest.lst", "A1"},
        {"the lock under a look-alike name", "loc\u212a.tmp", "lock.tmp", "A1"},
        {"the local manifest under a look-alike name", "./update_manife\u017ft.lst", "update_manifest.lst", "A1"},
    };
    for (const own_case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(exe_);
        ASSERT_EQ(0, mkdir(exe_.c_str(), 0700));
        remove(record_.c_str());
        install({{"A1", runnable}, {"A3", runnable}});
        // The own file is a program that would run if asked, listed after
        // the builds; the newest build failed at its last start.
        std::string manifest = read_file(exe_ + "/update_manifest.lst") + "0123456789abcdef         10 " +
                               c.own_name + "\n";
        write_file(exe_ + "/update_manifest.lst", manifest);
        if (std::string(c.own_file) != "update_manifest.lst")
            copy_file(FAKE_CLIENT_PATH, exe_ + "/" + c.own_file);
        ASSERT_EQ(0, chmod((exe_ + "/" + c.own_file).c_str(), 0600));
        write_file(bootname_, "A3\n");

        log_capture log;
        boot_result result = boot(0, bootname_);
        EXPECT_EQ(0, result.status);
        EXPECT_EQ(c.booted, result.started);
        struct stat info;
        ASSERT_EQ(0, stat((exe_ + "/" + c.own_file).c_str(), &info));
        EXPECT_EQ(0600u, info.st_mode & 07777);
        EXPECT_TRUE(log.contains(own_line)) << log.text();
        EXPECT_FALSE(log.contains(std::string("Trying executable '") + exe_ + "/" + c.own_file)) << log.text();
        EXPECT_EQ(read_file(bootname_), c.booted + "\n");
    }
}

// The boot judges the builds and the recorded name as the executables
// directory finds them.  On exFAT (under the exFAT fixture) the names of one
// build in different cases are one build: after its failed start, it is not
// tried again under another spelling; elsewhere case counts, and "a3" is a
// build of its own.  Names that are not well-formed UTF-8 are no builds
// anywhere: exfat-fuse takes an encoded NUL for the end of a name, so local
// lines naming the local manifest and a download left over that way, listed
// above the builds, would be made executable and started there.  A recorded
// name whose bytes astray would join into a character around a zero-width
// space matches no build; the build it would spell still falls back to the
// next.  (One test: each set-up of the fixture keeps the configuration
// directory's path it replaces, which two tests in the one process of the
// exFAT run would show as a leak.)
TEST_F(launcher_boot, on_exfat_builds_are_judged_as_the_directory_finds_them)
{
    const std::string not_utf8_lines = "0123456789abcdef         10 update_manifest.lst\xc0\x80x\n"
                                       "0123456789abcdef         10 download.tmp\xc0\x80x\n";
    struct name_case {
        const char* what;
        std::vector<build> builds;
        const char* recorded;
        std::string booted;          // where case counts
        std::string booted_on_exfat;
    } cases[] = {
        {"a failed build in another case", {{"A1", runnable}, {"a3", runnable}}, "A3", "a3", "A1"},
        {"a recorded name that is not UTF-8", {{"A1", runnable}, {"A\u0301", runnable}}, "A\xcc\u200b\x81",
         "A\u0301", "A\u0301"},
        {"the build it would spell", {{"A1", runnable}, {"A\u0301", runnable}}, "A\u0301", "A1", "A1"},
    };
    const char* exfat = getenv(exfat_directory_variable);
    std::vector<std::string> parents = {home_.path()};
    if (exfat)
        parents.push_back(exfat);
    for (const std::string& parent : parents) {
        for (const name_case& c : cases) {
            SCOPED_TRACE(parent + ": " + c.what);
            temp_dir executables(parent);
            exe_ = executables.path();
            remove(record_.c_str());
            install(c.builds);
            write_file(exe_ + "/update_manifest.lst", read_file(exe_ + "/update_manifest.lst") + not_utf8_lines);
            copy_file(FAKE_CLIENT_PATH, exe_ + "/download.tmp");
            // exFAT keeps no modes: there every file shows the mount's.
            const char* own_files[] = {"download.tmp", "update_manifest.lst"};
            mode_t modes[2];
            for (int i = 0; i < 2; ++i) {
                std::string path = exe_ + "/" + own_files[i];
                struct stat info;
                ASSERT_EQ(0, chmod(path.c_str(), 0600));
                ASSERT_EQ(0, stat(path.c_str(), &info));
                modes[i] = info.st_mode;
            }
            write_file(bootname_, std::string(c.recorded) + "\n");
            log_capture log;
            boot_result result = boot(0, bootname_);
            EXPECT_EQ(parent == home_.path() ? c.booted : c.booted_on_exfat, result.started) << log.text();
            for (int i = 0; i < 2; ++i) {
                struct stat info;
                ASSERT_EQ(0, stat((exe_ + "/" + own_files[i]).c_str(), &info));
                EXPECT_EQ(modes[i], info.st_mode) << own_files[i];
            }
        }
    }
}

TEST(launcher_boot_order, newest_first_beta_only_in_beta_mode)
{
    struct order_case {
        std::vector<const char*> manifest;
        int beta;
        std::vector<std::string> order;
    };
    const order_case cases[] = {
        {{"A1", "A3", "A2-beta"}, 0, {"A3", "A1"}},
        {{"A1", "A3", "A2-beta"}, 1, {"A3", "A2-beta", "A1"}},
        // Bytes, not numbers; upper case sorts below lower case.
        {{"build10", "build9", "Build99"}, 0, {"build9", "build10", "Build99"}},
        // "Beta" is not "beta": only the lower-case word marks a beta build.
        {{"x_Beta", "betamax", "x_beta_2"}, 0, {"x_Beta"}},
        {{"same", "same", "other"}, 0, {"same", "same", "other"}},
        {{"A1", nullptr, "/abs"}, 1, {"abs", "A1"}},
        {{}, 1, {}},
    };
    for (const order_case& c : cases) {
        pvk_file_manifest_entry* list = nullptr;
        pvk_file_manifest_entry** tail = &list;
        for (const char* name : c.manifest) {
            pvk_file_manifest_entry* entry = nullptr;
            if (name)
                parse_manifest_entry("test", (std::string("0123456789abcdef 10 ") + name).c_str(),
                                     manifest_directory(), &entry);
            *tail = entry ? entry : new pvk_file_manifest_entry;
            tail = &(*tail)->next;
        }
        PointerArray<manifest_name const> names;
        sort_executable_names(list, c.beta, names);
        std::vector<std::string> order;
        for (int i = 0; i < names.count; ++i)
            order.push_back(names[i]->c_str());
        EXPECT_EQ(c.order, order);
        delete_manifest_entry_list(list);
    }
}

} // namespace
