/*
 * Tests the drawing calls of tarq_bitmap on bitmaps a few pixels wide, comparing either exact
 * pixels or a picture of rows in which '#' marks where the ink colour landed. Most tests are
 * tables of cases run in a loop, each under SCOPED_TRACE so a failure names its case. The helper
 * drawn() starts a fresh bitmap, runs one drawing call and returns its picture. window_of() cuts a
 * region out of a larger bitmap, so a clipped drawing can be checked pixel for pixel against the
 * same drawing done whole with its coordinates shifted. Throughout, the cases push coordinates,
 * radii and channel values to the ends of the int range to check clipping and the absence of
 * overflow.
 */
#include "tarq_bitmap.h"

#include "tarq_client_debug_log.h"
#include "test_support.h"
#include "toolkit_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace {

// Pure red is the ink that picture_of() looks for, so any other colour, black included, shows as
// '.'.
const tarq_color ink{255, 0, 0};
// Black is also the colour of a fresh bitmap, so a gradient from black changes only the red
// channel that the gradient cases read.
const tarq_color black{0, 0, 0};
using picture = std::vector<std::string>;

// Draws on a fresh opaque black bitmap and returns where the ink went.
picture drawn(int width, int height, const std::function<void(tarq_bitmap&)>& draw)
{
    tarq_bitmap b(width, height);
    draw(b);
    return picture_of(b, ink);
}

// The window of `big` whose top-left pixel is (x, y), `width` x `height`.
std::vector<rgba> window_of(const tarq_bitmap& big, int x, int y, int width, int height)
{
    // at() throws on an index past the end, so a window reaching outside `big` fails the test
    // instead of reading past the vector.
    std::vector<rgba> all = pixels_of(big), part;
    // Pixels are taken in row-major order, index row * width + col, so the window compares in the
    // same order as pixels_of() of a bitmap of the window's size.
    for (int row = y; row < y + height; ++row)
        for (int col = x; col < x + width; ++col)
            part.push_back(all.at(static_cast<size_t>(row) * big.GetWidth() + col));
    return part;
}

} // namespace

TEST(TarqBitmapDraw, PixelIsClippedAndTakesLowBits)
{
    // The alphas 60 and 255 are kept by DrawPixel, so the expectations below show that only the
    // colour changes.
    tarq_bitmap b = bitmap_of(2, 1, {{1, 1, 1, 60}, {1, 1, 1, 255}});
    b.DrawPixel(-1, 0, ink);
    b.DrawPixel(2, 0, ink);
    b.DrawPixel(0, 1, ink);
    b.DrawPixel(0, -1, ink);
    // Coordinates to the left, right, above, below and at INT_MAX all change nothing.
    b.DrawPixel(INT_MAX, INT_MAX, ink);
    EXPECT_EQ(pixels_of(b), (std::vector<rgba>{{1, 1, 1, 60}, {1, 1, 1, 255}}));
    // Each channel keeps its low eight bits: 300 gives 44, -1 gives 255 and 256 gives 0, while the
    // pixel's alpha of 60 stays.
    b.DrawPixel(0, 0, 300, -1, 256);
    b.DrawPixel(1, 0, {7, 8, 9});
    EXPECT_EQ(pixels_of(b), (std::vector<rgba>{{44, 255, 0, 60}, {7, 8, 9, 255}}));
}

TEST(TarqBitmapDraw, ClearSetsColourAndOpaqueAlpha)
{
    tarq_bitmap b = bitmap_of(2, 1, {{1, 1, 1, 0}, {1, 1, 1, 99}});
    // Unlike the other calls, Clear() makes alpha 255 whatever it was before, 0 or 99 here.
    b.Clear({5, 6, 7});
    EXPECT_EQ(pixels_of(b), (std::vector<rgba>{{5, 6, 7, 255}, {5, 6, 7, 255}}));
}

