// The launcher: start-up, the splash window, the timer and keys, the updater
// thread and the boot of a client build.

#include "launcher_mw.h"

#include "client_common.h"
#include "launcher_config.h"
#include "launcher_download.h"
#include "launcher_splash.h"
#include "pvk_file_manifest.h"
#include "manifest_file_name.h"
#include "pvk_file_manifest_entry.h"
#include "sortedheap.h"
#include "tarq_bitmap.h"
#include "tarq_bounded_reports.h"
#include "tarq_client_config_dir.h"
#include "tarq_core.h"
#include "tarq_file_readers.h"
#include "tarq_fork_exec_utils.h"
#include "tarq_gui_app.h"
#include "tarq_progress_bar.h"
#include "tarq_string.h"
#include "tarq_system.h"
#include "tarq_thread.h"
#include "tarq_file_updater.h"

#include <wx/display.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

Buffer global_lock_filename;
Buffer manifest_file_name;
Buffer executable_dest_dir;
Buffer crash_detect_filename;
Buffer download_tmp_filename;
PointerArray<manifest_name const> executable_name_list;
manifest_directory executable_directory;
pvk_file_manifest local_file_manifest_list;
std::atomic<int> global_lock_fd{-1};
std::atomic<int> downloader_finished{0};
bool download_thread_started = false;
int downloader_verbose_level = 0;
int global_display_xsize = 0;
int global_display_ysize = 0;

tarq_bitmap* splash_screen_bitmap = nullptr;
int mw_constructor_finished = 0;

// The crash-detect file's first line: 1023 characters and the NUL.
constexpr int crash_detect_line_size = 1024;

// The executables directory as the boot judged and opened it: the builds in
// executable_name_list are found beneath it.
static tarq_private_directory executable_files;

// ---------------------------------------------------------------- frame

wxBEGIN_EVENT_TABLE(launcher_frame, tarq_frame)
    EVT_CLOSE(launcher_frame::close_handler)
wxEND_EVENT_TABLE()

launcher_frame::launcher_frame(const wxString& title, const wxPoint& pos, const wxSize& size)
    : tarq_frame(nullptr, -1, title, pos, size, wxFRAME_TOOL_WINDOW | wxWANTS_CHARS | wxCLIP_CHILDREN),
      panel(this, -1, title, pos, size, wxBORDER_NONE)
{
}

launcher_frame::~launcher_frame() = default;

void launcher_frame::close_handler(wxCloseEvent& event)
{
    bool run_going = download_thread_started && !downloader_finished;
    if (!run_going) {
        event.Skip();
        return;
    }
    if (event.CanVeto()) {
        LAUNCHER_LOG(debug_level_diagnostics, "launcher_frame - update in progress, window stays open.\n");
        event.Veto();
        return;
    }
    // A close that cannot be refused ends the process as Q does, before the
    // panel that the updater thread reports to is destroyed.
    tarq_exit_process(0);
}

// ---------------------------------------------------------------- panel

wxBEGIN_EVENT_TABLE(launcher_mw, tarq_embedded_window)
    EVT_TIMER(launcher_progress_event_id, launcher_mw::progress_update_handler)
    EVT_TIMER(launcher_timer_id, launcher_mw::OnTimer)
    EVT_KEY_DOWN(launcher_mw::KeyDownEvent)
wxEND_EVENT_TABLE()

launcher_mw::launcher_mw(wxWindow* parent, int id, const wxString& name, const wxPoint& pos, const wxSize& size,
                         long style)
    : tarq_embedded_window(parent, id, name, pos, size, style),
      keyboard_mode(0),
      timer(this, launcher_timer_id),
      elapsed_ms(0),
      label1(this, -1, name, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE, wxStaticTextNameStr),
      label2(this, -1, name, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE, wxStaticTextNameStr),
      label3(this, -1, name, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE, wxStaticTextNameStr),
      progress_bar(nullptr),
      progress_event_source(this, launcher_progress_event_id)
{
    SetBackgroundColour(*wxBLACK);

    progress_bar = new tarq_progress_bar(this, -1, "Downloader progress bar");
    progress_bar->set_bg_color(32, 32, 32);
    progress_bar->set_fg_color(128, 128, 128);
    progress_bar->SetSize(launcher_bar_x, launcher_bar_y, launcher_bar_width, launcher_bar_height);
    progress_bar->Show(true);

    wxStaticText* labels[3] = {&label1, &label2, &label3};
    for (int i = 0; i < 3; ++i) {
        labels[i]->Move(launcher_label_x, launcher_label_y[i]);
        labels[i]->SetSize(launcher_label_width, launcher_label_height);
    }

    keyboard_mode = 0;
    mw_constructor_finished = 1;
    elapsed_ms = 0;
    timer.Start(launcher_tick_ms, wxTIMER_CONTINUOUS);

    SetFocus();
}

