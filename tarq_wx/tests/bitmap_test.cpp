/*
 * Checks tarq_bitmap's pixels through the helpers bitmap_of, pixel_at, pixels_of and picture_of.
 * It covers sizes below 1 raised to 1, new pixels that are opaque black, images that keep their
 * alpha, the two blits with their blend arithmetic and their clipping at every edge and near the
 * int limits, copies that do not share pixels, and a toolkit bitmap that shows what was drawn.
 * Pixel lists run row by row, so pixel (x, y) of a w-wide bitmap sits at index y * w + x.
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

// The pixel a new bitmap holds everywhere, and keeps wherever no blit lands.
const rgba opaque_black{0, 0, 0, 255};

// Expected pixel list of a whole bitmap with count pixels all equal to p, compared against
// pixels_of.
std::vector<rgba> filled(int count, rgba p)
{
    return std::vector<rgba>(static_cast<size_t>(count), p);
}

} // namespace

TEST(TarqBitmap, NewBitmapsAreOpaque)
{
    // Requested size and the size expected after clamping; a negative side becomes 1 just as zero
    // does.
    struct Case {
        int width, height, expect_width, expect_height;
    } cases[] = {
        {3, 2, 3, 2},
        {1, 1, 1, 1},
        // The toolkit refuses empty bitmaps: anything below 1 becomes 1.
        {0, 0, 1, 1},
        {-4, 3, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        tarq_bitmap b(c.width, c.height);
        ASSERT_EQ(b.GetWidth(), c.expect_width);
        ASSERT_EQ(b.GetHeight(), c.expect_height);
        std::vector<rgba> pixels = pixels_of(b);
        // The pixel count must follow the clamped size: -4 x 3 gives 1 x 3, so 3 pixels, each then
        // checked for alpha 255.
        ASSERT_EQ(pixels.size(), static_cast<size_t>(c.expect_width * c.expect_height));
        for (const rgba& p : pixels)
            EXPECT_EQ(p.a, 255);
    }
    // The default constructor gives 16 x 16; (15, 15) is its last pixel, so the check reaches the
    // far corner.
    tarq_bitmap standard;
    EXPECT_EQ(standard.GetWidth(), 16);
    EXPECT_EQ(standard.GetHeight(), 16);
    EXPECT_EQ(pixel_at(standard, 15, 15).a, 255);
}

TEST(TarqBitmap, ImageKeepsItsPixelsAndAlpha)
{
    // Alpha 128 and 0 both survive, so an image is not made opaque the way a new bitmap is.
    tarq_bitmap b = bitmap_of(2, 1, {{200, 100, 50, 128}, {1, 2, 3, 0}});
    EXPECT_EQ(pixel_at(b, 0, 0), (rgba{200, 100, 50, 128}));
    EXPECT_EQ(pixel_at(b, 1, 0), (rgba{1, 2, 3, 0}));
    // Not an image at all: a usable 1 x 1 bitmap instead of a toolkit assertion.
    tarq_bitmap from_nothing{wxImage()};
    // wxImage() holds no data; the result is a 1 x 1 opaque black bitmap.
    EXPECT_EQ(from_nothing.GetWidth(), 1);
    EXPECT_EQ(pixel_at(from_nothing, 0, 0), opaque_black);
}

// The colour is scaled by the source's alpha, shifted by 8: the destination's
// own colour takes no part and its alpha stays.
TEST(TarqBitmap, UseAlphaBlend)
{
    // Each colour channel is source * alpha >> 8: 255 at alpha 255 gives 65025 >> 8 = 254, 200 at
    // alpha 128 gives 100, 10 at alpha 1 gives 0, and 128 or 255 at alpha 2 both give 1.
    struct Case {
        rgba source;
        rgba expect;
    } cases[] = {
        {{255, 255, 255, 255}, {254, 254, 254, 77}},
        {{200, 100, 0, 128}, {100, 50, 0, 77}},
        {{255, 255, 255, 0}, {0, 0, 0, 77}},
        {{10, 20, 30, 1}, {0, 0, 0, 77}},
        {{0, 128, 255, 2}, {0, 1, 1, 77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << c.source);
        // The destination's colour 90, 91, 92 appears in no expected result, so any mixing with it
        // would fail the case.
        tarq_bitmap dest = bitmap_of(1, 1, {{90, 91, 92, 77}});
        dest.DrawBitmapUseAlpha(bitmap_of(1, 1, {c.source}), 0, 0);
        EXPECT_EQ(pixel_at(dest, 0, 0), c.expect);
    }
}

TEST(TarqBitmap, IgnoreAlphaCopiesAllFourChannels)
{
    // Alphas 4, 0 and 128 must arrive unchanged, showing this blit copies rather than blends.
    std::vector<rgba> source_pixels = {{1, 2, 3, 4}, {250, 0, 7, 0}, {9, 8, 7, 255}, {0, 0, 0, 128}};
    tarq_bitmap source = bitmap_of(2, 2, source_pixels);
    tarq_bitmap dest(3, 3);
    dest.DrawBitmapIgnoreAlpha(source, 1, 1);
    // Source (x, y) drawn at (1, 1) lands at index (y + 1) * 3 + x + 1, so (1, 0) goes to 5 and
    // (0, 1) to 7; the rest stays opaque black.
    std::vector<rgba> expect = filled(9, opaque_black);
    expect[4] = source_pixels[0];
    expect[5] = source_pixels[1];
    expect[7] = source_pixels[2];
    expect[8] = source_pixels[3];
    EXPECT_EQ(pixels_of(dest), expect);
}

// A 3 x 3 source with distinct pixels drawn into a 4 x 4 destination at
// places that cut it at each edge.
TEST(TarqBitmap, BlitClipping)
{
    std::vector<rgba> source_pixels;
    // Pixel i gets red 10 * (i + 1) and green i, so every source pixel is distinct and a misplaced
    // one shows.
    for (int i = 0; i < 9; ++i)
        source_pixels.push_back({10 * (i + 1), i, 0, 255});
    tarq_bitmap source = bitmap_of(3, 3, source_pixels);

    struct Case {
        int x, y;
        const char* name;
    } cases[] = {
        {0, 0, "inside"},   {-2, 1, "left edge"},   {2, 1, "right edge"}, {1, -2, "top edge"},
        {1, 3, "bottom edge"}, {-5, -5, "far above left"}, {4, 0, "at the right"}, {0, 4, "at the bottom"},
        {-3, 0, "just left"}, {0, -3, "just above"}, {-1, -1, "top left corner"}, {3, 3, "bottom right corner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarq_bitmap dest(4, 4);
        dest.DrawBitmapIgnoreAlpha(source, c.x, c.y);
        std::vector<rgba> got = pixels_of(dest);
        for (int dy = 0; dy < 4; ++dy) {
            for (int dx = 0; dx < 4; ++dx) {
                // Destination (dx, dy) shows source (dx - x, dy - y) when that lies inside 3 x 3.
                // With x = -2, column 0 shows source column 2, and cases 3 or more pixels outside
                // show nothing.
                const int sx = dx - c.x, sy = dy - c.y;
                const bool covered = sx >= 0 && sx < 3 && sy >= 0 && sy < 3;
                const rgba expect = covered ? source_pixels[static_cast<size_t>(sy * 3 + sx)] : opaque_black;
                EXPECT_EQ(got[static_cast<size_t>(dy * 4 + dx)], expect) << "at " << dx << ", " << dy;
            }
        }
    }
}

TEST(TarqBitmap, LargerSourceIsCutAtRightAndBottom)
{
    tarq_bitmap source(10, 10);
    source.Clear({255, 255, 255});
    tarq_bitmap dest(4, 3);
    // Only columns 2-3 of rows 1-2 are covered; white at alpha 255 blends to 254, which picture_of
    // marks with '#'.
    dest.DrawBitmapUseAlpha(source, 2, 1);
    EXPECT_EQ(picture_of(dest, {254, 254, 254}), (std::vector<std::string>{"....", "..##", "..##"}));
}

TEST(TarqBitmap, PlacementsNearTheIntLimitsDrawNothing)
{
    tarq_bitmap source(3, 3);
    source.Clear({255, 255, 255});
    tarq_bitmap dest(4, 4);
    // INT_MAX and INT_MAX - 1 plus the source's size of 3 would pass the int range, and INT_MIN
    // lies as far the other way; on either axis the destination must stay opaque black.
    const int far[] = {INT_MAX, INT_MAX - 1, INT_MIN};
    for (int x : far) {
        dest.DrawBitmapIgnoreAlpha(source, x, 0);
        dest.DrawBitmapIgnoreAlpha(source, 0, x);
    }
    EXPECT_EQ(pixels_of(dest), filled(16, opaque_black));
}

TEST(TarqBitmap, CopiesAreIndependent)
{
    tarq_bitmap original = bitmap_of(2, 1, {{1, 2, 3, 40}, {5, 6, 7, 80}});
    const std::vector<rgba> before = pixels_of(original);

    tarq_bitmap copied(original);
    tarq_bitmap assigned(5, 5);
    // Assignment also takes the source's size, replacing the 5 x 5 it had.
    assigned = original;
    EXPECT_EQ(pixels_of(copied), before);
    EXPECT_EQ(pixels_of(assigned), before);
    EXPECT_EQ(assigned.GetWidth(), 2);

    // Changing both copies must leave the original's pixels as they were.
    copied.Clear({9, 9, 9});
    assigned.DrawPixel(0, 0, {100, 100, 100});
    EXPECT_EQ(pixels_of(original), before);

    // Self-assignment through a reference must keep the pixels: DrawPixel set the colour to 100
    // but kept alpha 40, and both must survive.
    tarq_bitmap& self = assigned;
    assigned = self;
    EXPECT_EQ(pixel_at(assigned, 0, 0), (rgba{100, 100, 100, 40}));
}

// The toolkit's bitmap handed out for painting shares the drawn pixels.
TEST(TarqBitmap, ToolkitBitmapShowsTheDrawing)
{
    tarq_bitmap b(2, 2);
    b.Clear({10, 20, 30});
    wxImage image = b.toolkit_bitmap().ConvertToImage();
    EXPECT_EQ(image.GetRed(1, 1), 10);
    EXPECT_EQ(image.GetGreen(1, 1), 20);
    EXPECT_EQ(image.GetBlue(1, 1), 30);
}

// Without pixel data nothing changes, and the failure is logged at level 2.
TEST(TarqBitmap, MissingPixelDataIsLoggedFromLevelTwo)
{
    tarq_bitmap good(2, 2);
    tarq_bitmap bad = bitmap_without_pixel_data(2, 2);
    struct Case {
        const char* expect;
        // std::function lets each case hold a lambda capturing good and bad by reference, so all
        // cases share both bitmaps.
        std::function<void()> call;
    } cases[] = {
        {"Error in tarq_bitmap::ClearAlpha(), pixel data failed?\n", [&] { bad.InitClearAlpha(); }},
        {"Error in tarq_bitmap::DrawBitmapUseAlpha(), pixel data dest failed?\n",
         [&] { bad.DrawBitmapUseAlpha(good, 0, 0); }},
        {"Error in tarq_bitmap::DrawBitmapUseAlpha(), pixel data src failed?\n",
         [&] { good.DrawBitmapUseAlpha(bad, 0, 0); }},
        {"Error in tarq_bitmap::DrawBitmapIgnoreAlpha(), pixel data dest failed?\n",
         [&] { bad.DrawBitmapIgnoreAlpha(good, 0, 0); }},
        {"Error in tarq_bitmap::DrawBitmapIgnoreAlpha(), pixel data src failed?\n",
         [&] { good.DrawBitmapIgnoreAlpha(bad, 0, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        expect_logged_from_level_two(c.call, c.expect);
        // After each logged failure, good must still be all opaque black, whichever side of the
        // call it was on.
        EXPECT_EQ(pixels_of(good), filled(4, opaque_black));
    }
}
