#include "tarq_frame.h"
#include "tarq_gui_app.h"

#include "tarq_client_debug_log.h"
#include "tarq_ssl.h"
#include "test_support.h"
#include "toolkit_test_support.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <wx/bitmap.h>
#include <wx/utils.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>

#ifdef __WXGTK__
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

std::unique_ptr<tarq_frame> hidden_frame(const wxString& title)
{
    return std::make_unique<tarq_frame>(nullptr, -1, title, wxDefaultPosition, wxSize(200, 100),
                                        wxDEFAULT_FRAME_STYLE);
}

wxIcon icon_of_size(int size)
{
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(size, size, 32));
    return icon;
}

void expect_sigpipe_ignored()
{
    struct sigaction current = {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
    // And so a write into a pipe without a reader fails instead of ending us.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

#ifdef __WXGTK__
// How long a shown window may take to appear on the screen.
constexpr int frame_map_limit_ms = patient_ms(2000);

// A window's place on the screen and size.
struct x_geometry {
    int x, y, width, height;
    bool operator==(const x_geometry& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

std::ostream& operator<<(std::ostream& out, const x_geometry& g)
{
    return out << g.width << " x " << g.height << " at " << g.x << "," << g.y;
}

// The X server's own view of the windows, over a connection of the test's
// own (never the toolkit's, whose events must not run meanwhile).
class x_connection {
public:
    x_connection() : display(XOpenDisplay(nullptr)) {}
    ~x_connection()
    {
        if (display)
            XCloseDisplay(display);
    }
    x_connection(const x_connection&) = delete;
    x_connection& operator=(const x_connection&) = delete;

    // The window whose WM_NAME is the title; 0 when there is none.
    Window find(const std::string& title) const { return find_below(DefaultRootWindow(display), title); }

    // Whether the window is mapped and visible within frame_map_limit_ms,
    // the program doing nothing meanwhile.
    bool becomes_viewable(Window window) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(frame_map_limit_ms);
        XWindowAttributes attributes;
        while (XGetWindowAttributes(display, window, &attributes) && attributes.map_state != IsViewable) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(toolkit_test_pump_step_ms));
        }
        return attributes.map_state == IsViewable;
    }

    x_geometry geometry(Window window) const
    {
        XWindowAttributes attributes;
        int x = -1, y = -1;
        Window child;
        if (!XGetWindowAttributes(display, window, &attributes) ||
            !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
            return {-1, -1, -1, -1};
        return {x, y, attributes.width, attributes.height};
    }

    // The child of the root that holds the window: the window manager's
    // frame around it, or the window itself.
    Window toplevel_of(Window window) const
    {
        for (;;) {
            Window root, parent, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, window, &root, &parent, &children, &count))
                return 0;
            if (children)
                XFree(children);
            if (parent == root)
                return window;
            window = parent;
        }
    }

    Display* const display;

private:
    Window find_below(Window window, const std::string& title) const
    {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            bool match = title == name;
            XFree(name);
            if (match)
                return window;
        }
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return 0;
        Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i)
            found = find_below(children[i], title);
        if (children)
            XFree(children);
        return found;
    }
};
#endif

} // namespace

