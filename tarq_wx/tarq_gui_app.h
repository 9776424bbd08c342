#ifndef TARQ_GUI_APP_H
#define TARQ_GUI_APP_H

#include <wx/app.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>

// The longest line of toolkit output; a longer message is cut, and still
// ends its line.
constexpr int tarq_gui_toolkit_line_bytes = 4096;

// The toolkit application class of every GUI program of the system.  The
// library supplies the network start-up and the icon bundle that all frames
// share; the program defines OnInit and OnExit and creates the one instance
// with wxIMPLEMENT_APP(tarq_gui_app).
class tarq_gui_app : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

    // Starts the toolkit, runs the application and returns its exit code.
    // The toolkit sees a command line of the program name alone: GLib begins
    // every warning it prints with that name, so one taken from argv[0]
    // would put whatever bytes the caller chose there on the terminal (a
    // line feed and a line of one's own, bytes that are not UTF-8).  Its
    // output is shown escaped from the start (below).
    static int tarq_gui_app_run(const char* program_name);

    // From now on, what the toolkit prints through GLib (its warnings and
    // messages, g_print and g_printerr) goes out one line per message, with
    // every byte of the message outside printable ASCII, and the backslash,
    // as "\x" and two hex digits, as the debug log shows outside text: the
    // messages quote what others control (a property on the display's root
    // window that any client may set, the environment), which must never
    // begin a line of its own on the player's terminal.  Debug and
    // informational messages are dropped as GLib drops them by default.
    // GLib takes one log writer per process, set before the toolkit starts;
    // later calls do nothing.  Not covered: what libraries under the toolkit
    // print with stdio of their own (fontconfig's warnings, which quote the
    // locale's name; Xlib's), and GLib's fallback for a message logged from
    // inside another one's handler.
    static void tarq_gui_app_escape_toolkit_output();

    // Ignores SIGPIPE, so that a write on a connection the peer closed fails
    // instead of ending the process, then starts the TLS layer: 1 when it
    // started, 0 (logged) when not.  SIGPIPE stays ignored either way.
    static int tarq_gui_app_network_startup();

    // The shared bundle, or NULL while no icon was ever added.  Frames take
    // it when they are constructed, so earlier frames keep no icons.
    static wxIconBundle* tarq_gui_app_get_frame_icon_bundle();
    // An icon of a size already in the bundle replaces the old one.
    static void tarq_gui_app_set_frame_icon(const wxIcon& icon);

private:
    static wxIconBundle global_frame_icons;
    static int global_frame_icons_built;
};

wxDECLARE_APP(tarq_gui_app);

#endif