launcher_mw::~launcher_mw() = default;

void launcher_mw::resize(int /*changed*/)
{
    repaint();
}

void launcher_mw::repaint_dc(tarq_bitmap& buffer)
{
    if (splash_screen_bitmap)
        buffer.DrawBitmapUseAlpha(*splash_screen_bitmap, 0, 0);
}

void launcher_mw::update_download_progress_bar(double percent)
{
    progress_bar->set_progress_percent_nodisplay(percent);
    // QueueEvent takes the event over and is safe from any thread.
    QueueEvent(new wxTimerEvent(progress_event_source));
}

void launcher_mw::progress_update_handler(wxTimerEvent& /*event*/)
{
    progress_bar->display();
    display_keyboard_handler_message();
}

void launcher_status_lines(int keyboard_mode, int beta, const char* config_dir, double percent,
                           bool thread_started, Buffer lines[3])
{
    for (int i = 0; i < 3; ++i)
        lines[i].clear();
    if (beta) {
        lines[0].print("Config Dir: ");
        lines[0].print(config_dir);
    }
    if (!keyboard_mode) {
        lines[1].print(beta ? "(beta test mode - press 'escape' for options)" : "(press 'escape' for options)");
        if (percent > 0.0) {
            char text[64];
            snprintf(text, sizeof text, "Downloading - %.1f%%", percent);
            lines[2].print(text);
        } else if (thread_started) {
            lines[2].print("Checking for updates...");
        }
    } else {
        lines[1].print("Launcher Version: ");
        lines[1].print(launcher_version_text);
        if (beta)
            lines[1].print(" - beta test mode enabled");
        lines[2].print(beta ? "Press 'escape' to continue, 'b' to leave BETA TEST mode."
                            : "Press 'escape' to continue, 'b' to enter BETA TEST mode.");
    }
}

void launcher_mw::display_keyboard_handler_message()
{
    Buffer lines[3];
    launcher_status_lines(keyboard_mode, config_get_beta_test_enable(), tarq_client_get_config_directory_path(),
                          progress_bar->percent, download_thread_started, lines);
    wxStaticText* labels[3] = {&label1, &label2, &label3};
    for (wxStaticText* label : labels)
        label->SetForegroundColour(*wxWHITE);
    for (int i = 0; i < 3; ++i)
        labels[i]->SetLabel(wxString::FromAscii(lines[i].data));
}

// ---------------------------------------------------------------- updater thread

static int executable_updater_thread(void* panel)
{
    run_executable_updater(static_cast<launcher_mw*>(panel), launcher_update_host, launcher_update_root_path,
                           launcher_remote_list_name, manifest_file_name.data, executable_dest_dir.data,
                           download_tmp_filename.data);
    // Release first, flag second: once the flag is up the main thread may
    // take the lock again and overwrite the descriptor.
    tarq_release_file_lock(global_lock_fd);
    downloader_finished = 1;
    return 0;
}

void launcher_mw::start_executable_updater_thread()
{
    downloader_finished = 0;
    if (!tarq_thread_create(launcher_thread_name, executable_updater_thread, this)) {
        LAUNCHER_LOG_ENDING(debug_level_errors, "Launcher failed to spawn download thread, aborting.\n");
        tarq_exit_process(1);
    }
    download_thread_started = true;
    display_keyboard_handler_message();
}

// 1 when this launcher now holds the updater lock.
static int take_updater_lock()
{
    global_lock_fd = tarq_try_get_file_lock(global_lock_filename.data);
    return global_lock_fd >= 0;
}

// ---------------------------------------------------------------- timer and keys

