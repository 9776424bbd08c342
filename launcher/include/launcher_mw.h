#ifndef LAUNCHER_MW_H
#define LAUNCHER_MW_H

// The splash window: the borderless frame, its panel with the splash image,
// three status lines and the progress bar, the 20 ms timer that drives the
// launcher, its keys, and the boot of a client build.

#include "buffer.h"
#include "pointerarray.h"
#include "tarq_embedded_window.h"
#include "tarq_frame.h"

#include <wx/stattext.h>
#include <wx/timer.h>

class tarq_bitmap;
class tarq_progress_bar;
class pvk_file_manifest_entry;
class manifest_name;

// Where the status lines and the progress bar sit on the 480 x 300 panel.
constexpr int launcher_label_x = 10;
constexpr int launcher_label_y[3] = {230, 245, 260};
constexpr int launcher_label_width = 460;
constexpr int launcher_label_height = 15;
constexpr int launcher_bar_x = 10;
constexpr int launcher_bar_y = 280;
constexpr int launcher_bar_width = 460;
constexpr int launcher_bar_height = 10;

class launcher_mw : public tarq_embedded_window {
public:
    launcher_mw(wxWindow* parent, int id, const wxString& name, const wxPoint& pos, const wxSize& size,
                long style);
    ~launcher_mw() override;

    // Main thread: redraws the bar and the lines after a progress report.
    void progress_update_handler(wxTimerEvent& event);
    void display_keyboard_handler_message();
    // Updater thread: stores the percentage and queues the redraw.
    void update_download_progress_bar(double percent);

    void resize(int changed) override;
    void repaint_dc(tarq_bitmap& buffer) override;

    void OnTimer(wxTimerEvent& event);
    void KeyDownEvent(wxKeyEvent& event);
    void toggle_beta_mode();
    void toggle_keyboard_mode();
    void start_executable_updater_thread();

    // The boot: fills executable_name_list from the local manifest, then
    // replaces the process with the first build that starts.  Never returns.
    static void generate_sorted_executable_list();
    [[noreturn]] static void boot_client_build();

    int keyboard_mode;
    wxTimer timer;
    int elapsed_ms;
    wxStaticText label1;
    wxStaticText label2;
    wxStaticText label3;
    tarq_progress_bar* progress_bar;

private:
    // Never started: the source of the progress events that the updater
    // thread queues, so they carry the progress event's id.
    wxTimer progress_event_source;

    wxDECLARE_EVENT_TABLE();
};

class launcher_frame : public tarq_frame {
public:
    launcher_frame(const wxString& title, const wxPoint& pos, const wxSize& size);
    ~launcher_frame() override;

    // Keeps the window, and with it the panel the updater thread reports
    // to, alive while an update run is going.
    void close_handler(wxCloseEvent& event);

    launcher_mw panel;

private:
    wxDECLARE_EVENT_TABLE();
};

extern tarq_bitmap* splash_screen_bitmap;
extern int mw_constructor_finished;

// Decodes the embedded splash picture into splash_screen_bitmap (NULL when
// it cannot be decoded: the panel then stays black).
void construct_all_images();

// The three status lines for the given state, in a cleared Buffer each.
void launcher_status_lines(int keyboard_mode, int beta, const char* config_dir, double percent,
                           bool thread_started, Buffer lines[3]);

// Stores the size of the display's client area (the work area, without the
// panels; a size below 1 replaced by the fallback) and gives the screen
// position that centres the splash in it, or the area's origin along a side
// where the splash does not fit.
wxPoint launcher_window_position(const wxRect& area);

// Keeps the bytes of the command line the process was started with, for
// start-up's switch check; called by main before the toolkit starts.
void launcher_keep_command_line(int argc, char** argv);

// The toolkit sets up GL when it opens the display, only to choose its
// visuals, and with a software renderer that maps some 50 MB of shared
// library into a launcher that draws everything in software.  Called by main
// before the toolkit starts: the toolkit reads GDK_GL only then, so start-up
// puts the player's value (or its absence) back at once, and the build
// inherits the environment the launcher was given.
void launcher_start_toolkit_without_gl();
void launcher_restore_player_environment();

// Acts on the command-line arguments in order (args[0] is the program),
// each matched whole, as the bytes that were typed, against the ASCII
// switches (letter case aside); the log shows an argument as those bytes,
// each one outside printable ASCII (and the backslash) escaped as \x and two
// lower-case hex digits.  Returns -1 when start-up goes on, else the status
// to end the process with.
int launcher_process_command_line(int argc, const char* const* args);
// The most characters of the log that one argument takes; a longer one is
// cut (never inside an escape), with a note of its length after it.
constexpr int launcher_shown_argument_max_chars = 5999;
// The note: " (cut, <length> bytes long)".
constexpr int launcher_cut_note_bytes = 48;

// The most characters of the log that a line of the boot gives a build's
// name or path: any real path whole, and few enough that the room the log
// keeps for the boot holds the lines of hundreds of failed tries.
constexpr int launcher_boot_shown_path_chars = 512;

// The comparator of the boot order (two manifest_name pointers): descending
// byte order.
int executable_filename_cmp(const void* a, const void* b);

// Appends the bootable names of the manifest list to `names`, newest
// first: beta builds only in beta-test mode.
void sort_executable_names(const pvk_file_manifest_entry* list, int beta, PointerArray<manifest_name const>& names);

#endif
