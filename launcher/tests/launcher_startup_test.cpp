// Start-up pieces: switches, window placement, the status lines.

#include "client_common.h"
#include "launcher_config.h"
#include "launcher_mw.h"
#include "pvk_file_manifest.h"
#include "pvk_file_manifest_entry.h"
#include "tarq_client_config_dir.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A configuration directory of its own under a temporary HOME.  Set up
// once: the library keeps every path it ever chose.
class config_home {
public:
    config_home()
    {
        setenv("HOME", home_.path().c_str(), 1);
        EXPECT_EQ(1, tarq_client_set_up_config_directory(launcher_config_base_name));
    }
    // Beta-test mode off and no launcher.cfg.
    void reset()
    {
        config_set_beta_test_enable(0);
        remove(cfg_path().c_str());
    }
    std::string cfg_path() const { return home_.path() + "/Library/Brennock/launcher.cfg"; }

private:
    temp_dir home_;
};

// The log's own first line, which says where it was opened.
std::string without_open_line(const std::string& text)
{
    if (text.rfind("tarq_client_try_open_debug_logfile()", 0) == 0)
        return text.substr(text.find('\n') + 1);
    return text;
}

struct switch_case {
    std::vector<const char*> args;
    int status;
    int beta_after;
    std::vector<std::string> logged;
};

TEST(launcher_switches, act_in_order_and_end_with_their_status)
{
    const std::string help_tail = "\n"
                                  "Options are:\n"
                                  "  -h   - this help screen\n"
                                  "  -b   - switch to beta test mode\n"
                                  "  -u   - switch out of beta test mode\n"
                                  "  -v   - more verbose debug printing\n"
                                  "\n";
    const std::string help = "Syntax:\n'launcher' [-h] [-b] [-u] [-v]\n" + help_tail;
    auto unknown = [](const std::string& shown) {
        return "Sorry, unknown command line option '" + shown + "'.  Use '-h' for a list.\n";
    };
    const switch_case cases[] = {
        {{"launcher"}, -1, 0, {"Executable name 'launcher'.\n"}},
        {{"launcher", "-h"}, 0, 0, {"Executable name 'launcher'.\n" + help}},
        {{"launcher", "--HELP"}, 0, 0, {help}},
        {{"launcher", "-hx"}, 1, 0, {unknown("-hx")}},
        {{"launcher", "-v"}, -1, 0, {"Setting verbose printing mode.\n"}},
        {{"launcher", "--Beta"}, -1, 1, {"Forcing beta test mode.\n"}},
        {{"launcher", "-b", "-u"}, -1, 0, {"Forcing beta test mode.\n", "Forcing non-beta test mode.\n"}},
        // The switch before the bad argument has already acted.
        {{"launcher", "-b", "bogus", "-h"}, 1, 1,
         {"Forcing beta test mode.\n", "Sorry, unknown command line option 'bogus'.  Use '-h' for a list.\n"}},
        {{"launcher", "-h", "bogus"}, 0, 0, {help}},
        // A switch is the whole argument: with a blank and more after it, or
        // a blank alone, it is no switch at all.
        {{"launcher", "-b x"}, 1, 0, {unknown("-b x")}},
        {{"launcher", "-b\tx"}, 1, 0, {unknown("-b\\x09x")}},
        {{"launcher", "-b "}, 1, 0, {unknown("-b ")}},
        {{"launcher", " -b"}, 1, 0, {unknown(" -b")}},
        {{"launcher", "-b\n"}, 1, 0, {unknown("-b\\x0a")}},
        {{"launcher", "--beta ignored"}, 1, 0, {unknown("--beta ignored")}},
        {{"launcher", "-B\tand more"}, 1, 0, {unknown("-B\\x09and more")}},
        {{"launcher", "-h --uninstall-everything"}, 1, 0, {unknown("-h --uninstall-everything")}},
        {{"launcher", "-H and more words"}, 1, 0, {unknown("-H and more words")}},
        {{"launcher", "-u -b"}, 1, 0, {unknown("-u -b")}},
    };
    config_home home;
    for (const switch_case& c : cases) {
        home.reset();
        log_capture log;
        downloader_verbose_level = 1;
        int status = launcher_process_command_line(static_cast<int>(c.args.size()), c.args.data());
        std::string where = c.args.size() > 1 ? c.args[1] : "(none)";
        EXPECT_EQ(c.status, status) << where;
        EXPECT_EQ(c.beta_after, config_get_beta_test_enable()) << where;
        if (c.beta_after) {
            EXPECT_NE(std::string::npos, read_file(home.cfg_path()).find("<beta_test_enable>1</beta_test_enable>"))
                << where;
        }
        for (const std::string& piece : c.logged)
            EXPECT_TRUE(log.contains(piece)) << where << " lacks " << piece << " in:\n" << log.text();
        EXPECT_EQ(1, downloader_verbose_level);
    }
}