void launcher_mw::OnTimer(wxTimerEvent& /*event*/)
{
    if (!mw_constructor_finished) {
        LAUNCHER_LOG(debug_level_errors, "launcher_mw::OnTimer() - constructor not finished?\n");
        return;
    }
    // A launcher left waiting in keyboard mode for years must not wrap.
    elapsed_ms = elapsed_ms > INT_MAX - launcher_tick_ms ? INT_MAX : elapsed_ms + launcher_tick_ms;
    tarq_embedded_window::animation_update(launcher_tick_ms);

    if (global_lock_fd < 0) {
        if (take_updater_lock()) {
            LAUNCHER_LOG(debug_level_diagnostics, "OnTimer(), late start of updater thread.\n");
            start_executable_updater_thread();
            return;
        }
        if (elapsed_ms > launcher_lock_give_up_ms) {
            LAUNCHER_LOG_ENDING(debug_level_errors, "\n");
            LAUNCHER_LOG_ENDING(debug_level_errors,
                                "Sorry, it looks like there's another version of the launcher downloading\n");
            LAUNCHER_LOG_ENDING(debug_level_errors, "updates right now.  Please try again when it's finished.\n");
            LAUNCHER_LOG_ENDING(debug_level_errors, "\n");
            tarq_exit_process(0);
        }
        return;
    }
    if (elapsed_ms > launcher_boot_delay_ms && downloader_finished && !keyboard_mode)
        boot_client_build();
}

void launcher_mw::KeyDownEvent(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case launcher_key_quit:
        tarq_exit_process(0);
    case launcher_key_beta:
        toggle_beta_mode();
        break;
    case launcher_key_escape:
        toggle_keyboard_mode();
        break;
    default:
        break;
    }
    event.Skip();
}

void launcher_mw::toggle_keyboard_mode()
{
    keyboard_mode = !keyboard_mode;
    display_keyboard_handler_message();
}

void launcher_mw::toggle_beta_mode()
{
    config_set_beta_test_enable(!config_get_beta_test_enable());
    display_keyboard_handler_message();
    // A run still going reads the new flag if it has not chosen yet; the
    // boot reads it when it builds its list.
    if (!downloader_finished)
        return;
    // When another launcher took the lock meanwhile, the timer retries it.
    if (!take_updater_lock())
        return;
    LAUNCHER_LOG(debug_level_diagnostics, "OnTimer(), late start of updater thread.\n");
    start_executable_updater_thread();
}

// ---------------------------------------------------------------- boot

// Text from outside as a message quotes it.  The log shows what a message
// quotes as the bytes themselves, those outside printable ASCII (and the
// backslash) as \x and two hex digits: so an argument or a name is one line
// of the log, and a look-alike of a switch (an em dash, a byte of another
// encoding) never reads as the switch it resembles.  A quote stays: it
// cannot end the line, and the line's fixed text around the quoted text
// tells where it ends.  A text longer than its place is cut, and the note
// after the closing quote says so and gives its length, or a long text and a
// longer one with another tail would read alike.
struct shown_text {
    shown_text(const char* text, int max_chars) : bytes(tarq_client_debug_log_shown_bytes(text, max_chars))
    {
        size_t length = strlen(text);
        cut_note[0] = 0;
        if ((size_t)bytes < length)
            snprintf(cut_note, sizeof cut_note, " (cut, %zu bytes long)", length);
    }
    int bytes;
    char cut_note[launcher_cut_note_bytes];
};

int executable_filename_cmp(const void* a, const void* b)
{
    return strcmp(static_cast<const manifest_name*>(b)->c_str(), static_cast<const manifest_name*>(a)->c_str());
}

void sort_executable_names(const pvk_file_manifest_entry* list, int beta, PointerArray<manifest_name const>& names)
{
    SortedVoidHeap heap(executable_filename_cmp);
    for (const pvk_file_manifest_entry* entry = list; entry; entry = entry->next) {
        if (!entry->name)
            continue;
        if (beta || !strstr(entry->name, launcher_beta_marker))
            heap.store(const_cast<manifest_name*>(&entry->name));
    }
    while (heap.count)
        names.push(static_cast<const manifest_name*>(heap.get()));
}