TEST(TarqFrame, NamedAfterItsTitle)
{
    struct Case {
        const wchar_t* title;
        const wchar_t* name;
    } cases[] = {
        {L"Brennock Launcher", L"tarq frame Brennock Launcher"},
        {L"", L"tarq frame "},
        {L"Caf\u00e9", L"tarq frame Caf\u00e9"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<tarq_frame> frame = hidden_frame(c.title);
        EXPECT_EQ(frame->GetName(), wxString(c.name));
        EXPECT_EQ(frame->GetTitle(), wxString(c.title));
        EXPECT_FALSE(frame->IsShown());
    }
}

#ifdef __WXGTK__
// What a player sees of a bare frame: the window appears as soon as it is
// shown, without the program waiting for anything from the window manager,
// at the size and place asked for, with nothing of the manager's around it.
// Its place is user-specified (USPosition), so that a manager that has the
// player place other windows by hand (twm) takes it as it is.  The
// toolkit's own view is not trusted: the X server is asked, over a
// connection of the test's own.  Without a window manager the rest holds
// trivially; the test is run under one as well (see tarq_wx/CMakeLists.txt).
TEST(TarqFrame, BareFrameIsMappedAtOnceAtItsSize)
{
    const struct {
        const char* name;
        long style;
        bool moved; // placed after its construction, as the splash is
    } cases[] = {
        {"the splash's", wxFRAME_TOOL_WINDOW | wxWANTS_CHARS | wxCLIP_CHILDREN, false},
        {"the splash's, moved", wxFRAME_TOOL_WINDOW | wxWANTS_CHARS | wxCLIP_CHILDREN, true},
        {"none", 0, false},
        {"already borderless", wxBORDER_NONE, false},
    };
    // Clear of the top left corner, where the other GUI tests of a run show
    // their windows on the display they share with this one: a window
    // mapped over theirs, or taken away, would make them paint again.
    const wxPoint place(640, 560);
    const wxSize size(480, 300);
    x_connection x;
    ASSERT_TRUE(x.display);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string title = std::string("bare frame, style ") + c.name;
        tarq_frame frame(nullptr, -1, title, c.moved ? wxDefaultPosition : place, size, c.style);
        if (c.moved)
            frame.Move(place);
        frame.Show(true);
        // What the toolkit has asked of the server so far reaches it; the
        // toolkit's own events are not run while the window is awaited.
        XSync(static_cast<Display*>(wxGetDisplayInfo().dpy), False);
        Window window = x.find(title);
        ASSERT_NE(window, 0u);
        EXPECT_TRUE(x.becomes_viewable(window));
        XSizeHints hints = {};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(x.display, window, &hints, &supplied));
        EXPECT_TRUE(hints.flags & USPosition) << "flags " << hints.flags;
        // The manager's late answers (its frame extents) have arrived.
        toolkit_test_pump_for(toolkit_test_quiet_ms);
        EXPECT_EQ(x.geometry(window), (x_geometry{place.x, place.y, size.x, size.y}));
        EXPECT_EQ(x.geometry(x.toplevel_of(window)), (x_geometry{place.x, place.y, size.x, size.y}));
    }
}
#endif

// The bundle is process-wide, so its whole story is one test.
TEST(TarqGuiApp, FramesTakeTheIconBundleOnceItHasAnIcon)
{
    EXPECT_EQ(tarq_gui_app::tarq_gui_app_get_frame_icon_bundle(), nullptr);
    std::unique_ptr<tarq_frame> early = hidden_frame("early");
    EXPECT_TRUE(early->GetIcons().IsEmpty());

    tarq_gui_app::tarq_gui_app_set_frame_icon(icon_of_size(16));
    wxIconBundle* bundle = tarq_gui_app::tarq_gui_app_get_frame_icon_bundle();
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->GetIconCount(), 1u);
    // A second icon of a size already there replaces the first.
    tarq_gui_app::tarq_gui_app_set_frame_icon(icon_of_size(16));
    EXPECT_EQ(bundle->GetIconCount(), 1u);
    tarq_gui_app::tarq_gui_app_set_frame_icon(icon_of_size(32));
    EXPECT_EQ(bundle->GetIconCount(), 2u);

    std::unique_ptr<tarq_frame> late = hidden_frame("late");
    EXPECT_EQ(late->GetIcons().GetIconCount(), 2u);
    EXPECT_TRUE(late->GetIcons().GetIcon(32).IsOk());
    EXPECT_TRUE(early->GetIcons().IsEmpty());
}

// Each start-up case runs in a test process of its own: the TLS context is
// made once per process.
TEST(TarqGuiApp, NetworkStartupIgnoresSigpipeAndLogsNothing)
{
    signal(SIGPIPE, SIG_DFL);
    log_capture log(debug_level_verbose);
    EXPECT_EQ(tarq_gui_app::tarq_gui_app_network_startup(), 1);
    EXPECT_EQ(log.text(), "");
    expect_sigpipe_ignored();
}