TEST(TarqBitmapDraw, FilledRectangles)
{
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        picture expect;
    } cases[] = {
        {"corners in order", 1, 1, 3, 2, {".....", ".###.", ".###.", "....."}},
        {"corners swapped", 3, 2, 1, 1, {".....", ".###.", ".###.", "....."}},
        {"mixed corners", 3, 1, 1, 2, {".....", ".###.", ".###.", "....."}},
        {"top left off", -3, -3, 1, 1, {"##...", "##...", ".....", "....."}},
        {"bottom right off", 3, 2, 99, 99, {".....", ".....", "...##", "...##"}},
        {"wholly left", -5, 0, -1, 3, {".....", ".....", ".....", "....."}},
        {"wholly above", 0, -5, 4, -1, {".....", ".....", ".....", "....."}},
        {"at the right", 5, 0, 9, 3, {".....", ".....", ".....", "....."}},
        {"at the bottom", 0, 4, 4, 9, {".....", ".....", ".....", "....."}},
        {"the int range", INT_MIN, INT_MIN, INT_MAX, INT_MAX, {"#####", "#####", "#####", "#####"}},
        {"one pixel", 4, 3, 4, 3, {".....", ".....", ".....", "....#"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drawn(5, 4, [&](tarq_bitmap& b) { b.DrawFilledRectangle(c.x1, c.y1, c.x2, c.y2, ink); }),
                  c.expect);
    }
    // A filled rectangle keeps the pixel's alpha of 33, where Clear() would have set 255.
    tarq_bitmap b = bitmap_of(1, 1, {{0, 0, 0, 33}});
    b.DrawFilledRectangle(0, 0, 0, 0, ink);
    EXPECT_EQ(pixel_at(b, 0, 0), (rgba{255, 0, 0, 33}));
}