void launcher_mw::generate_sorted_executable_list()
{
    // The builds are found as the updater finds them: beneath the directory
    // held open once judged out of other users' reach, never through a link.
    if (!executable_files.open(executable_dest_dir.data, path_must_exist)) {
        LAUNCHER_LOG_KEPT(debug_level_errors,
                          "Executables directory '%s' is missing, or other users may change it: no build is "
                          "started from it.\n",
                          executable_dest_dir.data);
        return;
    }
    // The names are judged as the updater judged them: none may reach the
    // lock, the local manifest or a download left over, and they are one
    // build where the directory takes them for one file.
    tarq_file_updater::describe_directory(executable_directory, executable_dest_dir.data, manifest_file_name.data,
                                          download_tmp_filename.data, global_lock_filename.data);
    executable_directory.probe_name_case(executable_files);
    if (local_file_manifest_list.load_file(manifest_file_name.data, executable_directory) < 1)
        return;
    if (local_file_manifest_list.remove_entries_for_deleted_files(executable_files) < 1)
        return;
    sort_executable_names(local_file_manifest_list.entry_list, config_get_beta_test_enable(), executable_name_list);
}

static void read_recorded_boot_name(Buffer& recorded)
{
    recorded.clear();
    FILE* file = tarq_fopen_no_link(crash_detect_filename.data, "rb");
    if (!file)
        return;
    char line[crash_detect_line_size];
    line[0] = 0;
    fget_line(file, line, sizeof line);
    fclose(file);
    // The boot's names are those of the local manifest, each in its
    // canonical form; a file written by an earlier launcher may hold another
    // spelling of the same build.
    if (manifest_name_canonical(line, &recorded) != manifest_name_file)
        recorded.print(line);
}

// A line of the boot that quotes a build's name or a path: `before`, the
// text quoted and cut to its bounded space, `after` and the line end.
static void log_boot_quoting(int level, const char* before, const char* text, const char* after)
{
    shown_text shown(text, launcher_boot_shown_path_chars);
    LAUNCHER_LOG_KEPT(level, "%s'%.*s'%s%s\n", before, shown.bytes, text, shown.cut_note, after);
}

// The line that names a build about to be tried.  Any try may be the one
// that starts, and nothing is written after it then: each is written,
// whatever the failures before it left of the log's room.
static void log_try(const char* path)
{
    shown_text shown(path, launcher_boot_shown_path_chars);
    LAUNCHER_LOG_UNSHARED(debug_level_verbose, "Trying executable '%.*s'%s.\n", shown.bytes, path, shown.cut_note);
}

static void write_crash_detect_file(const char* name, bounded_reports& failures)
{
    FILE* file = tarq_fopen_no_link(crash_detect_filename.data, "wb");
    if (!file) {
        if (failures.admit("write_crash_detect_file(), unable to open file"))
            log_boot_quoting(debug_level_errors, "write_crash_detect_file(), unable to open file ",
                             crash_detect_filename.data, " for writing.");
        return;
    }
    // The build starts all the same, but a lost record means its crash will
    // not be noticed at the next start: that much is worth a line.
    int written = fprintf(file, "%s\n", name) >= 0;
    if ((fclose(file) != 0 || !written) && failures.admit("write_crash_detect_file(), unable to write file"))
        log_boot_quoting(debug_level_errors, "write_crash_detect_file(), unable to write file ",
                         crash_detect_filename.data, ".");
}

static void log_listing_line(void* /*context*/, const char* line)
{
    LAUNCHER_LOG(debug_level_diagnostics, "%s\n", line);
}

