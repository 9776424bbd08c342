/*
 * Checks how tarq_bitmap draws text. A glyph is a bitmap whose green channel gives each pixel's
 * coverage. DrawTextGlyph blends a foreground with a background by that coverage, and
 * DrawTextGlyphTransparent blends one colour over the pixel already there; in the cases shown the
 * destination's alpha is never changed, and glyphs clip at every edge as blits do. RenderText and
 * RenderTextTransparent walk a string through tarq_font's glyph table, placing each glyph to the
 * right of the last, and GetTextSize measures the same walk. A glyph without pixel data logs one
 * line and draws nothing.
 */
#include "tarq_bitmap.h"
#include "tarq_font.h"

#include "tarq_client_debug_log.h"
#include "test_support.h"
#include "toolkit_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace {

const tarq_color white{255, 255, 255};
const tarq_color black{0, 0, 0};

// A glyph whose every pixel has the given coverage in green; red and blue
// carry noise that must not be read.
tarq_bitmap glyph_of(int width, int height, int coverage)
{
    // Red 77, blue 99 and alpha 13 are noise, so every expected result depends only on the
    // coverage in green.
    return bitmap_of(width, height,
                     std::vector<rgba>(static_cast<size_t>(width * height), rgba{77, coverage, 99, 13}));
}

// A glyph whose coverage grows 10 per column: column c has coverage 10 * (c + 1).
tarq_bitmap column_glyph(int width, int height)
{
    // All rows are equal, and column x has coverage 10 * (x + 1): 10, 20, 30, 40, 50 across five
    // columns.
    std::vector<rgba> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back({0, 10 * (x + 1), 0, 255});
    return bitmap_of(width, height, pixels);
}

} // namespace