// What ends the launcher at its command line is told whatever filled the
// log before: past its ceiling, and past the room kept for the boot's lines.
TEST(launcher_switches, the_reason_to_end_is_told_past_the_log_ceiling)
{
    const std::string line(999, 'w');
    struct Case {
        std::vector<const char*> args;
        int status;
        std::string logged;
    } cases[] = {
        {{"launcher", "bogus"}, 1, "Sorry, unknown command line option 'bogus'.  Use '-h' for a list.\n"},
        {{"launcher", "-h"}, 0, "Syntax:\n'launcher' [-h] [-b] [-u] [-v]\n\nOptions are:\n"},
    };
    config_home home;
    for (const Case& c : cases) {
        home.reset();
        log_capture log;
        for (int64_t i = 0; i < (debug_log_start_ceiling_bytes + debug_log_kept_reserve_bytes) / 1000 + 1; ++i) {
            LAUNCHER_LOG(debug_level_errors, "%s\n", line.c_str());
            LAUNCHER_LOG_KEPT(debug_level_errors, "%s\n", line.c_str());
        }
        EXPECT_EQ(c.status, launcher_process_command_line(static_cast<int>(c.args.size()), c.args.data()));
        EXPECT_TRUE(log.contains(c.logged)) << c.args[1] << " lacks " << c.logged << " in the log's end:\n"
                                            << log.text().substr(log.text().size() - 2000);
    }
}