void launcher_mw::boot_client_build()
{
    generate_sorted_executable_list();
    Buffer recorded;
    read_recorded_boot_name(recorded);

    int count = executable_name_list.count;
    if (count == 0) {
        LAUNCHER_LOG_ENDING(debug_level_errors, "\n");
        LAUNCHER_LOG_ENDING(debug_level_errors, "Sorry, no executables found - cannot start game.\n");
        LAUNCHER_LOG_ENDING(debug_level_errors, "This launcher will attempt to download one if you restart it.\n");
        LAUNCHER_LOG_ENDING(debug_level_errors,
                            "If this message continues to occur, please notify the game admin.\n");
        LAUNCHER_LOG_ENDING(debug_level_errors, "\n");
        tarq_exit_process(0);
    }
    LAUNCHER_LOG_KEPT(debug_level_verbose, "Loaded %d entries from current manifest file '%s'.\n", count,
                      manifest_file_name.data);
    {
        // One line per build on disk: the first few, then their count.
        bounded_reports listing(log_listing_line, nullptr);
        for (int i = 0; i < count; ++i)
            if (listing.admit("Got executable filename"))
                LAUNCHER_LOG(debug_level_diagnostics, "Got executable filename '%s'.\n",
                             executable_name_list[i]->c_str());
    }

    // Builds that fail to start must not use up the room the log keeps for
    // the one that starts: the first few failures are told whole, the rest
    // counted.  Each try's own line always goes in (the exec that follows it
    // may be the one that works), with its path shown in a bounded space.
    bounded_reports failures(log_ending_line, nullptr);
    bool refusal_told = false;
    for (int i = 0; i < count; ++i) {
        const char* name = executable_name_list[i]->c_str();
        // As the directory compares names: where it ignores case, the build
        // that failed is not tried again under another spelling.
        if (executable_directory.same_file(name, recorded.data)) {
            log_boot_quoting(debug_level_errors, "Previous boot of image ", name, " failed.");
            if (count > 1) {
                LAUNCHER_LOG_KEPT(debug_level_errors, "Skipping, will try older images.\n");
                continue;
            }
            LAUNCHER_LOG_KEPT(debug_level_errors, "No other images, retrying.\n");
        }
        // A path too long to make whole would name another file in the log.
        manifest_file_path path(executable_files, *executable_name_list[i]);
        if (!path.whole()) {
            if (failures.admit("Path of image too long"))
                log_boot_quoting(debug_level_errors, "Path of image ", name, " too long, skipped.");
            continue;
        }
        write_crash_detect_file(name, failures);
        log_try(path.shown());

        char* arguments[] = {const_cast<char*>(name), const_cast<char*>("-l"),
                             const_cast<char*>(launcher_version_text), nullptr};
        path.boot(arguments);
        if (failures.admit("Boot exec for filename failed")) {
            log_boot_quoting(debug_level_errors, "Boot exec for filename ", path.shown(), " failed.");
            LAUNCHER_LOG_KEPT(debug_level_errors, "Trying next in line.\n");
        }
        // A build refused because others may change it (an earlier launcher
        // left its downloads 0664 under a umask of 002): the player is told
        // once what to do, which depends on whether a file made here can be
        // theirs alone at all.
        tarq_file_stat_info info;
        if (!refusal_told && path.get_info(&info) && info.is_regular_file && info.others_may_change) {
            refusal_told = true;
            log_boot_quoting(debug_level_errors, "A build that other users may change is not started: ",
                             path.shown(),
                             executable_files.makes_private_files()
                                 ? ".  A start that reaches the update server fetches it anew while the server "
                                   "lists it; or make it yours alone ('chmod go-w' on it, 'chown' where another "
                                   "user owns it).  The same holds for any other build so left."
                                 : ".  Every file made in its directory is open to other users there (the "
                                   "drive's mount options, say): no build can start from it until the drive "
                                   "gives files to their owner alone.");
        }
    }
    failures.flush();
    LAUNCHER_LOG_ENDING(debug_level_errors, "Sorry, no valid executables found - cannot start game.\n");
    LAUNCHER_LOG_ENDING(debug_level_errors, "If this message continues to occur, please notify the game admin.\n");
    tarq_exit_process(0);
}

// ---------------------------------------------------------------- start-up

// Where a window of `window` pixels starts along one side of an area of
// `area`: centred, or at the area's start where it does not fit, so that its
// top left (the picture's title) stays on the screen.
static int centred_offset(int area, int window)
{
    return area > window ? (area - window) / 2 : 0;
}

