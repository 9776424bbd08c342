#include "tarq_client_debug_log.h"

#include "buffer.h"
#include "tarq_notify.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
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

// What a message quotes is shown, byte for byte; only the format's own text
// is written as it is, so only the program can end a line of the log.
TEST(DebugLog, ConversionsAreShownAsOutsideText)
{
    struct Case {
        const char* what;
        std::function<void()> log;
        std::string logged;
    };
    const std::string forged = "x\nForcing beta test mode.\n";
    const Case cases[] = {
        {"a line feed and a carriage return in %s", [&] { tarq_client_debug_log_function("'%s'\n", forged.c_str()); },
         "'x\\x0aForcing beta test mode.\\x0a'\n"},
        {"control bytes, DEL, the backslash and bytes from 128 up",
         [] { tarq_client_debug_log_function("%s|\n", "\r\t\x1b[2J\x7f\\x41\xe2\x80\x94\xff"); },
         "\\x0d\\x09\\x1b[2J\\x7f\\x5cx41\\xe2\\x80\\x94\\xff|\n"},
        {"printable ASCII as it is", [] { tarq_client_debug_log_function("<%s>\n", " !\"'~azAZ09{}%"); },
         "< !\"'~azAZ09{}%>\n"},
        {"%c, a NUL among them", [] { tarq_client_debug_log_function("%c%c%c.\n", 'a', '\n', 0); },
         "a\\x0a\\x00.\n"},
        {"a precision counts bytes, not what they show as",
         [] { tarq_client_debug_log_function("%.3s|%.*s\n", "\n\n\nxyz", 2, "a\tb"); },
         "\\x0a\\x0a\\x0a|a\\x09\n"},
        {"widths pad with blanks, by bytes",
         [] { tarq_client_debug_log_function("[%5s][%-4s][%*s][%-*c]\n", "a\n", "b", 3, "c", 2, 'd'); },
         "[   a\\x0a][b   ][  c][d ]\n"},
        {"numbers as printf makes them",
         [] {
             tarq_client_debug_log_function("%d %5.1f%% %lld %zu %x %ld %u %03d %-3d| %+d %hhd %.2e\n", -7, 42.04,
                                            -9000000000LL, (size_t)12, 255u, -1L, 4000000000u, 5, 6, 7, 300, 1234.5);
         },
         "-7  42.0% -9000000000 12 ff -1 4000000000 005 6  | +7 44 1.23e+03\n"},
        {"%% and text around it", [] { tarq_client_debug_log_function("100%% of %d\n", 3); }, "100% of 3\n"},
        {"a notification: its line feeds shown, a last one ends its line in a blank one",
         [&] {
             library_code_notify(("Warning: " + forged).c_str(), notify_error, module_core);
             library_code_notify("last line feed\n", notify_error, module_core);
         },
         "Warning: x\\x0aForcing beta test mode.\n\nlast line feed\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_capture capture(1);
        c.log();
        EXPECT_EQ(capture.text(), c.logged);
    }
}

// A message cut to the message size is never cut inside an escape.
TEST(DebugLog, LongShownMessageIsCutBetweenEscapes)
{
    log_capture capture(1);
    std::string text(debug_log_message_bytes, '\n');
    tarq_client_debug_log_function("ab%s", text.c_str());
    std::string shown;
    while (2 + shown.size() + debug_log_escaped_byte_chars < (size_t)debug_log_message_bytes)
        shown += "\\x0a";
    EXPECT_EQ(capture.text(), "ab" + shown);
    EXPECT_EQ(tarq_client_debug_log_shown_bytes(text.c_str(), 9), 2);
    EXPECT_EQ(tarq_client_debug_log_shown_bytes("abc\n", 3), 3);
    EXPECT_EQ(tarq_client_debug_log_shown_bytes("abc\n", 7), 4);
    EXPECT_EQ(tarq_client_debug_log_shown_bytes(nullptr, 7), 0);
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

// The dumped bytes are outside text like any other: even a line feed is
// shown, never written as one.
TEST(HexdumpData, ShowsPrintableBytesOneCallEach)
{
    const char bytes[] = {65, 9, 10, static_cast<char>(200), 127};
    {
        log_capture capture(2);
        hexdump_data(bytes, 5);
        EXPECT_EQ(capture.text(), "A.\\x0a..");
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

// A message is cut to 10239 characters; one whose format ends its line
// still ends it, so the next message never runs on in the same line.
TEST(DebugLog, LongMessageIsCutTo10239CharactersKeepingItsLineEnd)
{
    const std::string text(20000, 'y');
    const std::string most(debug_log_message_bytes - 1, 'y');
    struct Case {
        const char* format;
        std::string logged;
    } cases[] = {
        {"%s", most},
        {"%s\n", most.substr(1) + "\n"},
        {"%s|\n", most.substr(1) + "\n"},
        {"%.10237s\n", most.substr(2) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        log_capture capture(1);
        tarq_client_debug_log_function(c.format, text.c_str());
        tarq_client_debug_log_function("next\n");
        EXPECT_EQ(capture.text(), c.logged + "next\n");
    }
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

// One start writes ordinary messages up to its ceiling; past it each is left
// out whole and counted, while the lines that tell which build is booted
// still go in, each after a line with the count so far, up to the reserve,
// and those that tell why the launcher ends after it.
TEST(DebugLog, CeilingLeavesOutAllButTheBootAndEndingLines)
{
    log_capture capture(1);
    const std::string body(999, 'w');
    const std::string line = body + "\n";
    const int64_t fit = debug_log_start_ceiling_bytes / (int64_t)line.size();
    for (int64_t i = 0; i < 2 * fit; ++i)
        tarq_client_debug_log_function("%s\n", body.c_str());
    tarq_client_debug_log_kept("Trying executable '%s'.\n", "/e/new");
    tarq_client_debug_log_function("ordinary again\n");
    tarq_client_debug_log_kept("Boot exec for filename '%s' failed.\n", "/e/new");
    tarq_client_debug_log_kept("Trying executable '%s'.\n", "/e/old");
    auto count_line = [](int64_t messages, int64_t bytes) {
        return "Debug log past its ceiling of " + std::to_string(debug_log_start_ceiling_bytes) +
               " bytes for one start; left out so far: messages " + std::to_string(messages) + ", bytes " +
               std::to_string(bytes) + ".\n";
    };
    std::string text = capture.text();
    ASSERT_GE(text.size(), (size_t)(fit * line.size()));
    EXPECT_EQ(text.substr(0, line.size()), line);
    EXPECT_EQ(text.substr(fit * line.size()), count_line(fit, fit * line.size()) + "Trying executable '/e/new'.\n" +
                                                  count_line(fit + 1, fit * line.size() + 15) +
                                                  "Boot exec for filename '/e/new' failed.\n"
                                                  "Trying executable '/e/old'.\n");

    // The reserve has an end too, after which only the lines that tell why
    // the process ends still go in, in a room of their own.
    for (int64_t i = 0; i < 2 * debug_log_kept_reserve_bytes / (int64_t)line.size(); ++i)
        tarq_client_debug_log_kept("%s\n", body.c_str());
    int64_t size = (int64_t)capture.text().size();
    EXPECT_LE(size, debug_log_start_ceiling_bytes + debug_log_kept_reserve_bytes);
    EXPECT_GT(size, debug_log_start_ceiling_bytes + debug_log_kept_reserve_bytes - (int64_t)line.size());
    tarq_client_debug_log_ending("Sorry, no valid executables found - cannot start game.\n");
    text = capture.text();
    const std::string last = "Sorry, no valid executables found - cannot start game.\n";
    ASSERT_GT(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    for (int64_t i = 0; i < 2 * debug_log_ending_room_bytes / (int64_t)line.size(); ++i)
        tarq_client_debug_log_ending("%s\n", body.c_str());
    EXPECT_LE((int64_t)capture.text().size(),
              debug_log_start_ceiling_bytes + debug_log_kept_reserve_bytes + debug_log_ending_room_bytes);
}

// Each start has a ceiling of its own: a log closed and opened again (as at
// the next start) begins with nothing written.
TEST(DebugLog, CeilingIsCountedFromTheOpening)
{
    const std::string body(1023, 'w');
    for (int start = 0; start < 2; ++start) {
        log_capture capture(1);
        for (int64_t i = 0; i < debug_log_start_ceiling_bytes / (int64_t)(body.size() + 1); ++i)
            tarq_client_debug_log_function("%s\n", body.c_str());
        EXPECT_EQ((int64_t)capture.text().size(), debug_log_start_ceiling_bytes) << "start " << start;
    }
}

// Both threads log at once: every message arrives whole, on its own line.
TEST(DebugLog, TwoThreadsLogWholeLines)
{
    log_capture capture(1);
    tarq_client_debug_log_function("start\n");
    const int lines = 2000;
    const int body_chars = 100;
    // All of it within what one start may write.
    static_assert(2 * lines * (body_chars + 8) < debug_log_start_ceiling_bytes, "the lines pass the ceiling");
    auto writer = [](char tag) {
        std::string body(body_chars, tag);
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
        expect << tag << ' ' << count[tag - 'a'] << ' ' << std::string(body_chars, tag);
        ASSERT_EQ(line, expect.str());
        ++count[tag - 'a'];
    }
    EXPECT_EQ(count[0], lines);
    EXPECT_EQ(count[1], lines);
    EXPECT_EQ(tarq_client_get_debug_logfile_pointer()->depth.load(), 0);
}

} // namespace
