#include "tarq_client_debug_log.h"

#include "buffer.h"
#include "tarq_notify.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char opened_prefix[] = "tarq_client_try_open_debug_logfile() opened logfile '";

// The notification filter: level, info bit, exclude mask and the disable flag.
TEST(LibraryCodeNotify, FilterTable)
{
    struct Case {
        int level;
        int bits;
        int mask;
        bool disabled;
        bool logged;
    } cases[] = {
        {3, notify_info, 0, false, true},
        {2, notify_info, 0, false, false},
        {1, notify_error, 0, false, true},
        {0, notify_error, 0, false, false},
        {-1, notify_alloc_fail, 0, false, false},
        {3, notify_info, notify_info, false, false},
        {9, notify_info, notify_info, false, false},
        {3, notify_parse_warning, 0x1ff, false, false},
        {3, 0, 0, false, false},
        {3, notify_error, 0, true, false},
        {1, notify_error | notify_info, notify_info, false, true},
        {1, notify_error | notify_info, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " bits " << c.bits << " mask " << c.mask);
        log_capture capture(c.level);
        set_library_code_notify_exclude_mask(c.mask);
        if (c.disabled)
            disable_library_code_notify();
        library_code_notify("the message", c.bits, module_core);
        enable_library_code_notify();
        set_library_code_notify_exclude_mask(0);
        // At level 3 the opening itself is reported first.
        std::string text = capture.text();
        size_t at = text.find("the message\n");
        EXPECT_EQ(at != std::string::npos, c.logged) << text;
        if (c.logged) {
            EXPECT_EQ(text.substr(at), "the message\n");
        }
    }
}

TEST(LibraryCodeNotify, NullMessageIsWrittenAsNull)
{
    log_capture capture(1);
    library_code_notify(nullptr, notify_error, module_core);
    EXPECT_EQ(capture.text(), "(null)\n");
}

TEST(StringHooks, DupAndFree)
{
    EXPECT_EQ(tarq_string_dup(nullptr), nullptr);
    const char* slot = tarq_string_dup("text");
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot, "text");
    tarq_string_free(&slot);
    EXPECT_EQ(slot, nullptr);
    tarq_string_free(&slot);
    tarq_string_free(nullptr);
    sfree(&slot);
}

TEST(HexdumpData, ShowsPrintableBytesOneCallEach)
{
    const char bytes[] = {65, 9, 10, static_cast<char>(200), 127};
    {
        log_capture capture(2);
        hexdump_data(bytes, 5);
        EXPECT_EQ(capture.text(), "A.\n..");
    }
    {
        log_capture capture(1);
        hexdump_data(bytes, 5);
        EXPECT_EQ(capture.text(), "");
    }
}

TEST(DebugLog, OpensLazilyAppendsAndReportsTheOpening)
{
    temp_dir dir;
    std::string path = dir.file("log.txt");
    write_file(path, "earlier run\n");
    {
        log_capture capture(3); // closes whatever was open
        tarq_client_set_debug_logfile_name(path.c_str());
        EXPECT_EQ(tarq_client_is_debug_logfile_open(), 0);
        tarq_client_debug_log_function("one %d", 1);
        tarq_client_debug_log_function("two\n");
        EXPECT_EQ(tarq_client_is_debug_logfile_open(), 1);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
    }
    EXPECT_EQ(read_file(path), "earlier run\n" + std::string(opened_prefix) + path + "'\none 1two\n");
}