wxPoint launcher_window_position(const wxRect& area)
{
    global_display_xsize = area.width;
    global_display_ysize = area.height;
    if (global_display_xsize < 1) {
        LAUNCHER_LOG(debug_level_errors, "Error in OnInit(), got bogus screen/display xsize of %d.  Setting to %d.\n",
                     global_display_xsize, launcher_fallback_display_width);
        global_display_xsize = launcher_fallback_display_width;
    }
    if (global_display_ysize < 1) {
        LAUNCHER_LOG(debug_level_errors, "Error in OnInit(), got bogus screen/display ysize of %d.  Setting to %d.\n",
                     global_display_ysize, launcher_fallback_display_height);
        global_display_ysize = launcher_fallback_display_height;
    }
    LAUNCHER_LOG(debug_level_diagnostics, "OnInit(), got screen/display size of %d, %d.\n", global_display_xsize,
                 global_display_ysize);
    // A panel at the top or left edge moves the area's origin off the
    // screen's corner.
    return wxPoint(area.x + centred_offset(global_display_xsize, launcher_window_width),
                   area.y + centred_offset(global_display_ysize, launcher_window_height));
}

// 1 when the argument is all of one word of the list, letter case aside.
// The word match alone stops at the first blank, so that "-b x" or
// "-h --uninstall-everything" would act as the switch.
static int is_switch(const char* arg, const char* forms)
{
    size_t length = strlen(arg);
    for (const char* form = forms; form; form = next_arg(form))
        if (length == strcspn(form, " ") && wordcmp(arg, form))
            return 1;
    return 0;
}

// The program name is quoted like any argument: no line of the log begins
// with text from outside.
static void log_help(const char* program)
{
    shown_text shown(program, launcher_shown_argument_max_chars);
    LAUNCHER_LOG_ENDING(debug_level_errors, "Syntax:\n");
    LAUNCHER_LOG_ENDING(debug_level_errors, "'%.*s'%s [-h] [-b] [-u] [-v]\n", shown.bytes, program, shown.cut_note);
    LAUNCHER_LOG_ENDING(debug_level_errors, "\n");
    LAUNCHER_LOG_ENDING(debug_level_errors, "Options are:\n");
    LAUNCHER_LOG_ENDING(debug_level_errors, "  -h   - this help screen\n");
    LAUNCHER_LOG_ENDING(debug_level_errors, "  -b   - switch to beta test mode\n");
    LAUNCHER_LOG_ENDING(debug_level_errors, "  -u   - switch out of beta test mode\n");
    LAUNCHER_LOG_ENDING(debug_level_errors, "  -v   - more verbose debug printing\n");
    LAUNCHER_LOG_ENDING(debug_level_errors, "\n");
}

int launcher_process_command_line(int argc, const char* const* args)
{
    for (int i = 0; i < argc; ++i) {
        // Matched as the bytes that were typed: the ASCII rendering turns
        // look-alikes (an en or em dash, an invalid byte read as one) into
        // '-', and a switch must not be typed with them.
        const char* arg = args[i];
        shown_text shown(arg, launcher_shown_argument_max_chars);
        if (i == 0) {
            LAUNCHER_LOG(debug_level_errors, "Executable name '%.*s'%s.\n", shown.bytes, arg, shown.cut_note);
        } else if (is_switch(arg, "-h --help")) {
            log_help(args[0]);
            return 0;
        } else if (is_switch(arg, "-b --beta")) {
            LAUNCHER_LOG(debug_level_errors, "Forcing beta test mode.\n");
            config_set_beta_test_enable(1);
        } else if (is_switch(arg, "-u --unbeta")) {
            LAUNCHER_LOG(debug_level_errors, "Forcing non-beta test mode.\n");
            config_set_beta_test_enable(0);
        } else if (is_switch(arg, "-v --verbose")) {
            LAUNCHER_LOG(debug_level_errors, "Setting verbose printing mode.\n");
            downloader_verbose_level = 1;
        } else {
            LAUNCHER_LOG_ENDING(debug_level_errors,
                                "Sorry, unknown command line option '%.*s'%s.  Use '-h' for a list.\n", shown.bytes,
                                arg, shown.cut_note);
            return 1;
        }
    }
    return -1;
}

// The command line as main received it, before the toolkit took its own
// options out: the bytes of each argument.
static std::vector<std::string> launcher_command_line;

void launcher_keep_command_line(int argc, char** argv)
{
    launcher_command_line.assign(argv, argv + (argc > 0 ? argc : 0));
}

// GDK_GL as the player's environment had it, while the launcher's own
// toolkit runs without GL.
static const char* const toolkit_gl_variable = "GDK_GL";
static std::string player_toolkit_gl;
static bool player_has_toolkit_gl = false;

