#include "tarq_signal_safe_logfile.h"

#include "tarq_client_debug_log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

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
