#ifndef TOOLKIT_TEST_SUPPORT_H
#define TOOLKIT_TEST_SUPPORT_H

#include "tarq_bitmap.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// ---- the toolkit in a test process
// Shared by every test program that opens windows; inline, because the
// programs that link a real application class cannot take this library's
// stand-in for it.

// What a GUI test says when it finds no display.
inline const char* const toolkit_test_no_display_line =
    "This test needs a display: run the tests as scripts/with_xvfb.sh ctest --test-dir <build dir>";
// Set by scripts/with_xvfb.sh: that run has a display, so a test that finds
// none fails instead of being skipped.
inline const char* const toolkit_test_display_promised = "TARQ_TEST_DISPLAY_PROMISED";

// The toolkit's assertions fail the running test instead of opening a dialog
// that nobody would close.
inline void toolkit_test_fail_on_assert(const wxString& file, int line, const wxString& func,
                                        const wxString& cond, const wxString& msg)
{
    ADD_FAILURE() << "toolkit assertion " << cond.utf8_str().data() << " in " << func.utf8_str().data() << " at "
                  << file.utf8_str().data() << ":" << line << ": " << msg.utf8_str().data();
}

inline int& toolkit_test_state()
{
    static int state = 0; // 0 not started, 1 running, -1 no display
    return state;
}

// Starts the toolkit once per test process, with the application object that
// `make_app` creates, and shows nothing.  True when it runs; false when there
// is no display, and then the toolkit is left alone (a half-started one
// crashes when it is cleaned up) and the caller skips its tests with the
// line above.  Where a display was promised, its absence ends the process
// with status 1 instead.  The accessibility bridge stays off: Xvfb runs have
// no bus for it, and what it allocates for that leaks.
inline bool toolkit_test_start(wxAppConsole* (*make_app)(), const char* program)
{
    int& state = toolkit_test_state();
    if (state == 0) {
        setenv("NO_AT_BRIDGE", "1", 1);
        wxSetAssertHandler(toolkit_test_fail_on_assert);
        wxApp::SetInstance(make_app());
        // The toolkit keeps the command line it is started with.
        static std::string name;
        static char* argv[2];
        static int argc;
        name = program;
        argv[0] = &name[0];
        argv[1] = nullptr;
        argc = 1;
        state = wxEntryStart(argc, argv) ? 1 : -1;
    }
    if (state < 0 && getenv(toolkit_test_display_promised)) {
        const char* display = getenv("DISPLAY");
        fprintf(stderr, "%s: cannot open the display '%s' that this run was promised\n", program,
                display ? display : "");
        fflush(nullptr);
        std::_Exit(1);
    }
    return state > 0;
}

// Ends the toolkit when toolkit_test_start started it.
inline void toolkit_test_stop()
{
    if (toolkit_test_state() > 0)
        wxEntryCleanup();
    toolkit_test_state() = 0;
}

// How long toolkit_test_pump_until waits for its condition.
constexpr int toolkit_test_pump_limit_ms = patient_ms(3000);
// How long a test runs the queues to see that something does not happen (a
// paint, a late answer of the window manager): as long as it would take to
// happen.
constexpr int toolkit_test_quiet_ms = patient_ms(300);
// The pause between two turns of the toolkit's queues.
constexpr int toolkit_test_pump_step_ms = 5;

// Runs the toolkit's queues until the condition holds; false when it still
// does not after toolkit_test_pump_limit_ms.
template <typename Condition>
bool toolkit_test_pump_until(Condition condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(toolkit_test_pump_limit_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxTheApp->ProcessPendingEvents();
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(toolkit_test_pump_step_ms));
    }
    return true;
}

// Runs the toolkit's queues for the given time.
inline void toolkit_test_pump_for(int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    toolkit_test_pump_until([&] { return std::chrono::steady_clock::now() >= end; });
}

// One pixel as the bitmap's raw access holds it.
struct rgba {
    int r, g, b, a;
    bool operator==(const rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const rgba& o) const { return !(*this == o); }
};
std::ostream& operator<<(std::ostream& out, const rgba& p);

// Reads every pixel back through the bitmap's own 32-bit raw access, row by
// row; empty when the toolkit gives no pixel data.
std::vector<rgba> pixels_of(const tarq_bitmap& bitmap);
rgba pixel_at(const tarq_bitmap& bitmap, int x, int y);

// A bitmap with the given pixels (row by row), made through a toolkit image
// with alpha, so sources can carry any alpha.
tarq_bitmap bitmap_of(int width, int height, const std::vector<rgba>& pixels);
// A bitmap from an image without alpha: the toolkit gives it no 32-bit pixel
// data, which is how the failure paths are reached.
tarq_bitmap bitmap_without_pixel_data(int width, int height);

// The bitmap as one text line per row: '#' where the pixel's colour is `ink`,
// '.' elsewhere.
std::vector<std::string> picture_of(const tarq_bitmap& bitmap, const tarq_color& ink);

// Runs `call` at debug level 1, where it must log nothing, then at level 2,
// where it must log exactly `expect`.
void expect_logged_from_level_two(const std::function<void()>& call, const std::string& expect);

#endif
