#ifndef TARQ_BITMAP_H
#define TARQ_BITMAP_H

#include "tarq_color.h"
#include "tarq_font.h"

#include <wx/bitmap.h>
#include <wx/gdicmn.h>
#include <wx/image.h>

#include <cstdint>

// The polygon's edge table lives on the stack; more points are refused.
constexpr int tarq_polygon_max_points = 999;

// Rows of a polygon above the bitmap are not scanned.  An edge that starts
// up to this many rows above is advanced by repeated addition of its slope,
// exactly as the scan would; one from further up by one multiplication, so
// that no argument can make the fill run for ages.
constexpr int64_t tarq_polygon_exact_skip_rows = 65536;

// A 32-bit bitmap with alpha, drawn in software on the toolkit's raw pixel
// memory.  Every pixel has red, green, blue and alpha; coordinates grow to the
// right and downwards.  The toolkit's bitmap is a private base so that all
// drawing goes through these operations; toolkit_bitmap() hands it out only
// for copying onto a paint context.
//
// A size below 1 is taken as 1: the toolkit refuses empty bitmaps.
class tarq_bitmap : private wxBitmap {
public:
    tarq_bitmap();
    tarq_bitmap(int width, int height);
    // Alpha is whatever the toolkit's conversion gives; on GTK an image
    // without an alpha channel yields a bitmap without 32-bit pixel data, on
    // which every drawing operation fails (and logs).
    explicit tarq_bitmap(const wxImage& image);
    tarq_bitmap(const tarq_bitmap& source);
    tarq_bitmap& operator=(const tarq_bitmap& source);
    ~tarq_bitmap() override;

    int GetWidth() const override;
    int GetHeight() const override;

    // For wxDC::DrawBitmap; shares the pixel data, so draw through this class.
    const wxBitmap& toolkit_bitmap() const { return *this; }

    void InitClearAlpha();
    // Colour scaled by the source's alpha: (c * a) >> 8, so 255 gives 254 and
    // alpha 0 gives black; the destination's own colour and alpha are kept
    // out of it and its alpha is left as it was.
    void DrawBitmapUseAlpha(const tarq_bitmap& source, int x, int y);
    // All four channels copied.
    void DrawBitmapIgnoreAlpha(const tarq_bitmap& source, int x, int y);

    // Shape primitives: they write red, green and blue only (Clear also sets
    // alpha 255) and clip to the bitmap.  Rectangles take two opposite
    // corners in any order, both included.
    void DrawPixel(int x, int y, const tarq_color& c);
    void DrawPixel(int x, int y, int r, int g, int b);
    void Clear(const tarq_color& c);
    void DrawFilledRectangle(int x1, int y1, int x2, int y2, const tarq_color& c);
    void DrawXGradientRectangle(int x1, int y1, int x2, int y2, const tarq_color& c1, const tarq_color& c2);
    void DrawYGradientRectangle(int x1, int y1, int x2, int y2, const tarq_color& c1, const tarq_color& c2);
    void DrawFilledCircle(int cx, int cy, int radius, const tarq_color& c);
    void DrawLine(int x1, int y1, int x2, int y2, const tarq_color& c);
    void DrawGradientLine(int x1, int y1, int x2, int y2, const tarq_color& c1, const tarq_color& c2);
    void DrawPolygon(int count, const wxPoint* points, int x_offset, int y_offset,
                     const tarq_color& outline, const tarq_color& fill);

    // Bitmap text.  Glyph coverage is the glyph's green channel.
    void GetTextSize(tarq_font* font, const char* text, int* width, int* height) const;
    void RenderText(tarq_font* font, const char* text, int x, int y,
                    const tarq_color& foreground, const tarq_color& background);
    void RenderTextTransparent(tarq_font* font, const char* text, int x, int y, const tarq_color& colour);
    void DrawTextGlyph(const tarq_bitmap& glyph, int x, int y,
                       const tarq_color& foreground, const tarq_color& background);
    void DrawTextGlyphTransparent(const tarq_bitmap& glyph, int x, int y, const tarq_color& colour);
};

#endif