TEST(TarqGuiApp, FailedTlsStartupStillIgnoresSigpipe)
{
    temp_dir dir;
    tarq_ssl_set_rsa_cert_file(dir.file("missing-cert.pem").c_str());
    signal(SIGPIPE, SIG_DFL);
    {
        log_capture log(debug_level_errors);
        EXPECT_EQ(tarq_gui_app::tarq_gui_app_network_startup(), 0);
        const std::string text = log.text();
        const std::string last = "Boot failed, SSL startup is broken.\n";
        ASSERT_GE(text.size(), last.size());
        EXPECT_EQ(text.substr(text.size() - last.size()), last);
    }
    tarq_ssl_set_rsa_cert_file(nullptr);
    expect_sigpipe_ignored();
}

namespace {

// What the toolkit's GLib prints in a child process with its output shown
// escaped: standard output and standard error.
struct toolkit_output {
    std::string out, err;
    pid_t pid;
};

// A forged line between two others, a backslash and a byte that is not
// UTF-8.
constexpr const char* forged_text = "x\nForcing beta test mode.\n\\\xff";

toolkit_output toolkit_output_of(void (*print)())
{
    temp_dir dir;
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        FILE* out = freopen(dir.file("out").c_str(), "w", stdout);
        FILE* err = freopen(dir.file("err").c_str(), "w", stderr);
        if (!out || !err)
            _exit(2);
        unsetenv("G_MESSAGES_DEBUG");
        g_set_prgname("toolkit_test");
        tarq_gui_app::tarq_gui_app_escape_toolkit_output();
        tarq_gui_app::tarq_gui_app_escape_toolkit_output();
        print();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return {read_file(dir.file("out")), read_file(dir.file("err")), child};
}

} // namespace

// GLib's messages quote what others control (a root window property that
// any client of the display may set, the environment): each one is one line,
// every byte outside printable ASCII escaped, on whichever road it comes.
TEST(TarqGuiApp, ToolkitOutputIsOneEscapedLinePerMessage)
{
    const std::string shown = "x\\x0aForcing beta test mode.\\x0a\\x5c\\xff";
    struct Case {
        const char* what;
        void (*print)();
        std::string out, err; // "<pid>" stands for the child's process id
    } cases[] = {
        {"a warning through g_log",
         [] { g_log("dbind", G_LOG_LEVEL_WARNING, "Couldn't connect: %s", forged_text); },
         "", "(toolkit_test:<pid>): dbind-WARNING **: Couldn't connect: " + shown + "\n"},
        {"a message with a forged domain, through the structured API",
         [] {
             g_log_structured("Gtk\nFORGED", G_LOG_LEVEL_MESSAGE, "MESSAGE", "Failed to load module \"%s\"",
                              forged_text);
         },
         "", "(toolkit_test:<pid>): Gtk\\x0aFORGED-Message **: Failed to load module \"" + shown + "\"\n"},
        {"g_printerr and g_print, each ending its own line",
         [] {
             g_printerr("%s\n", forged_text);
             g_print("%s", forged_text);
         },
         shown + "\n", shown + "\n"},
        {"debug messages are dropped as GLib drops them", [] { g_log("Gdk", G_LOG_LEVEL_DEBUG, "hidden"); }, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        toolkit_output output = toolkit_output_of(c.print);
        std::string err = c.err;
        size_t at = err.find("<pid>");
        if (at != std::string::npos)
            err.replace(at, 5, std::to_string(output.pid));
        EXPECT_EQ(output.out, c.out);
        EXPECT_EQ(output.err, err);
    }

    // A message too long for one line is cut between escapes, and still
    // ends its line.
    toolkit_output cut = toolkit_output_of(
        [] { g_log("Gtk", G_LOG_LEVEL_WARNING, "%s", std::string(tarq_gui_toolkit_line_bytes, '\n').c_str()); });
    EXPECT_LE(cut.err.size(), (size_t)tarq_gui_toolkit_line_bytes);
    EXPECT_EQ(cut.err.find('\n'), cut.err.size() - 1);
    EXPECT_EQ(cut.err.substr(cut.err.size() - 9), "\\x0a\\x0a\n");
}
