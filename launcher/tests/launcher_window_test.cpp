// The splash window's parts on the real toolkit (run under Xvfb): the
// back-buffered window, the progress bar, the panel and the frame.

#include "client_common.h"
#include "launcher_config.h"
#include "launcher_mw.h"
#include "tarq_bitmap.h"
#include "tarq_client_config_dir.h"
#include "tarq_embedded_window.h"
#include "tarq_progress_bar.h"
#include "test_support.h"
#include "toolkit_test_support.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// Passed to toolkit_test_start in toolkit_test::SetUp as the factory for the application object
// the toolkit is started with.
wxAppConsole* make_app()
{
    return new wxApp;
}

// Ends the toolkit after the last test, when a test started it.
class toolkit_environment : public ::testing::Environment {
public:
    // Runs once after every test of the process; the environment is registered with googletest on
    // the next line, which then owns it.
    void TearDown() override { toolkit_test_stop(); }
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new toolkit_environment);

// A pixel as a plain triple, so EXPECT_EQ can compare colours and print both sides when they
// differ.
struct rgb {
    int r, g, b;
    bool operator==(const rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// Reads one pixel's three channels; x and y must lie inside the image.
rgb pixel(const wxImage& image, int x, int y)
{
    return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
}

// A window that remembers how it was asked to resize and to step.
class probe_window : public tarq_embedded_window {
public:
    // steps_left below zero hands each step to the base handler; any other value is returned from
    // every step unchanged.
    probe_window(wxWindow* parent, const wxSize& size, int steps_left = -1)
        : tarq_embedded_window(parent, -1, "probe", wxDefaultPosition, size, 0), steps_left(steps_left)
    {
    }
    // Records each flag the base class passes: 1 when the back buffer was replaced, 0 when the
    // size stayed the same.
    void resize(int changed) override { resizes.push_back(changed); }
    // Draws nothing, so these tests look only at buffer sizes and animation steps, never at
    // pixels.
    void repaint_dc(tarq_bitmap&) override {}
    int animation_callback(int milliseconds) override
    {
        stepped_ms += milliseconds;
        // A returned 0 takes the window off the animation list after this step, and non-zero keeps
        // it, as the list test checks; the base handler logs an error and the window is dropped.
        return steps_left < 0 ? tarq_embedded_window::animation_callback(milliseconds) : steps_left;
    }
    std::vector<int> resizes;
    int steps_left;
    int stepped_ms = 0;
};

// Each test gets its own top-level frame as parent; child windows made with new on it are freed
// when TearDown destroys the frame.
class toolkit_test : public ::testing::Test {
protected:
    // The toolkit is started once per test process and only by the tests
    // that need it: the others run without a display.
    void SetUp() override
    {
        // With no display the test is skipped rather than failed.
        if (!toolkit_test_start(make_app, "tarq_launcher_tests"))
            GTEST_SKIP() << toolkit_test_no_display_line;
        frame_ = new wxFrame(nullptr, -1, "test frame");
    }
    void TearDown() override
    {
        if (frame_)
            frame_->Destroy();
    }
    wxFrame* frame_ = nullptr;
};

// Walks the intrusive list from its static head through animation_next, head first, so the result
// shows both membership and order.
std::vector<tarq_embedded_window*> animation_list_now()
{
    std::vector<tarq_embedded_window*> list;
    for (tarq_embedded_window* w = tarq_embedded_window::animation_list; w; w = w->animation_next)
        list.push_back(w);
    return list;
}

TEST_F(toolkit_test, embedded_window_replaces_its_buffer_only_on_a_size_change)
{
    probe_window window(frame_, wxDefaultSize);
    // Built with the default size, the window still has a 1×1 buffer.
    EXPECT_EQ(1, window.back_buffer->GetWidth());
    EXPECT_EQ(1, window.back_buffer->GetHeight());

    // resize(1) tells that the buffer was replaced; the buffer always
    // matches the window.
    window.SetSize(0, 0, 20, 20);
    window.SetSize(10, 280, 460, 10);
    EXPECT_EQ(460, window.back_buffer->GetWidth());
    EXPECT_EQ(10, window.back_buffer->GetHeight());
    EXPECT_EQ(wxRect(10, 280, 460, 10), window.GetRect());
    window.SetSize(10, 280, 460, 10);
    window.SetSize(50, 10);
    EXPECT_EQ(wxRect(10, 280, 50, 10), window.GetRect()) << "the two-int form keeps the position";
    EXPECT_EQ(50, window.back_buffer->GetWidth());
    // A negative height is clamped to 1×1, and that size change still replaces the buffer.
    window.SetSize(0, -5);
    EXPECT_EQ(wxSize(1, 1), window.GetSize());
    EXPECT_EQ(1, window.back_buffer->GetWidth());
    EXPECT_EQ(1, window.back_buffer->GetHeight());
    window.ResetSize();
    // One flag per size call after construction: 20×20 and 460×10 replace, the repeat does not,
    // then 50×10, the clamp to 1×1 and ResetSize each replace.
    EXPECT_EQ((std::vector<int>{1, 1, 0, 1, 1, 1}), window.resizes);
}

TEST_F(toolkit_test, animation_list_steps_and_drops_windows)
{
    probe_window a(frame_, wxSize(5, 5), 0);
    probe_window b(frame_, wxSize(5, 5), 1);
    probe_window plain(frame_, wxSize(5, 5));
    // Starting adds at the head, so b comes before a, and starting a again leaves one entry for
    // it.
    a.start_animation();
    b.start_animation();
    a.start_animation();
    EXPECT_EQ((std::vector<tarq_embedded_window*>{&b, &a}), animation_list_now());

    // b (first) stays; a asks to leave but still gets this step.
    tarq_embedded_window::animation_update(20);
    EXPECT_EQ(20, a.stepped_ms);
    EXPECT_EQ(20, b.stepped_ms);
    EXPECT_EQ((std::vector<tarq_embedded_window*>{&b}), animation_list_now());

    // plain keeps the base handler, which logs at error level.
    log_capture log(debug_level_errors);
    plain.start_animation();
    tarq_embedded_window::animation_update(20);
    // plain stepped only 20 ms over the two updates, so it was dropped after its first step.
    tarq_embedded_window::animation_update(20);
    EXPECT_EQ((std::vector<tarq_embedded_window*>{&b}), animation_list_now());
    EXPECT_EQ(20, plain.stepped_ms);
    EXPECT_TRUE(log.contains(
        "Error in tarq_embedded_window::animation_callback(), this handler should never be called.\n"));
    b.stop_animation();
    // A second stop on a window already off the list is harmless.
    b.stop_animation();
    EXPECT_TRUE(animation_list_now().empty());
}

// The destructor unlinks the window; otherwise the static list would keep a pointer to a dead
// object.
TEST_F(toolkit_test, destroyed_window_leaves_the_animation_list)
{
    probe_window keep(frame_, wxSize(5, 5), 1);
    keep.start_animation();
    {
        probe_window gone(frame_, wxSize(5, 5), 1);
        gone.start_animation();
    }
    EXPECT_EQ((std::vector<tarq_embedded_window*>{&keep}), animation_list_now());
    keep.stop_animation();
}

TEST_F(toolkit_test, progress_bar_draws_the_done_part_and_the_rest)
{
    tarq_progress_bar* bar = new tarq_progress_bar(frame_, -1, "bar");
    EXPECT_EQ(wxSize(20, 20), bar->GetSize());
    // -1 means nothing has been drawn yet.
    EXPECT_EQ(-1.0, bar->last_drawn_percent);
    bar->set_fg_color(128, 128, 128);
    bar->set_bg_color(32, 32, 32);
    bar->SetSize(10, 280, 460, 10);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct fill_case {
        double percent;
        int fill;
    };
    // Fill is the truncated share of 460 columns, clamped to the bar: 99.9% gives 459.54, so 459;
    // 0.3% gives 1.38, so 1; 0.2% gives 0; a negative percent or NaN gives 0.
    const fill_case cases[] = {
        {50.0, 230}, {99.9, 459}, {0.0, 0}, {0.2, 0}, {0.3, 1}, {100.0, 460}, {250.0, 460},
        {-5.0, 0},   {nan, 0},    {1e300, 460},
    };
    const rgb fg{128, 128, 128};
    const rgb bg{32, 32, 32};
    for (const fill_case& c : cases) {
        bar->percent = c.percent;
        bar->repaint_dc(*bar->back_buffer);
        wxImage image = bar->back_buffer->toolkit_bitmap().ConvertToImage();
        // Checks the first column, the last filled, the first empty and the last, on the top and
        // bottom rows; a column outside the bar, as when fill is 0 or 460, is skipped.
        for (int x : {0, c.fill - 1, c.fill, 459}) {
            if (x < 0 || x > 459)
                continue;
            for (int y : {0, 9})
                EXPECT_EQ(x < c.fill ? fg : bg, pixel(image, x, y)) << c.percent << "% at " << x << "," << y;
        }
        // NaN never equals itself, so it is checked with isnan.
        if (std::isnan(c.percent))
            EXPECT_TRUE(std::isnan(bar->last_drawn_percent));
        else
            EXPECT_EQ(c.percent, bar->last_drawn_percent);
    }
    EXPECT_EQ(459, tarq_progress_bar::fill_columns(460, 99.9));
}

TEST_F(toolkit_test, progress_bar_repaints_only_when_the_percentage_changed)
{
    tarq_progress_bar* bar = new tarq_progress_bar(frame_, -1, "bar");
    frame_->Show();
    bar->display();
    // A new bar paints once after display, which sets last_drawn_percent to 0.
    ASSERT_TRUE(toolkit_test_pump_until([&] { return bar->last_drawn_percent == 0.0; })) << "a new bar paints once";

    bar->set_progress_percent_nodisplay(30.0);
    EXPECT_EQ(0.0, bar->last_drawn_percent) << "storing alone draws nothing";
    bar->display();
    ASSERT_TRUE(toolkit_test_pump_until([&] { return bar->last_drawn_percent == 30.0; }));

    // Stored and taken back before any paint: the bar already shows 30.
    bar->last_drawn_percent = 30.0;
    bar->set_progress_percent_nodisplay(70.0);
    bar->last_drawn_percent = 30.0;
    bar->set_progress_percent(30.0);
    // A sentinel no real percentage takes; it survives the quiet pump only if no paint ran.
    bar->last_drawn_percent = -7.0; // a paint would overwrite this
    toolkit_test_pump_for(toolkit_test_quiet_ms);
    EXPECT_EQ(-7.0, bar->last_drawn_percent);
}

// A configuration directory of its own for the panel tests.
class panel_test : public toolkit_test {
protected:
    void SetUp() override
    {
        toolkit_test::SetUp();
        // GTEST_SKIP in the base SetUp ends only that call, so this must stop here before touching
        // the missing toolkit.
        if (IsSkipped())
            return;
        // Points the configuration directory, and so launcher.cfg, into this test's own temporary
        // HOME.
        setenv("HOME", home_.path().c_str(), 1);
        ASSERT_EQ(1, tarq_client_set_up_config_directory(launcher_config_base_name));
        config_set_beta_test_enable(0);
        // The PNG handler is added only once per process, since the splash images need it.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
        // The images are process-wide and built once, by whichever panel test runs first.
        if (!splash_screen_bitmap)
            construct_all_images();
        window_ = new launcher_frame(launcher_window_title, wxDefaultPosition,
                                     wxSize(launcher_window_width, launcher_window_height));
        // The panel's ticks would start updates and boots; these tests
        // drive the panel by hand.
        window_->panel.timer.Stop();
        download_thread_started = false;
        downloader_finished = 0;
    }
    void TearDown() override
    {
        downloader_finished = 1;
        if (window_)
            window_->Destroy();
        toolkit_test::TearDown();
    }
    // The three status labels' texts, top to bottom.
    std::vector<std::string> labels() const
    {
        const launcher_mw& p = window_->panel;
        return {p.label1.GetLabel().ToStdString(), p.label2.GetLabel().ToStdString(),
                p.label3.GetLabel().ToStdString()};
    }
    temp_dir home_;
    launcher_frame* window_ = nullptr;
};

TEST_F(panel_test, is_laid_out_as_the_splash)
{
    launcher_mw& panel = window_->panel;
    // Before any status update, all three labels hold the window title.
    EXPECT_EQ((std::vector<std::string>(3, "Brennock Launcher")), labels());
    EXPECT_EQ(wxRect(10, 230, 460, 15), panel.label1.GetRect());
    EXPECT_EQ(wxRect(10, 245, 460, 15), panel.label2.GetRect());
    EXPECT_EQ(wxRect(10, 260, 460, 15), panel.label3.GetRect());
    EXPECT_EQ(wxRect(10, 280, 460, 10), panel.progress_bar->GetRect());
    EXPECT_EQ(128, panel.progress_bar->fg_color.g);
    EXPECT_EQ(32, panel.progress_bar->bg_color.g);
    EXPECT_EQ("tarq frame Brennock Launcher", window_->GetName().ToStdString());
    EXPECT_EQ(1, mw_constructor_finished);

    // The whole picture is the splash: the rounded corners clear (black), the
    // title lit.
    ASSERT_NE(nullptr, splash_screen_bitmap);
    EXPECT_EQ(480, splash_screen_bitmap->GetWidth());
    EXPECT_EQ(300, splash_screen_bitmap->GetHeight());
    tarq_bitmap buffer(480, 300);
    panel.repaint_dc(buffer);
    wxImage image = buffer.toolkit_bitmap().ConvertToImage();
    // The top-left corner lies outside the rounded edge and stays black.
    EXPECT_EQ((rgb{0, 0, 0}), pixel(image, 0, 0));
    EXPECT_GT(pixel(image, 80, 27).r, 200) << "inside the first letter of the title";
}

TEST_F(panel_test, progress_from_another_thread_reaches_bar_and_lines_on_the_main_thread)
{
    launcher_mw& panel = window_->panel;
    download_thread_started = true;
    panel.display_keyboard_handler_message();
    EXPECT_EQ("Checking for updates...", labels()[2]);

    std::thread updater([&] { panel.update_download_progress_bar(42.04); });
    updater.join();
    // The percentage is stored at once from the other thread.
    EXPECT_EQ(42.04, panel.progress_bar->percent.load());
    EXPECT_EQ("Checking for updates...", labels()[2]) << "the lines change only on the main thread";
    // The labels change only once the main loop handles the queued update, so the test pumps
    // events until they do.
    ASSERT_TRUE(toolkit_test_pump_until([&] { return labels()[2] == "Downloading - 42.0%"; }));
    EXPECT_EQ("(press 'escape' for options)", labels()[1]);
}

TEST_F(panel_test, escape_and_b_switch_the_lines_and_the_mode)
{
    launcher_mw& panel = window_->panel;
    wxKeyEvent escape(wxEVT_KEY_DOWN);
    escape.m_keyCode = WXK_ESCAPE;
    // Escape switches into the options mode, which shows the version and the beta key.
    panel.KeyDownEvent(escape);
    EXPECT_EQ(1, panel.keyboard_mode);
    EXPECT_EQ((std::vector<std::string>{"", "Launcher Version: 1.096-mac-rc4",
                                        "Press 'escape' to continue, 'b' to enter BETA TEST mode."}),
              labels());
    EXPECT_EQ(*wxWHITE, panel.label2.GetForegroundColour());

    wxKeyEvent b(wxEVT_KEY_DOWN);
    b.m_keyCode = 'B';
    // 'B' toggles beta mode, saves it to launcher.cfg and adds the configuration directory line.
    panel.KeyDownEvent(b);
    EXPECT_EQ(1, config_get_beta_test_enable());
    EXPECT_NE(std::string::npos, read_file(home_.path() + "/Library/Brennock/launcher.cfg")
                                     .find("<beta_test_enable>1</beta_test_enable>"));
    EXPECT_EQ("Launcher Version: 1.096-mac-rc4 - beta test mode enabled", labels()[1]);
    EXPECT_EQ("Config Dir: " + home_.path() + "/Library/Brennock", labels()[0]);

    panel.KeyDownEvent(escape);
    EXPECT_EQ(0, panel.keyboard_mode);
    EXPECT_EQ("(beta test mode - press 'escape' for options)", labels()[1]);
}

TEST_F(panel_test, ticks_count_and_saturate)
{
    launcher_mw& panel = window_->panel;
    wxTimerEvent tick(panel.timer);
    // The lock is held and the run not finished: a tick only counts.
    global_lock_fd = 0;
    panel.elapsed_ms = 0;
    panel.OnTimer(tick);
    EXPECT_EQ(20, panel.elapsed_ms);
    // INT_MAX - 10 plus a 20 ms tick would overflow; the count stops at INT_MAX and stays there.
    panel.elapsed_ms = INT_MAX - 10;
    panel.OnTimer(tick);
    EXPECT_EQ(INT_MAX, panel.elapsed_ms);
    panel.OnTimer(tick);
    EXPECT_EQ(INT_MAX, panel.elapsed_ms);

    log_capture log(debug_level_errors);
    // A tick before the constructor has finished is reported in the log.
    mw_constructor_finished = 0;
    panel.OnTimer(tick);
    mw_constructor_finished = 1;
    EXPECT_EQ(INT_MAX, panel.elapsed_ms);
    EXPECT_TRUE(log.contains("launcher_mw::OnTimer() - constructor not finished?\n"));
    // Put back so later tests do not see the lock as held.
    global_lock_fd = -1;
}

TEST_F(panel_test, window_stays_open_while_an_update_runs)
{
    download_thread_started = true;
    downloader_finished = 0;
    window_->Show();
    // The close is refused while a started update has not finished, and the frame stays shown.
    EXPECT_FALSE(window_->Close(false));
    EXPECT_TRUE(window_->IsShown());
    downloader_finished = 1;
    EXPECT_TRUE(window_->Close(false));
    // After the accepted close, a new frame is built for TearDown to destroy, with its timer
    // stopped as SetUp does.
    window_ = new launcher_frame(launcher_window_title, wxDefaultPosition, wxSize(480, 300));
    window_->panel.timer.Stop();
}

} // namespace
