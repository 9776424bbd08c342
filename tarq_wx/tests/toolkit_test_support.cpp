#include "toolkit_test_support.h"

#include "tarq_client_debug_log.h"
#include "tarq_gui_app.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/rawbmp.h>

#include <cstdlib>

namespace {

wxAppConsole* make_app()
{
    return new tarq_gui_app;
}

// gtest runs every case of this program in a process of its own (under
// ctest), so the toolkit is started once per process before the first test.
class toolkit_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (toolkit_test_start(make_app, "tarq_wx_tests"))
            wxInitAllImageHandlers();
    }
    void TearDown() override { toolkit_test_stop(); }
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new toolkit_environment);

// Every test of this program needs the toolkit: without a display each one
// is skipped before it starts.  (A skip in the environment's set-up would
// report the tests as passed.)
class skip_without_toolkit : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        if (toolkit_test_state() < 0)
            GTEST_SKIP() << toolkit_test_no_display_line;
    }
};

const bool listener_added = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new skip_without_toolkit);
    return true;
}();

} // namespace

// What the library leaves to the program: the toolkit is started without its
// event loop here, so neither is called.
bool tarq_gui_app::OnInit()
{
    return true;
}

int tarq_gui_app::OnExit()
{
    return 0;
}

std::ostream& operator<<(std::ostream& out, const rgba& p)
{
    return out << "(" << p.r << ", " << p.g << ", " << p.b << ", alpha " << p.a << ")";
}

std::vector<rgba> pixels_of(const tarq_bitmap& bitmap)
{
    std::vector<rgba> pixels;
    wxBitmap shared = bitmap.toolkit_bitmap();
    wxAlphaPixelData data(shared);
    if (!data)
        return pixels;
    wxAlphaPixelData::Iterator row(data);
    for (int y = 0; y < data.GetHeight(); ++y) {
        wxAlphaPixelData::Iterator p = row;
        for (int x = 0; x < data.GetWidth(); ++x, ++p)
            pixels.push_back({p.Red(), p.Green(), p.Blue(), p.Alpha()});
        row.OffsetY(data, 1);
    }
    return pixels;
}

rgba pixel_at(const tarq_bitmap& bitmap, int x, int y)
{
    std::vector<rgba> pixels = pixels_of(bitmap);
    size_t at = static_cast<size_t>(y) * bitmap.GetWidth() + x;
    return at < pixels.size() ? pixels[at] : rgba{-1, -1, -1, -1};
}

tarq_bitmap bitmap_of(int width, int height, const std::vector<rgba>& pixels)
{
    wxImage image(width, height);
    image.InitAlpha();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const rgba& p = pixels.at(static_cast<size_t>(y) * width + x);
            image.SetRGB(x, y, p.r, p.g, p.b);
            image.SetAlpha(x, y, p.a);
        }
    }
    return tarq_bitmap(image);
}

tarq_bitmap bitmap_without_pixel_data(int width, int height)
{
    return tarq_bitmap(wxImage(width, height));
}

std::vector<std::string> picture_of(const tarq_bitmap& bitmap, const tarq_color& ink)
{
    std::vector<rgba> pixels = pixels_of(bitmap);
    std::vector<std::string> rows;
    for (int y = 0; y < bitmap.GetHeight(); ++y) {
        std::string row;
        for (int x = 0; x < bitmap.GetWidth(); ++x) {
            const rgba& p = pixels.at(static_cast<size_t>(y) * bitmap.GetWidth() + x);
            row += p.r == ink.r && p.g == ink.g && p.b == ink.b ? '#' : '.';
        }
        rows.push_back(row);
    }
    return rows;
}

void expect_logged_from_level_two(const std::function<void()>& call, const std::string& expect)
{
    {
        log_capture quiet(debug_level_errors);
        call();
        EXPECT_EQ(quiet.text(), "");
    }
    log_capture log(debug_level_diagnostics);
    call();
    EXPECT_EQ(log.text(), expect);
}
