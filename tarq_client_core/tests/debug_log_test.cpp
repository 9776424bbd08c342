#include "tarq_client_debug_log.h"

#include "buffer.h"
#include "tarq_notify.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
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

struct stat stat_of(const std::string& path)
{
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
}

// The last `count` bytes of a file, without reading the rest.
std::string tail_of(const std::string& path, size_t count)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::streamoff size = in.tellg();
    std::streamoff from = size > (std::streamoff)count ? size - (std::streamoff)count : 0;
    in.seekg(from);
    std::string text((size_t)(size - from), '\0');
    in.read(&text[0], (std::streamsize)text.size());
    return text;
}

// A log file larger than its limit at its first opening is moved aside
// whole, over the copy of the start before, and a new one begins.  Whatever
// fails, the message is written.
TEST(DebugLog, LogPastItsLimitIsMovedAsideWholeAtItsFirstOpening)
{
    enum { grown = 0, moved = 1, not_moved = 2 };
    struct Case {
        const char* name;
        int64_t size;
        const char* aside; // what is in the way at the aside name: "", "file", "link", "directory"
        int outcome;
    } cases[] = {
        { "at the limit", debug_log_max_file_bytes, "", grown },
        { "one byte past it", debug_log_max_file_bytes + 1, "", moved },
        { "past it, over an older copy", debug_log_max_file_bytes + 1, "file", moved },
        { "past it, a link in the aside name's place", debug_log_max_file_bytes + 1, "link", moved },
        { "past it, a directory in the aside name's place", debug_log_max_file_bytes + 1, "directory", not_moved },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        std::string path = dir.file("log.txt");
        std::string aside = path + debug_log_previous_suffix;
        std::string target = dir.file("elsewhere.txt");
        write_file(path, "earlier runs\n");
        ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        write_file(target + ".other", "not a log\n");
        if (std::string(c.aside) == "file")
            write_file(aside, "the start before\n");
        if (std::string(c.aside) == "link") {
            ASSERT_EQ(symlink((target + ".other").c_str(), aside.c_str()), 0);
        }
        if (std::string(c.aside) == "directory") {
            ASSERT_EQ(mkdir(aside.c_str(), 0700), 0);
            write_file(aside + "/x", "");
        }
        ino_t large_file = stat_of(path).st_ino;

        log_capture capture(3);
        tarq_client_set_debug_logfile_name(path.c_str());
        tarq_client_debug_log_function("message\n");
        const std::string opened = std::string(opened_prefix) + path + "'\nmessage\n";
        const std::string size_text = std::to_string(c.size) + " bytes";

        // Nothing reached through a link is touched, whatever happens.
        EXPECT_EQ(read_file(target + ".other"), "not a log\n");
        if (c.outcome == moved) {
            EXPECT_EQ(stat_of(aside).st_ino, large_file);
            EXPECT_EQ(stat_of(aside).st_size, c.size);
            EXPECT_TRUE(S_ISREG(stat_of(path).st_mode));
            if (stat_of(path).st_size < 4096) {
                EXPECT_EQ(read_file(path), "tarq_client_try_open_debug_logfile() - moved logfile '" + path + "' of " +
                                               size_text + " to '" + aside + "' and began a new one.\n" + opened);
            } else {
                ADD_FAILURE() << "no new log was begun";
            }
        } else {
            std::string added = c.outcome == not_moved
                ? "Warning in tarq_client_try_open_debug_logfile(), unable to move logfile '" + path + "' of " +
                      size_text + " to '" + aside + "'; appending to it.\n"
                : "";
            EXPECT_EQ(stat_of(path).st_ino, large_file);
            EXPECT_EQ(stat_of(path).st_size, c.size + (int64_t)(added.size() + opened.size()));
            EXPECT_EQ(tail_of(path, added.size() + opened.size()), added + opened);
            struct stat st;
            EXPECT_EQ(lstat(aside.c_str(), &st) == 0, c.outcome == not_moved);
        }
    }
}

// A link at the log's name (planted to have the log appended to a file of
// the player's, such as ~/.profile) is never written through: the log stays
// unopened, and the file it points at, large or small, is left as it was.
TEST(DebugLog, LinkAtTheLogsNameIsNeverWrittenThrough)
{
    for (int64_t size : {(int64_t)9, debug_log_max_file_bytes + 1}) {
        SCOPED_TRACE(size);
        temp_dir dir;
        std::string path = dir.file("log.txt"), victim = dir.file(".profile");
        const std::string own = "# the player's own\n";
        write_file(victim, own);
        ASSERT_EQ(truncate(victim.c_str(), size), 0);
        ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
        log_capture capture(3);
        tarq_client_set_debug_logfile_name(path.c_str());
        tarq_client_debug_log_function("message\n");
        EXPECT_EQ(tarq_client_is_debug_logfile_open(), 0);
        EXPECT_EQ(tarq_client_get_debug_logfile_open_failed(), 1);
        EXPECT_EQ(stat_of(victim).st_size, size);
        std::string expect = own;
        expect.resize((size_t)size, '\0');
        EXPECT_TRUE(read_file(victim) == expect);
        EXPECT_TRUE(S_ISLNK(stat_of(path).st_mode));
        EXPECT_FALSE(file_exists(path + debug_log_previous_suffix));
    }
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
