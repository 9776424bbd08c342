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

void fail_on_assert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE() << "toolkit assertion " << cond.utf8_str().data() << " in " << func.utf8_str().data() << " at "
                  << file.utf8_str().data() << ":" << line << ": " << msg.utf8_str().data();
}

// gtest runs every case of this program in a process of its own (under
// ctest), so the toolkit is started once per process before the first test
// and shows nothing.  Its assertions fail the running test instead of opening
// a dialog that nobody would close.  The accessibility bridge is kept off: it
// talks to a bus that Xvfb runs do not have and leaks what it allocated for
// that, which the leak checker of the sanitizer build would report.
class toolkit_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("NO_AT_BRIDGE", "1", 1);
        wxSetAssertHandler(fail_on_assert);
        wxApp::SetInstance(new tarq_gui_app);
        static char name[] = "tarq_wx_tests";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display? run the tests under xvfb-run";
        wxInitAllImageHandlers();
    }
    void TearDown() override { wxEntryCleanup(); }
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new toolkit_environment);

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