TEST(TarqBitmapText, OpaqueGlyphBlend)
{
    // For coverage 100 the expected channels fit (fg * 100 + bg * 155) >> 8: red 20000 >> 8 = 78,
    // green 31000 >> 8 = 121, blue 12750 >> 8 = 49. Full coverage of white gives 254, and the
    // background channel given as 300 comes out as 44 at coverage 0.
    struct Case {
        int coverage;
        tarq_color foreground, background;
        rgba expect;
    } cases[] = {
        {0, white, black, {0, 0, 0, 40}},
        {128, white, black, {127, 127, 127, 40}},
        {255, white, black, {254, 254, 254, 40}},
        {0, white, {300, 2, 3}, {44, 2, 3, 40}},
        {100, {200, 0, 50}, {0, 200, 50}, {78, 121, 49, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coverage);
        // The destination's colour 9, 9, 9 takes no part in any result; its alpha 40 is kept.
        tarq_bitmap dest = bitmap_of(1, 1, {{9, 9, 9, 40}});
        dest.DrawTextGlyph(glyph_of(1, 1, c.coverage), 0, 0, c.foreground, c.background);
        EXPECT_EQ(pixel_at(dest, 0, 0), c.expect);
    }
}

TEST(TarqBitmapText, TransparentGlyphBlend)
{
    // For coverage above 0 the results fit (colour * coverage + old * (255 - coverage)) >> 8. At
    // 128, green gives (32640 + 12700) >> 8 = 177 and blue gives (32640 + 25400) >> 8 = 226; at 1,
    // black over 200 gives 50800 >> 8 = 198. Coverage 0 leaves the old pixel unchanged.
    struct Case {
        int coverage;
        rgba old;
        tarq_color colour;
        rgba expect;
    } cases[] = {
        {0, {10, 20, 30, 40}, white, {10, 20, 30, 40}},
        {255, {0, 0, 0, 40}, white, {254, 254, 254, 40}},
        {128, {0, 100, 200, 40}, {255, 255, 255}, {127, 177, 226, 40}},
        {1, {200, 200, 200, 7}, black, {198, 198, 198, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coverage);
        tarq_bitmap dest = bitmap_of(1, 1, {c.old});
        dest.DrawTextGlyphTransparent(glyph_of(1, 1, c.coverage), 0, 0, c.colour);
        EXPECT_EQ(pixel_at(dest, 0, 0), c.expect);
    }
}

// Glyphs clip like blits: glyph pixel (dx - x, dy - y) lands on (dx, dy).
TEST(TarqBitmapText, GlyphClipping)
{
    const tarq_bitmap glyph = column_glyph(5, 2);
    struct Case {
        int x, y;
        std::vector<int> expect_row0, expect_row1; // red of the destination
    } cases[] = {
        {-3, 0, {39, 49, 0, 0}, {39, 49, 0, 0}},
        {2, 1, {0, 0, 0, 0}, {0, 0, 9, 19}},
        {0, -1, {9, 19, 29, 39}, {0, 0, 0, 0}},
        {4, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {0, 2, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {-5, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {INT_MAX, INT_MAX, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    // At x = -3, column 0 gets glyph column 3 (red 39) and column 1 gets glyph column 4 (red 49);
    // placements 4 or more pixels outside, and INT_MAX, change nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.x << ", " << c.y);
        // Both start opaque black, so white at coverage c shows as red c * 255 >> 8: 10 gives 9,
        // 40 gives 39, 50 gives 49.
        tarq_bitmap opaque(4, 2), transparent(4, 2);
        opaque.DrawTextGlyph(glyph, c.x, c.y, white, black);
        transparent.DrawTextGlyphTransparent(glyph, c.x, c.y, white);
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(pixel_at(opaque, x, 0).r, c.expect_row0[static_cast<size_t>(x)]) << "column " << x;
            EXPECT_EQ(pixel_at(opaque, x, 1).r, c.expect_row1[static_cast<size_t>(x)]) << "column " << x;
        }
        // Coverage over black with white is the same blend in both forms.
        EXPECT_EQ(pixels_of(transparent), pixels_of(opaque));
    }
}

TEST(TarqBitmapText, TextSize)
{
    tarq_bitmap big_a(8, 12), small_b(7, 10);
    tarq_font font;
    // glyphs is indexed by character and holds pointers to bitmaps the test owns; characters never
    // set have no glyph.
    font.glyphs['A'] = &big_a;
    font.glyphs['b'] = &small_b;
    // Width sums the glyphs' widths: "Ab" is 8 + 7 = 15 and "A?A" is 16, with '?' adding nothing.
    // In these cases height comes from the last glyph, not the tallest: "Ab" gives 10, "bA" gives
    // 12. Text without any glyph measures 0 x 0.
    struct Case {
        const char* text;
        int width, height;
    } cases[] = {
        {"Ab", 15, 10},
        {"bA", 15, 12},
        {"", 0, 0},
        {"xyz", 0, 0},
        {"A?A", 16, 12},
        {"\xc1", 8, 12}, // 193 shares the glyph of 65
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int width = -1, height = -1;
        big_a.GetTextSize(&font, c.text, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
    // With null text neither output is written, so the -5 and -6 placed there remain.
    int width = -5, height = -6;
    big_a.GetTextSize(&font, nullptr, &width, &height);
    EXPECT_EQ(width, -5);
    EXPECT_EQ(height, -6);
}

TEST(TarqBitmapText, RenderPlacesGlyphsSideBySide)
{
    // Full coverage of ink red over black gives red 254, the colour picture_of marks with '#';
    // wide is 2 x 1 and narrow is 1 x 2.
    tarq_bitmap wide = glyph_of(2, 1, 255), narrow = glyph_of(1, 2, 255);
    tarq_font font;
    font.glyphs['w'] = &wide;
    font.glyphs['n'] = &narrow;
    const tarq_color ink{255, 0, 0};
    // In "n?w" at (1, 1) the glyphless '?' takes no space, so w starts at column 2 right after n,
    // and row 2 is clipped. In "ww" at -3, only the second w's right pixel reaches column 0.
    struct Case {
        const char* text;
        int x, y;
        std::vector<std::string> expect; // where red 254 went
    } cases[] = {
        {"wn", 0, 0, {"###...", "..#..."}},
        {"n?w", 1, 1, {"......", ".###.."}},
        {"\xeew", 4, 0, {"....##", "....#."}}, // 238 shares the glyph of 110, n
        {"ww", -3, 0, {"#.....", "......"}},
        {"wn", 6, 0, {"......", "......"}},
        {"wn", 7, 0, {"......", "......"}},
        {"wn", 0, 2, {"......", "......"}},
        {"zz", 0, 0, {"......", "......"}},
        {"", 0, 0, {"......", "......"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " at " << c.x << ", " << c.y);
        // Both forms drawn over black give the same picture, so one expected picture serves both.
        tarq_bitmap opaque(6, 2), transparent(6, 2);
        opaque.RenderText(&font, c.text, c.x, c.y, ink, black);
        transparent.RenderTextTransparent(&font, c.text, c.x, c.y, ink);
        EXPECT_EQ(picture_of(opaque, {254, 0, 0}), c.expect);
        EXPECT_EQ(picture_of(transparent, {254, 0, 0}), c.expect);
    }
}

// A failed glyph draws nothing but still moves the text on.
TEST(TarqBitmapText, MissingPixelDataIsLoggedFromLevelTwo)
{
    // bad has no pixel data; glyph is 1 x 1 at full coverage, so a pixel it covers in white over
    // black turns 254.
    tarq_bitmap good(3, 1), glyph = glyph_of(1, 1, 255);
    tarq_bitmap bad = bitmap_without_pixel_data(1, 1);
    tarq_font font;
    font.glyphs['g'] = &glyph;
    font.glyphs['b'] = &bad;
    struct Case {
        const char* expect;
        std::function<void()> call;
    } cases[] = {
        {"Error in tarq_bitmap::DrawTextGlyph(), pixel data dest failed?\n",
         [&] { bad.DrawTextGlyph(glyph, 0, 0, white, black); }},
        {"Error in tarq_bitmap::DrawTextGlyph(), pixel data src failed?\n",
         [&] { good.DrawTextGlyph(bad, 0, 0, white, black); }},
        {"Error in tarq_bitmap::DrawTextGlyphTransparent(), pixel data dest failed?\n",
         [&] { bad.DrawTextGlyphTransparent(glyph, 0, 0, white); }},
        {"Error in tarq_bitmap::DrawTextGlyphTransparent(), pixel data src failed?\n",
         [&] { good.DrawTextGlyphTransparent(bad, 0, 0, white); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        expect_logged_from_level_two(c.call, c.expect);
    }
    // None of the four failed calls touched good.
    EXPECT_EQ(picture_of(good, {254, 254, 254}), std::vector<std::string>{"..."});

    log_capture log(debug_level_diagnostics);
    // Trace of "bgbg": b fails at column 0 and logs, yet the text still moves on by 1; g draws at
    // column 1; b fails again at column 2; the last g falls at column 3, outside the 3-wide
    // bitmap. The result is two log lines and one marked pixel.
    good.RenderText(&font, "bgbg", 0, 0, white, black);
    EXPECT_EQ(log.text(), "Error in tarq_bitmap::DrawTextGlyph(), pixel data src failed?\n"
                          "Error in tarq_bitmap::DrawTextGlyph(), pixel data src failed?\n");
    EXPECT_EQ(picture_of(good, {254, 254, 254}), std::vector<std::string>{".#."});
}
