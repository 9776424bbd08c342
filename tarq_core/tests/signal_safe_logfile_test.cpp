#include "tarq_signal_safe_logfile.h"

#include "tarq_client_debug_log.h"
#include "tarq_fork_exec_utils.h"
#include "tarq_system.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

TEST(SignalSafeLogfile, DecimalPrinting)
{
    struct Case {
        int value;
        const char* text;
        int result;
    } cases[] = {
        {0, "0", 1}, {7, "7", 1}, {-7, "-7", 2}, {1234, "1234", 4},
        {INT_MIN, "-2147483648", 11}, {INT_MAX, "2147483647", 10}, {-10, "-10", 3},
    };
    for (const Case& c : cases) {
        char buffer[12];
        EXPECT_EQ(signal_safe_print_decimal_integer(buffer, c.value), c.result) << c.value;
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST(SignalSafeLogfile, AppendsAndNeverTruncates)
{
    temp_dir dir;
    std::string path = dir.file("log.txt");
    write_file(path, "old\n");
    tarq_signal_safe_logfile log;
    ASSERT_EQ(log.open(path.c_str()), 1);
    EXPECT_EQ(log.write("new "), 1);
    EXPECT_EQ(log.write(nullptr), 1);
    EXPECT_EQ(log.write_integer(-42), 1);
    log.close();
    EXPECT_EQ(log.fd, -1);
    EXPECT_EQ(read_file(path), "old\nnew (null)-42");
}

TEST(SignalSafeLogfile, OpenFailsInMissingDirectory)
{
    tarq_signal_safe_logfile log;
    EXPECT_EQ(log.open("/nonexistent-dir/log.txt"), 0);
    EXPECT_EQ(log.fd, -1);
}

// A run of failed writes is reported once; a success in between re-arms it.
TEST(SignalSafeLogfile, WriteFailureReportedOncePerRun)
{
    log_capture capture(1);
    tarq_signal_safe_logfile broken; // never opened: every write fails
    const std::string report = "Error in tarq_signal_safe_logfile::write(), write failed.\n";
    EXPECT_EQ(broken.write("a"), 0);
    EXPECT_EQ(broken.write("b"), 0);
    EXPECT_EQ(broken.write_failed.load(), 1);
    std::string after_run = capture.text();
    EXPECT_EQ(after_run, report);

    temp_dir dir;
    std::string path = dir.file("ok.txt");
    ASSERT_EQ(broken.open(path.c_str()), 1);
    EXPECT_EQ(broken.write("fine"), 1);
    EXPECT_EQ(broken.write_failed.load(), 0);
    broken.close();
    EXPECT_EQ(broken.write("c"), 0);
    EXPECT_EQ(capture.text(), report + report);
    EXPECT_EQ(broken.depth.load(), 0);
}

TEST(SignalSafeLogfile, RecursionLimiterRefusesDeepWrites)
{
    log_capture capture(1);
    temp_dir dir;
    tarq_signal_safe_logfile log;
    ASSERT_EQ(log.open(dir.file("deep.txt").c_str()), 1);
    log.depth = tarq_signal_safe_logfile::max_write_depth;
    EXPECT_EQ(log.write("refused"), 0);
    EXPECT_EQ(log.depth.load(), tarq_signal_safe_logfile::max_write_depth);
    log.depth = tarq_signal_safe_logfile::max_write_depth + 1;
    EXPECT_EQ(log.write("refused silently"), 0);
    log.depth = 0;
    EXPECT_EQ(read_file(dir.file("deep.txt")), "");
    EXPECT_EQ(capture.text(), "Error in tarq_signal_safe_logfile::write(), recursion limiter triggered.\n");
}

namespace {

// The count line, for a log whose ceiling is 100 bytes.
std::string left_out_line(int messages, int bytes)
{
    return "Debug log past its ceiling of 100 bytes for one start; left out so far: messages " +
           std::to_string(messages) + ", bytes " + std::to_string(bytes) + ".\n";
}

} // namespace

// Each kind of text stops at its own limit: ordinary ones at the ceiling,
// kept ones after the reserve, ending ones after the ending room, which no
// run of kept ones can take.  The count of what was left out goes before
// the next kept or ending text, and out at the end of the opening.
TEST(SignalSafeLogfile, EachKindStopsAtItsOwnLimitAndTheCountIsToldAtTheEnd)
{
    const std::string ten = "123456789\n";
    const std::string count1 = left_out_line(1, 10);
    struct write_ {
        logfile_text kind;
        std::string text;
    };
    struct Case {
        const char* what;
        std::vector<write_> writes;
        std::string logged; // after the close
    } cases[] = {
        {"ordinary up to the ceiling, then nothing ordinary",
         {{logfile_text_ordinary, std::string(90, 'o') + "\n"}, {logfile_text_ordinary, ten},
          {logfile_text_ordinary, "x\n"}},
         std::string(90, 'o') + "\n" + left_out_line(2, 12)},
        {"a kept text past the ceiling, after the count",
         {{logfile_text_ordinary, std::string(95, 'o') + "\n"}, {logfile_text_ordinary, ten},
          {logfile_text_kept, "kept\n"}, {logfile_text_ordinary, "x\n"}},
         std::string(95, 'o') + "\n" + count1 + "kept\n" + left_out_line(2, 12)},
        {"kept texts use up the reserve; an ending one still goes in, after the count",
         {{logfile_text_kept, std::string(199, 'k') + "\n"}, {logfile_text_kept, std::string(49, 'k') + "\n"},
          {logfile_text_kept, ten}, {logfile_text_ending, "ending\n"}},
         std::string(199, 'k') + "\n" + std::string(49, 'k') + "\n" + count1 + "ending\n"},
        {"the count begins a line of its own after a text left open (progress dots)",
         {{logfile_text_ordinary, std::string(95, 'o') + "\n"}, {logfile_text_ordinary, "..."},
          {logfile_text_ordinary, ten}, {logfile_text_kept, "kept\n"}},
         std::string(95, 'o') + "\n...\n" + count1 + "kept\n"},
        {"the ending room has its end too",
         {{logfile_text_ending, std::string(399, 'e') + "\n"}, {logfile_text_ending, "x\n"}},
         std::string(399, 'e') + "\n"},
        // However many there are, the kept texts around them keep their room.
        {"unshared texts go in whatever is full, take no room and bring no count",
         {{logfile_text_ordinary, std::string(99, 'o') + "\n"}, {logfile_text_ordinary, ten},
          {logfile_text_unshared, std::string(300, 'u') + "\n"}, {logfile_text_kept, std::string(49, 'k') + "\n"},
          {logfile_text_unshared, "u\n"}},
         std::string(99, 'o') + "\n" + std::string(300, 'u') + "\n" + count1 + std::string(49, 'k') + "\nu\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        tarq_signal_safe_logfile log(100, 150, 150);
        ASSERT_EQ(log.open(dir.file("log.txt").c_str()), 1);
        for (const write_& w : c.writes)
            log.write(w.text.c_str(), w.kind);
        log.close();
        EXPECT_EQ(read_file(dir.file("log.txt")), c.logged);
    }
}

// The process's one road out skips every destructor: the count of what was
// left out is told there all the same, and only by the log that left
// something out.
TEST(SignalSafeLogfile, TheCountIsToldOnTheWayOut)
{
    temp_dir dir;
    const std::string path = dir.file("log.txt");
    EXPECT_EXIT(
        {
            static tarq_signal_safe_logfile log(100, 150, 150);
            static tarq_signal_safe_logfile unbounded;
            unbounded.open(dir.file("other.txt").c_str());
            log.open(path.c_str());
            log.write((std::string(99, 'o') + "\n").c_str());
            log.write("left out\n");
            tarq_exit_process(3);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(read_file(path), std::string(99, 'o') + "\n" + left_out_line(1, 9));
    EXPECT_EQ(read_file(dir.file("other.txt")), "");
}

static void boot(const std::string& path)
{
    char name[] = "build";
    char* argv[] = {name, nullptr};
    tarq_boot_exec(path.c_str(), argv);
}

// A boot that works is a way out too: the log tells its count before the
// build replaces the process.  Only before the first exec that has one to
// tell, and taking no room: a run of failing tries, each leaving out its
// reports, would otherwise fill the room of the lines that end the run.
TEST(SignalSafeLogfile, TheCountIsToldBeforeABootReplacesTheProcess)
{
    temp_dir dir;
    const std::string path = dir.file("log.txt");
    const std::string build = dir.file("build"), broken = dir.file("broken");
    write_file(build, "#!/bin/sh\nexit 4\n");
    write_file(broken, "not a program\n");
    EXPECT_EXIT(
        {
            static tarq_signal_safe_logfile log(100, 150, 0);
            log.open(path.c_str());
            boot(broken);
            log.write((std::string(99, 'o') + "\n").c_str());
            log.write((std::string(149, 'k') + "\n").c_str(), logfile_text_kept);
            log.write("left out\n");
            for (int i = 0; i < 3; ++i) {
                boot(broken);
                log.write("left out too\n");
            }
            boot(build);
            _exit(1);
        },
        ::testing::ExitedWithCode(4), "");
    EXPECT_EQ(read_file(path), std::string(99, 'o') + "\n" + std::string(149, 'k') + "\n" + left_out_line(1, 9));
}