// Arguments are logged as the bytes that were typed: a look-alike of a
// switch never reads as the switch, and whatever an argument holds, it is one
// line of the log.  Every other line here would be forged.  An argument too
// long for its line is cut, and says so with its length.
TEST(launcher_switches, arguments_are_logged_as_typed_one_line_each)
{
    auto refused = [](const std::string& shown, const std::string& note = "") {
        return "Executable name 'launcher'.\nSorry, unknown command line option '" + shown + "'" + note +
               ".  Use '-h' for a list.\n";
    };
    struct typed_case {
        std::vector<const char*> args;
        std::string logged;
    };
    const std::string fits(launcher_shown_argument_max_chars, 'a');
    const std::string one_more = fits + "a";
    const std::string forged_tail = fits + "\nForcing beta test mode.";
    const std::string escapes(launcher_shown_argument_max_chars + 1, '\x96');
    std::string escapes_shown;
    while (escapes_shown.size() + debug_log_escaped_byte_chars <= launcher_shown_argument_max_chars)
        escapes_shown += "\\x96";
    const typed_case cases[] = {
        // An invalid byte (an en dash in Windows-1252), an em dash, a soft
        // hyphen, a no-break space: none is a dash or a blank.
        {{"launcher", "\x96" "b"}, refused("\\x96b")},
        {{"launcher", "\xe2\x80\x94" "b"}, refused("\\xe2\\x80\\x94b")},
        {{"launcher", "-b\xc2\xad" "x"}, refused("-b\\xc2\\xadx")},
        {{"launcher", "-V\xc2\xa0"}, refused("-V\\xc2\\xa0")},
        {{"launcher", "-x\n"}, refused("-x\\x0a")},
        {{"launcher", "-x'.  Use '-h' for a list.\nForcing beta test mode."},
         refused("-x'.  Use '-h' for a list.\\x0aForcing beta test mode.")},
        {{"launcher", "\r\t\x1b[2J\x7f"}, refused("\\x0d\\x09\\x1b[2J\\x7f")},
        // A typed escape is not the byte it spells.
        {{"launcher", "\\x96b"}, refused("\\x5cx96b")},
        {{"launcher", "\"'quoted'\" ~"}, refused("\"'quoted'\" ~")},
        {{"la\nuncher", "-v"}, "Executable name 'la\\x0auncher'.\nSetting verbose printing mode.\n"},
        // Cut where its place ends, never inside an escape; the note after
        // the quote tells a cut argument from one that ends there.
        {{"launcher", fits.c_str()}, refused(fits)},
        {{"launcher", one_more.c_str()}, refused(fits, " (cut, 6000 bytes long)")},
        {{"launcher", forged_tail.c_str()}, refused(fits, " (cut, 6023 bytes long)")},
        {{"launcher", escapes.c_str()}, refused(escapes_shown, " (cut, 6000 bytes long)")},
        {{one_more.c_str(), "-h"},
         "Executable name '" + fits + "' (cut, 6000 bytes long).\nSyntax:\n'" + fits +
             "' (cut, 6000 bytes long) [-h] [-b] [-u] [-v]\n\nOptions are:\n  -h   - this help screen\n"
             "  -b   - switch to beta test mode\n  -u   - switch out of beta test mode\n"
             "  -v   - more verbose debug printing\n\n"},
    };
    config_home home;
    for (const typed_case& c : cases) {
        SCOPED_TRACE(c.logged.substr(0, 120));
        home.reset();
        log_capture log;
        int status = launcher_process_command_line(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(c.logged, without_open_line(log.text()));
        EXPECT_EQ(c.logged.find("Sorry") != std::string::npos ? 1 : c.logged.find("Syntax") != std::string::npos ? 0 : -1,
                  status);
        EXPECT_EQ(0, config_get_beta_test_enable());
    }
}

// Text from outside never begins a line of the log.  Each road here once
// wrote "Forcing beta test mode." at the start of a line, as the launcher
// writes it for "-b": twice through a HOME that holds line feeds (the log's
// opening and the configuration's load), once through a refused manifest
// line, once through a local manifest line the reader had to cut, once as
// the program name of the help.
TEST(launcher_log, outside_text_never_begins_a_line)
{
    const std::string forged = "Forcing beta test mode.";
    temp_dir parent;
    const std::string home = parent.file("h\n" + forged + "\nx");
    ASSERT_EQ(0, mkdir(home.c_str(), 0700));
    struct road {
        const char* what;
        std::function<std::string()> log_text;
    };
    const road roads[] = {
        {"a HOME with line feeds",
         [&] {
             // As start-up sets up the directory, opens the log in it and
             // loads launcher.cfg.  (Silent during the set-up: another test
             // of this process may have set one up, which is reported.)
             log_capture capture(0);
             setenv("HOME", home.c_str(), 1);
             EXPECT_EQ(1, tarq_client_set_up_config_directory(launcher_config_base_name));
             std::string config = tarq_client_get_config_directory_path();
             EXPECT_EQ(home, config.substr(0, home.size()));
             std::string log = config + launcher_log_file_suffix;
             tarq_client_set_debug_logfile_name(log.c_str());
             tarq_client_debug_log_level = debug_level_verbose;
             LAUNCHER_LOG(debug_level_verbose, "--------------------------- LAUNCHER START --------------------------\n");
             load_system_config();
             return read_file(log);
         }},
        {"a refused line of the server's manifest",
         [&] {
             log_capture capture;
             pvk_file_manifest_entry* entry = nullptr;
             manifest_directory directory;
             EXPECT_EQ(manifest_line_refused,
                       parse_manifest_entry("downloaded data", forged.c_str(), directory, &entry));
             return capture.text();
         }},
        {"a local manifest line longer than the reader's line",
         [&] {
             log_capture capture;
             temp_dir dir;
             write_file(dir.file("update_manifest.lst"), forged + std::string(1100, ' ') + "x\n");
             pvk_file_manifest manifest;
             manifest.load_file(dir.file("update_manifest.lst").c_str(), manifest_directory());
             return capture.text();
         }},
        {"the program name in the help",
         [&] {
             log_capture capture;
             const char* args[] = {forged.c_str(), "-h"};
             EXPECT_EQ(0, launcher_process_command_line(2, args));
             return capture.text();
         }},
    };
    for (const road& r : roads) {
        SCOPED_TRACE(r.what);
        std::string text = r.log_text();
        EXPECT_NE(std::string::npos, text.find(forged)) << "the road no longer logs the text at all:\n" << text;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            EXPECT_NE(0u, line.rfind(forged, 0)) << "a forged line:\n" << text;
    }
}

TEST(launcher_window_position, centres_in_the_work_area_with_fallbacks)
{
    struct placement {
        wxRect area;
        wxPoint place;
        int stored_width, stored_height;
        const char* logged;
    };
    const placement cases[] = {
        {{0, 0, 1280, 800}, {400, 250}, 1280, 800, "OnInit(), got screen/display size of 1280, 800.\n"},
        // Under a panel at the top (icewm's taskbar) and one at the left.
        {{0, 26, 1280, 774}, {400, 263}, 1280, 774, "OnInit(), got screen/display size of 1280, 774.\n"},
        {{48, 0, 1232, 1024}, {424, 362}, 1232, 1024, "OnInit(), got screen/display size of 1232, 1024.\n"},
        // The second of two displays side by side.
        {{1280, 0, 1920, 1080}, {2000, 390}, 1920, 1080, "OnInit(), got screen/display size of 1920, 1080.\n"},
        {{0, 0, 0, 0}, {80, 90}, 640, 480,
         "Error in OnInit(), got bogus screen/display xsize of 0.  Setting to 640.\n"
         "Error in OnInit(), got bogus screen/display ysize of 0.  Setting to 480.\n"
         "OnInit(), got screen/display size of 640, 480.\n"},
        {{0, 30, -3, 1000}, {80, 380}, 640, 1000,
         "Error in OnInit(), got bogus screen/display xsize of -3.  Setting to 640.\n"
         "OnInit(), got screen/display size of 640, 1000.\n"},
        // Smaller than the window along a side: the area's origin there.
        {{0, 0, 400, 600}, {0, 150}, 400, 600, "OnInit(), got screen/display size of 400, 600.\n"},
        {{0, 0, 478, 298}, {0, 0}, 478, 298, "OnInit(), got screen/display size of 478, 298.\n"},
        {{10, 26, 301, 299}, {10, 26}, 301, 299, "OnInit(), got screen/display size of 301, 299.\n"},
        // Exactly the window, and one pixel more: the half truncates.
        {{0, 26, 480, 300}, {0, 26}, 480, 300, "OnInit(), got screen/display size of 480, 300.\n"},
        {{0, 26, 481, 303}, {0, 27}, 481, 303, "OnInit(), got screen/display size of 481, 303.\n"},
    };
    for (const placement& c : cases) {
        SCOPED_TRACE(c.logged);
        log_capture log;
        const wxPoint place = launcher_window_position(c.area);
        EXPECT_EQ(c.place.x, place.x);
        EXPECT_EQ(c.place.y, place.y);
        EXPECT_EQ(c.stored_width, global_display_xsize);
        EXPECT_EQ(c.stored_height, global_display_ysize);
        EXPECT_EQ(c.logged, without_open_line(log.text()));
    }
}

TEST(launcher_window_position, logs_the_size_only_at_diagnostic_level)
{
    log_capture log(debug_level_errors);
    launcher_window_position(wxRect(0, 0, 1024, 768));
    launcher_window_position(wxRect(0, 0, 0, 768));
    EXPECT_EQ("Error in OnInit(), got bogus screen/display xsize of 0.  Setting to 640.\n",
              without_open_line(log.text()));
}

TEST(launcher_status_lines, every_mode)
{
    struct lines_case {
        int keyboard_mode;
        int beta;
        double percent;
        bool thread_started;
        const char* line1;
        const char* line2;
        const char* line3;
    };
    const char* dir = "/home/p/Library/Brennock";
    const lines_case cases[] = {
        {0, 0, 0.0, false, "", "(press 'escape' for options)", ""},
        {0, 0, 0.0, true, "", "(press 'escape' for options)", "Checking for updates..."},
        {0, 0, 42.04, true, "", "(press 'escape' for options)", "Downloading - 42.0%"},
        {0, 0, 0.05, false, "", "(press 'escape' for options)", "Downloading - 0.1%"},
        {0, 0, 100.0, true, "", "(press 'escape' for options)", "Downloading - 100.0%"},
        {0, 0, -1.0, true, "", "(press 'escape' for options)", "Checking for updates..."},
        {0, 1, 12.5, true, "Config Dir: /home/p/Library/Brennock", "(beta test mode - press 'escape' for options)",
         "Downloading - 12.5%"},
        {1, 0, 55.0, true, "", "Launcher Version: 1.096-mac-rc4",
         "Press 'escape' to continue, 'b' to enter BETA TEST mode."},
        {1, 1, 0.0, false, "Config Dir: /home/p/Library/Brennock",
         "Launcher Version: 1.096-mac-rc4 - beta test mode enabled",
         "Press 'escape' to continue, 'b' to leave BETA TEST mode."},
    };
    for (const lines_case& c : cases) {
        Buffer lines[3];
        lines[2].print("stale");
        launcher_status_lines(c.keyboard_mode, c.beta, dir, c.percent, c.thread_started, lines);
        EXPECT_STREQ(c.line1, lines[0].data);
        EXPECT_STREQ(c.line2, lines[1].data);
        EXPECT_STREQ(c.line3, lines[2].data);
    }
    Buffer lines[3];
    launcher_status_lines(0, 1, nullptr, 0.0, false, lines);
    EXPECT_STREQ("Config Dir: (null)", lines[0].data);
}

} // namespace