// n columns (or rows) get steps 1 to n of the n + 1 between the two colours;
// the unclipped span sets the step, the first drawn column gets one step.
TEST(TarqBitmapDraw, GradientSteps)
{
    const tarq_color red{255, 0, 0};
    struct Case {
        const char* name;
        bool along_x;
        int x1, y1, x2, y2;
        tarq_color c1, c2;
        std::vector<int> expect_red; // along the gradient, from column or row 0
    } cases[] = {
        {"two columns", true, 0, 0, 1, 0, black, red, {85, 170, 0, 0}},
        {"two columns swapped corners", true, 1, 0, 0, 0, black, red, {85, 170, 0, 0}},
        {"falling", true, 0, 0, 2, 0, red, black, {191, 127, 63, 0}},
        {"cut at the left", true, -2, 0, 1, 0, black, red, {51, 102, 0, 0}},
        {"cut at the right", true, 2, 0, 9, 0, black, red, {0, 0, 28, 56}},
        {"rows", false, 0, 0, 0, 2, black, red, {63, 127, 191, 0}},
        {"rows cut at the top", false, 0, -1, 0, 1, black, red, {63, 127, 0, 0}},
        {"wide channels take their low bits", true, 0, 0, 0, 0, {0, 0, 0}, {768, 0, 0}, {128, 0, 0, 0}},
        {"the whole int span", true, INT_MIN, 0, INT_MAX, 0, {200, 0, 0}, {255, 0, 0}, {200, 200, 200, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarq_bitmap b(4, 4);
        if (c.along_x)
            b.DrawXGradientRectangle(c.x1, c.y1, c.x2, c.y2, c.c1, c.c2);
        else
            b.DrawYGradientRectangle(c.x1, c.y1, c.x2, c.y2, c.c1, c.c2);
        for (int i = 0; i < 4; ++i) {
            rgba p = c.along_x ? pixel_at(b, i, 0) : pixel_at(b, 0, i);
            EXPECT_EQ(p.r, c.expect_red[static_cast<size_t>(i)]) << "at " << i;
            EXPECT_EQ(p.a, 255);
        }
    }
    // Every row of an X gradient, every column of a Y gradient, alike.
    tarq_bitmap b(3, 3);
    b.DrawXGradientRectangle(0, 0, 2, 2, black, {0, 255, 0});
    // The Y gradient overdraws column 2 of the X gradient, so (2, 1) holds step 2 of 4 of blue
    // (127) with no green.
    b.DrawYGradientRectangle(2, 0, 2, 2, black, {0, 0, 255});
    EXPECT_EQ(pixel_at(b, 1, 2), (rgba{0, 127, 0, 255}));
    EXPECT_EQ(pixel_at(b, 1, 0), pixel_at(b, 1, 2));
    EXPECT_EQ(pixel_at(b, 2, 1), (rgba{0, 0, 127, 255}));
}

TEST(TarqBitmapDraw, FilledCircles)
{
    struct Case {
        int cx, cy, radius;
        picture expect;
    } cases[] = {
        {3, 3, -1, {".......", ".......", ".......", "...#...", ".......", ".......", "......."}},
        {3, 3, 0, {".......", ".......", ".......", "...#...", ".......", ".......", "......."}},
        {3, 3, 1, {".......", ".......", "..###..", "..###..", "..###..", ".......", "......."}},
        {3, 3, 2, {".......", "..###..", ".#####.", ".#####.", ".#####.", "..###..", "......."}},
        {0, 0, 2, {"###....", "###....", "##.....", ".......", ".......", ".......", "......."}},
        {6, 6, 1, {".......", ".......", ".......", ".......", ".......", ".....##", ".....##"}},
        {3, 9, 1, {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
        {3, -2, 1, {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
        {-2, 3, 1, {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "centre " << c.cx << ", " << c.cy << " radius " << c.radius);
        EXPECT_EQ(drawn(7, 7, [&](tarq_bitmap& b) { b.DrawFilledCircle(c.cx, c.cy, c.radius, ink); }), c.expect);
    }
}

TEST(TarqBitmapDraw, CirclesOfExtremeRadiusOrCentre)
{
    const picture full(4, "####"), empty(4, "....");
    struct Case {
        int cx, cy, radius;
        picture expect;
    } cases[] = {
        {1, 1, INT_MAX, full},
        {INT_MIN, INT_MIN, INT_MAX, empty},
        {INT_MAX, INT_MAX, INT_MAX, empty},
        // The half width near 2^31 is only as exact as a float.
        {INT_MIN + 1000, 2, INT_MAX, full},
        {1, 1, INT_MIN, {"....", ".#..", "....", "...."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << ", " << c.cy << " radius " << c.radius);
        EXPECT_EQ(drawn(4, 4, [&](tarq_bitmap& b) { b.DrawFilledCircle(c.cx, c.cy, c.radius, ink); }), c.expect);
    }
}

// Both line kinds, both point orders.  The two kinds move the minor
// coordinate at different error values, so they differ on (0, 0)-(2, 1).
TEST(TarqBitmapDraw, Lines)
{
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        picture solid, graded;
    } cases[] = {
        {"shallow", 0, 0, 2, 1, {"##..", "..#.", "....", "...."}, {"#...", ".##.", "....", "...."}},
        {"shallow reversed", 2, 1, 0, 0, {"##..", "..#.", "....", "...."}, {"##..", "..#.", "....", "...."}},
        {"steep", 0, 0, 1, 3, {"#...", "#...", ".#..", ".#.."}, {"#...", ".#..", ".#..", ".#.."}},
        {"steep reversed", 1, 3, 0, 0, {"#...", "#...", ".#..", ".#.."}, {"#...", "#...", "#...", ".#.."}},
        {"diagonal", 0, 3, 3, 0, {"...#", "..#.", ".#..", "#..."}, {"...#", "..#.", ".#..", "#..."}},
        {"one point", 2, 2, 2, 2, {"....", "....", "..#.", "...."}, {"....", "....", "..#.", "...."}},
        {"horizontal", 3, 1, 0, 1, {"....", "####", "....", "...."}, {"....", "####", "....", "...."}},
        {"off the bitmap", -9, 0, 1, 5, {"....", "....", "....", "...."}, {"....", "....", "....", "...."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drawn(4, 4, [&](tarq_bitmap& b) { b.DrawLine(c.x1, c.y1, c.x2, c.y2, ink); }), c.solid);
        EXPECT_EQ(drawn(4, 4, [&](tarq_bitmap& b) { b.DrawGradientLine(c.x1, c.y1, c.x2, c.y2, ink, ink); }),
                  c.graded);
    }
}

TEST(TarqBitmapDraw, GradientLineColours)
{
    struct Case {
        int x1, y1, x2, y2;
        std::vector<int> expect_red; // along row 0 or column 0
        bool along_x;
    } cases[] = {
        {0, 0, 2, 0, {0, 85, 170, 0}, true},
        {2, 0, 0, 0, {170, 85, 0, 0}, true},
        {0, 0, 1, 0, {0, 127, 0, 0}, true},
        {0, 3, 0, 0, {191, 127, 63, 0}, false},
        {-2, 0, 3, 0, {85, 127, 170, 212}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << ", " << c.y1 << " to " << c.x2 << ", " << c.y2);
        tarq_bitmap b(4, 4);
        b.DrawGradientLine(c.x1, c.y1, c.x2, c.y2, black, {255, 0, 0});
        for (int i = 0; i < 4; ++i) {
            rgba p = c.along_x ? pixel_at(b, i, 0) : pixel_at(b, 0, i);
            EXPECT_EQ(p.r, c.expect_red[static_cast<size_t>(i)]) << "at " << i;
        }
    }
}

// Lines are only walked over the bitmap, starting from a worked-out state:
// a line drawn with far ends must give the same pixels as the same line drawn
// whole on a bitmap large enough to hold it.
TEST(TarqBitmapDraw, LinesFromOutsideMatchTheWholeLine)
{
    struct Case {
        int x1, y1, x2, y2;
    } cases[] = {
        {-300, -17, 40, 9},  {40, 9, -300, -17},  {-7, -250, 3, 30},   {3, 30, -7, -250},
        {-290, 220, 37, -5}, {37, -5, -290, 220}, {-200, 10, 200, 12}, {5, -123, 6, 300},
        {-100, -100, 100, 100}, {13, 27, -211, -5},
    };
    // A margin of 320 holds every end of the cases once shifted (-300 + 320 = 20, 300 + 320 = 620,
    // inside 656), so `big` draws each line whole.
    const int size = 16, margin = 320;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << ", " << c.y1 << " to " << c.x2 << ", " << c.y2);
        tarq_bitmap small(size, size), big(size + 2 * margin, size + 2 * margin);
        small.DrawLine(c.x1, c.y1, c.x2, c.y2, ink);
        big.DrawLine(c.x1 + margin, c.y1 + margin, c.x2 + margin, c.y2 + margin, ink);
        EXPECT_EQ(pixels_of(small), window_of(big, margin, margin, size, size)) << "solid";

        tarq_bitmap small_graded(size, size), big_graded(size + 2 * margin, size + 2 * margin);
        // The graded lines check that the colour reached where the line enters the bitmap matches
        // the colour of the whole line at that pixel, on every channel.
        small_graded.DrawGradientLine(c.x1, c.y1, c.x2, c.y2, {0, 0, 0}, {255, 128, 64});
        big_graded.DrawGradientLine(c.x1 + margin, c.y1 + margin, c.x2 + margin, c.y2 + margin, {0, 0, 0},
                                    {255, 128, 64});
        EXPECT_EQ(pixels_of(small_graded), window_of(big_graded, margin, margin, size, size)) << "graded";
    }
}

// Ends anywhere in the int range: no overflow, no endless walk.
TEST(TarqBitmapDraw, LinesWithExtremeEnds)
{
    struct Case {
        int x1, y1, x2, y2;
        picture expect;
    } cases[] = {
        {INT_MIN, 0, INT_MAX, 0, {"####", "....", "....", "...."}},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, {"#...", ".#..", "..#.", "...#"}},
        {INT_MAX, INT_MAX, INT_MIN, INT_MIN, {"#...", ".#..", "..#.", "...#"}},
        {2, INT_MIN, 2, INT_MAX, {"..#.", "..#.", "..#.", "..#."}},
        {INT_MIN, INT_MAX, INT_MAX, INT_MIN, {"....", "....", "....", "...."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << ", " << c.y1 << " to " << c.x2 << ", " << c.y2);
        EXPECT_EQ(drawn(4, 4, [&](tarq_bitmap& b) { b.DrawLine(c.x1, c.y1, c.x2, c.y2, ink); }), c.expect);
        EXPECT_EQ(drawn(4, 4, [&](tarq_bitmap& b) { b.DrawGradientLine(c.x1, c.y1, c.x2, c.y2, ink, ink); }),
                  c.expect);
    }
}

// The example triangle: rows 1 to 10 filled from x 0 to x y, row 0 only by
// the outline, which is drawn over the fill.
TEST(TarqBitmapDraw, TrianglePolygon)
{
    const tarq_color outline{0, 0, 255}, fill{255, 0, 0};
    wxPoint points[] = {{0, 0}, {10, 10}, {0, 10}};
    tarq_bitmap b(13, 12);
    // The offset (1, 0) moves every point one column right, so px below is the triangle's own x;
    // column 12 and row 11 stay black.
    b.DrawPolygon(3, points, 1, 0, outline, fill);
    std::vector<rgba> pixels = pixels_of(b);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 13; ++x) {
            const int px = x - 1; // the x offset
            // The outline covers the two legs and the bottom edge between the points, and wins
            // over the fill where they meet.
            const bool on_outline = y <= 10 && (px == 0 || px == y || y == 10) && px >= 0 && px <= y;
            const bool in_fill = y >= 1 && y <= 10 && px >= 0 && px <= y;
            rgba expect{0, 0, 0, 255};
            if (on_outline)
                expect = {0, 0, 255, 255};
            else if (in_fill)
                expect = {255, 0, 0, 255};
            EXPECT_EQ(pixels[static_cast<size_t>(y * 13 + x)], expect) << "at " << x << ", " << y;
        }
    }
}

TEST(TarqBitmapDraw, PolygonPointCountLimits)
{
    std::vector<wxPoint> points;
    for (int i = 0; i < 1000; ++i)
        points.push_back({i % 2 ? 3 : 0, i * 4 / 1000});
    struct Case {
        int count;
        const char* expect_log;
        bool draws;
    } cases[] = {
        {2, "Error in tarq_bitmap::DrawPolygon(), only got 2 points, need a minimum of 3.\n", false},
        {0, "Error in tarq_bitmap::DrawPolygon(), only got 0 points, need a minimum of 3.\n", false},
        {-7, "Error in tarq_bitmap::DrawPolygon(), only got -7 points, need a minimum of 3.\n", false},
        {1000, "Error in tarq_bitmap::DrawPolygon(), got 1000 points, max is 1000.\n", false},
        {999, "", true},
        {3, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        log_capture log(debug_level_errors);
        tarq_bitmap b(4, 4);
        b.DrawPolygon(c.count, points.data(), 0, 0, ink, ink);
        EXPECT_EQ(log.text(), c.expect_log);
        EXPECT_EQ(picture_of(b, ink) != picture(4, "...."), c.draws);
    }
}

// A polygon from far above is not scanned above the bitmap: what shows must
// be what the same polygon gives when scanned whole on a taller bitmap.
TEST(TarqBitmapDraw, PolygonCutAtTheTopMatchesTheWholePolygon)
{
    const std::vector<std::vector<wxPoint>> polygons = {
        {{0, -40}, {19, 11}, {2, 15}},
        {{3, -300}, {17, 2}, {9, 19}, {0, 6}},
        {{10, -90}, {18, 5}, {12, 3}, {14, 18}, {1, 12}, {6, -20}},
        {{0, -33}, {1, -33}, {19, 8}, {5, 19}},
    };
    // A rise of 320 lifts the lowest point, -300, to row 20 of `whole`, so that bitmap holds every
    // polygon whole.
    const int width = 20, height = 20, rise = 320;
    const tarq_color outline{0, 0, 255}, fill{255, 0, 0};
    for (size_t i = 0; i < polygons.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<wxPoint> points = polygons[i];
        tarq_bitmap cut(width, height), whole(width, height + rise);
        cut.DrawPolygon(static_cast<int>(points.size()), points.data(), 0, 0, outline, fill);
        whole.DrawPolygon(static_cast<int>(points.size()), points.data(), 0, rise, outline, fill);
        EXPECT_EQ(pixels_of(cut), window_of(whole, 0, rise, width, height));
        // The check that the cut picture holds some fill keeps the comparison above from passing
        // on two empty bitmaps.
        EXPECT_NE(picture_of(cut, fill), picture(height, std::string(width, '.')));
    }
}

// Points and offsets anywhere in the int range: no overflow, and the fill
// runs over the bitmap's rows only.
TEST(TarqBitmapDraw, PolygonWithExtremePoints)
{
    wxPoint points[] = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}};
    tarq_bitmap b(4, 4);
    b.DrawPolygon(3, points, 0, 0, {0, 0, 255}, ink);
    // Below the diagonal from the top-left: filled or outlined.
    EXPECT_EQ(picture_of(b, ink), (picture{"....", "#...", "##..", "###."}));

    wxPoint far[] = {{INT_MAX, 0}, {INT_MAX, INT_MAX}, {0, INT_MAX}};
    tarq_bitmap c(4, 4);
    // Offsets at INT_MAX and INT_MIN, added to points near the same ends, must not wrap the
    // polygon back onto the bitmap.
    c.DrawPolygon(3, far, INT_MAX, INT_MIN, ink, ink);
    c.DrawPolygon(3, far, INT_MIN, INT_MAX, ink, ink);
    EXPECT_EQ(picture_of(c, ink), picture(4, "...."));
}

TEST(TarqBitmapDraw, MissingPixelDataIsLoggedFromLevelTwo)
{
    tarq_bitmap bad = bitmap_without_pixel_data(3, 3);
    struct Case {
        const char* expect;
        std::function<void()> call;
    } cases[] = {
        {"Error in tarq_bitmap::Clear(), pixel data failed?\n", [&] { bad.Clear(ink); }},
        {"Error in tarq_bitmap::DrawFilledRectangle(), pixel data failed?\n",
         [&] { bad.DrawFilledRectangle(0, 0, 1, 1, ink); }},
        {"Error in tarq_bitmap::DrawXGradientRectangle(), pixel data failed?\n",
         [&] { bad.DrawXGradientRectangle(0, 0, 1, 1, ink, black); }},
        {"Error in tarq_bitmap::DrawYGradientRectangle(), pixel data failed?\n",
         [&] { bad.DrawYGradientRectangle(0, 0, 1, 1, ink, black); }},
        {"Error in tarq_bitmap::DrawFilledCircle(), pixel data failed?\n",
         [&] { bad.DrawFilledCircle(1, 1, 1, ink); }},
        // The pixel, line and polygon operations fail silently.
        {"", [&] { bad.DrawPixel(1, 1, ink); }},
        {"", [&] { bad.DrawLine(0, 0, 2, 2, ink); }},
        {"", [&] { bad.DrawGradientLine(0, 0, 2, 2, ink, black); }},
        {"", [&] {
             wxPoint points[] = {{0, 0}, {2, 2}, {0, 2}};
             bad.DrawPolygon(3, points, 0, 0, ink, ink);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        // The pixel, line and polygon calls are expected to log nothing; the five filling calls
        // log their own error lines.
        expect_logged_from_level_two(c.call, c.expect);
    }
}