void launcher_start_toolkit_without_gl()
{
    const char* value = getenv(toolkit_gl_variable);
    player_has_toolkit_gl = value != nullptr;
    player_toolkit_gl = value ? value : "";
    setenv(toolkit_gl_variable, "disable", 1);
}

void launcher_restore_player_environment()
{
    if (player_has_toolkit_gl)
        setenv(toolkit_gl_variable, player_toolkit_gl.c_str(), 1);
    else
        unsetenv(toolkit_gl_variable);
}

static void print_config_path(Buffer& path, const char* suffix)
{
    path.print(tarq_client_get_config_directory_path());
    path.print(suffix);
}

// The splash picture; a picture that cannot be decoded leaves the panel
// black rather than stopping the launcher.
static tarq_bitmap* decode_splash_image()
{
    wxMemoryInputStream stream(demon_horns_tolvin_logo_png, demon_horns_tolvin_logo_png_size);
    wxImage image(stream, wxBITMAP_TYPE_PNG);
    if (!image.IsOk()) {
        LAUNCHER_LOG(debug_level_errors, "Error in OnInit(), unable to decode the splash image.\n");
        return nullptr;
    }
    return new tarq_bitmap(image);
}

void construct_all_images()
{
    splash_screen_bitmap = decode_splash_image();
}

bool tarq_gui_app::OnInit()
{
    // The toolkit has read its settings: the build gets the player's own.
    launcher_restore_player_environment();
    if (!tarq_client_set_up_config_directory(launcher_config_base_name)) {
        puts("Boot failed, unable to get at system config directory.");
        tarq_exit_process(1);
    }
    downloader_verbose_level = 1;
    tarq_client_debug_log_level = debug_level_verbose;

    Buffer log_name;
    print_config_path(log_name, launcher_log_file_suffix);
    tarq_client_set_debug_logfile_name(log_name.data);
    LAUNCHER_LOG(debug_level_verbose, "--------------------------- LAUNCHER START --------------------------\n");

    tarq_gui_app::tarq_gui_app_network_startup();
    load_system_config();

    print_config_path(manifest_file_name, launcher_manifest_suffix);
    print_config_path(executable_dest_dir, launcher_executables_suffix);
    print_config_path(crash_detect_filename, launcher_crash_detect_suffix);
    print_config_path(download_tmp_filename, launcher_download_tmp_suffix);

    std::vector<const char*> args;
    for (const std::string& arg : launcher_command_line)
        args.push_back(arg.c_str());
    int status = launcher_process_command_line(static_cast<int>(args.size()), args.data());
    if (status >= 0)
        tarq_exit_process(status);

    wxImage::AddHandler(new wxPNGHandler);
    construct_all_images();

    launcher_frame* frame = new launcher_frame(launcher_window_title, wxDefaultPosition,
                                               wxSize(launcher_window_width, launcher_window_height));
    frame->Move(launcher_window_position(wxDisplay(frame).GetClientArea()));
    frame->Show(true);
    // Asks the window manager for the keyboard focus as a newly started
    // program's window does; without the request openbox and metacity leave
    // the splash without keys until it is clicked.
    frame->Raise();
    SetTopWindow(frame);

    print_config_path(global_lock_filename, launcher_lock_suffix);
    // The builds, their manifest and the lock live there: whoever else may
    // change it could plant builds, or links in the middle of their names,
    // for the boot to make executable and start.
    tarq_private_directory executables;
    if (!executables.open(executable_dest_dir.data, path_make_missing)) {
        LAUNCHER_LOG_ENDING(debug_level_errors,
                            "Boot failed, executables directory '%s' cannot be made, or other users may change "
                            "it.\n",
                            executable_dest_dir.data);
        tarq_exit_process(1);
    }
    if (!take_updater_lock()) {
        LAUNCHER_LOG(debug_level_diagnostics, "OnInit(), unable to get updater file lock.\n");
        return true;
    }
    frame->panel.start_executable_updater_thread();
    return true;
}

int tarq_gui_app::OnExit()
{
    LAUNCHER_LOG(debug_level_verbose, "--------------------------- LAUNCHER EXIT --------------------------\n");
    return 0;
}