TEST(DebugLog, NewFileHasMode0644LessUmask)
{
    temp_dir dir;
    std::string path = dir.file("fresh.txt");
    mode_t old = umask(022);
    {
        log_capture capture(1);
        tarq_client_set_debug_logfile_name(path.c_str());
        tarq_client_debug_log_function("x");
    }
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(DebugLog, LongMessageIsCutTo10239Characters)
{
    log_capture capture(1);
    std::string text(20000, 'y');
    tarq_client_debug_log_function("%s", text.c_str());
    EXPECT_EQ(capture.text(), std::string(debug_log_message_bytes - 1, 'y'));
}

TEST(DebugLog, FailedOpenDropsMessagesUntilRenamed)
{
    log_capture capture(3);
    tarq_client_set_debug_logfile_name("/nonexistent-dir/log.txt");
    tarq_client_debug_log_function("lost");
    EXPECT_EQ(tarq_client_is_debug_logfile_open(), 0);
    EXPECT_EQ(tarq_client_get_debug_logfile_open_failed(), 1);
    tarq_client_debug_log_function("lost too");
    EXPECT_EQ(tarq_client_try_debug_logfile_open(), 1);

    tarq_client_set_debug_logfile_name(capture.path().c_str());
    EXPECT_EQ(tarq_client_get_debug_logfile_open_failed(), 0);
    tarq_client_debug_log_function("found");
    EXPECT_EQ(capture.text(), std::string(opened_prefix) + capture.path() + "'\nfound");
}

TEST(DebugLog, RenamingAnOpenLogIsRefused)
{
    log_capture capture(1);
    tarq_client_debug_log_function("first\n");
    tarq_client_set_debug_logfile_name("/tmp/elsewhere.txt");
    tarq_client_set_autoopen_debug_logfile_name("elsewhere.txt");
    tarq_client_debug_log_function("second\n");
    EXPECT_EQ(capture.text(),
              "first\n"
              "Error in tarq_client_set_debug_logfile_name(), logfile already open.\n"
              "Error in tarq_client_set_autoopen_debug_logfile_name(), logfile already open.\n"
              "second\n");
    EXPECT_STREQ(tarq_client_get_debug_logfile_name(), capture.path().c_str());
}

TEST(DebugLog, AutoOpenNameLandsUnderTmp)
{
    log_capture capture(1); // leaves the log closed, and restores it afterwards
    std::string base = "tarq_autoopen_" + std::to_string(getpid()) + ".txt";
    tarq_client_set_autoopen_debug_logfile_name(base.c_str());
    EXPECT_STREQ(tarq_client_get_debug_logfile_autoopen_name(), base.c_str());
    tarq_client_debug_log_function("auto");
    std::string path = "/tmp/" + base;
    EXPECT_EQ(std::string(tarq_client_get_debug_logfile_name()), path);
    EXPECT_EQ(read_file(path), "auto");
    tarq_client_debug_logfile_close();
    unlink(path.c_str());
    EXPECT_EQ(tarq_client_get_debug_logfile_autoopen_name(), nullptr);
}

TEST(DebugLog, CloseWhenClosedOnlyReports)
{
    log_capture capture(1);
    tarq_client_debug_log_function("open\n");
    tarq_client_debug_logfile_close();
    // The report reopens nothing: the name went with the close, so the
    // report itself goes to standard output, which this test captures.
    testing::internal::CaptureStdout();
    tarq_client_debug_logfile_close();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Error in tarq_client_debug_logfile_close(), no logfile open.\n");
    tarq_client_debug_logfile_close();
    EXPECT_EQ(capture.text(), "open\n");
}

// Both threads log at once: every message arrives whole, on its own line.
TEST(DebugLog, TwoThreadsLogWholeLines)
{
    log_capture capture(1);
    tarq_client_debug_log_function("start\n");
    const int lines = 2000;
    auto writer = [](char tag) {
        std::string body(300, tag);
        for (int i = 0; i < lines; ++i)
            tarq_client_debug_log_function("%c %d %s\n", tag, i, body.c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    std::istringstream in(capture.text());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "start");
    int count[2] = {0, 0};
    while (std::getline(in, line)) {
        char tag = line[0];
        ASSERT_TRUE(tag == 'a' || tag == 'b') << line;
        std::ostringstream expect;
        expect << tag << ' ' << count[tag - 'a'] << ' ' << std::string(300, tag);
        ASSERT_EQ(line, expect.str());
        ++count[tag - 'a'];
    }
    EXPECT_EQ(count[0], lines);
    EXPECT_EQ(count[1], lines);
    EXPECT_EQ(tarq_client_get_debug_logfile_pointer()->depth.load(), 0);
}

} // namespace
