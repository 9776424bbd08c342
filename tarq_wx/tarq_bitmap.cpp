#include "tarq_bitmap.h"

#include "tarq_client_debug_log.h"

#include <wx/rawbmp.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr int red = wxAlphaPixelFormat::RED;
constexpr int green = wxAlphaPixelFormat::GREEN;
constexpr int blue = wxAlphaPixelFormat::BLUE;
constexpr int alpha = wxAlphaPixelFormat::ALPHA;
constexpr int bytes_per_pixel = 4;

// One raw access to a bitmap's 32-bit pixels, ended when the view goes.  The
// view keeps its own reference to the bitmap's data, so a source passed as
// const can be opened too.  The toolkit gives no 32-bit data for a bitmap
// without alpha (on GTK: one made from an image without alpha); the view is
// then empty.
class pixel_view {
public:
    explicit pixel_view(const wxBitmap& bitmap) : bitmap_(bitmap), data_(bitmap_)
    {
        if (data_)
            base_ = wxAlphaPixelData::Iterator(data_).m_ptr;
    }
    ~pixel_view()
    {
        // The raw access itself is ended by data_'s destructor, after this.
        if (base_)
            bitmap_.UseAlpha();
    }
    pixel_view(const pixel_view&) = delete;
    pixel_view& operator=(const pixel_view&) = delete;

    explicit operator bool() const { return base_ != nullptr; }
    int width() const { return data_.GetWidth(); }
    int height() const { return data_.GetHeight(); }
    unsigned char* pixel(int x, int y) const
    {
        return base_ + static_cast<ptrdiff_t>(y) * data_.GetRowStride() + static_cast<ptrdiff_t>(x) * bytes_per_pixel;
    }

private:
    wxBitmap bitmap_;
    wxAlphaPixelData data_;
    unsigned char* base_ = nullptr;
};

void report_no_pixels(const char* text)
{
    if (tarq_client_debug_log_level >= debug_level_diagnostics)
        tarq_client_debug_log_function("%s\n", text);
}

// Channels take the low 8 bits of what was computed; nothing is clamped.
inline void set_rgb(unsigned char* p, int64_t r, int64_t g, int64_t b)
{
    p[red] = static_cast<unsigned char>(r);
    p[green] = static_cast<unsigned char>(g);
    p[blue] = static_cast<unsigned char>(b);
}

// `change(pixel)` for every pixel of the bitmap, row by row.
template <class Change>
void every_pixel(const wxBitmap& bitmap, const char* failure, Change change)
{
    pixel_view v(bitmap);
    if (!v) {
        report_no_pixels(failure);
        return;
    }
    for (int y = 0; y < v.height(); ++y) {
        unsigned char* p = v.pixel(0, y);
        for (int x = 0; x < v.width(); ++x, p += bytes_per_pixel)
            change(p);
    }
}

// Columns [x_begin, x_end) and rows [y_begin, y_end) of the destination that a
// source of sw x sh placed at (x, y) covers.  64-bit so that a placement near
// the int limits cannot overflow.
struct blit_area {
    int x_begin, x_end, y_begin, y_end;
    bool empty() const { return x_begin >= x_end || y_begin >= y_end; }
};

blit_area clip_blit(int dw, int dh, int sw, int sh, int64_t x, int64_t y)
{
    blit_area a;
    a.x_begin = static_cast<int>(std::min<int64_t>(std::max<int64_t>(x, 0), dw));
    a.x_end = static_cast<int>(std::max<int64_t>(std::min<int64_t>(x + sw, dw), 0));
    a.y_begin = static_cast<int>(std::min<int64_t>(std::max<int64_t>(y, 0), dh));
    a.y_end = static_cast<int>(std::max<int64_t>(std::min<int64_t>(y + sh, dh), 0));
    return a;
}

// The common frame of the blits and glyphs: destination view first, source
// second, clipped once; `blend(dest_pixel, source_pixel)` per covered pixel,
// rows top to bottom, each left to right.
template <class Blend>
void blit(const wxBitmap& dest, const wxBitmap& source, int64_t x, int64_t y, const char* dest_failed,
          const char* source_failed, Blend blend)
{
    pixel_view d(dest);
    if (!d) {
        report_no_pixels(dest_failed);
        return;
    }
    pixel_view s(source);
    if (!s) {
        report_no_pixels(source_failed);
        return;
    }
    blit_area a = clip_blit(d.width(), d.height(), s.width(), s.height(), x, y);
    if (a.empty())
        return;
    const int sx = static_cast<int>(a.x_begin - x);
    for (int row = a.y_begin; row < a.y_end; ++row) {
        unsigned char* dp = d.pixel(a.x_begin, row);
        const unsigned char* sp = s.pixel(sx, static_cast<int>(row - y));
        for (int col = a.x_begin; col < a.x_end; ++col, dp += bytes_per_pixel, sp += bytes_per_pixel)
            blend(dp, sp);
    }
}

// The area primitives' clipping: corners sorted, then cut to the bitmap;
// false when nothing of the rectangle is on it.
struct rect_area {
    int xmin, xmax, ymin, ymax;      // sorted corners, unclipped
    int x_first, x_last, y_first, y_last; // clipped, both ends included
};

bool clip_rect(int x1, int y1, int x2, int y2, int width, int height, rect_area* r)
{
    r->xmin = std::min(x1, x2);
    r->xmax = std::max(x1, x2);
    r->ymin = std::min(y1, y2);
    r->ymax = std::max(y1, y2);
    if (r->xmax < 0 || r->ymax < 0 || r->xmin >= width || r->ymin >= height)
        return false;
    r->x_first = std::max(r->xmin, 0);
    r->x_last = std::min(r->xmax, width - 1);
    r->y_first = std::max(r->ymin, 0);
    r->y_last = std::min(r->ymax, height - 1);
    return true;
}

// 8.8 fixed-point colour ramp.  Kept in unsigned 64-bit arithmetic, which
// wraps instead of overflowing: the bits written (8 to 15) are the same as
// with unbounded integers, so any channel value is safe and 0-255 exact.
struct color_ramp {
    uint64_t acc[3];
    int64_t step[3];

    color_ramp(const tarq_color& c1, const tarq_color& c2, int64_t divisor)
    {
        const int from[3] = {c1.r, c1.g, c1.b};
        const int to[3] = {c2.r, c2.g, c2.b};
        for (int i = 0; i < 3; ++i) {
            acc[i] = static_cast<uint64_t>(int64_t{from[i]} * 256);
            step[i] = (int64_t{to[i]} * 256 - int64_t{from[i]} * 256) / divisor;
        }
    }
    void advance(uint64_t times = 1)
    {
        for (int i = 0; i < 3; ++i)
            acc[i] += times * static_cast<uint64_t>(step[i]);
    }
    int channel(int i) const { return static_cast<int>((acc[i] >> 8) & 0xff); }
};

void plot(tarq_bitmap& bitmap, int64_t x, int64_t y, int r, int g, int b)
{
    if (x < 0 || y < 0 || x > INT_MAX || y > INT_MAX)
        return;
    bitmap.DrawPixel(static_cast<int>(x), static_cast<int>(y), r, g, b);
}

// Steps k_first to k_last (inclusive) of a walk of `major` steps starting at
// major coordinate `start` going by `dir`, restricted to those that land on
// coordinates 0 to limit - 1.  False when none does.
bool visible_steps(int64_t start, int dir, int64_t major, int64_t limit, int64_t* k_first, int64_t* k_last)
{
    if (dir > 0) {
        *k_first = std::max<int64_t>(0, -start);
        *k_last = std::min<int64_t>(major, limit - 1 - start);
    } else {
        *k_first = std::max<int64_t>(0, start - (limit - 1));
        *k_last = std::min<int64_t>(major, start);
    }
    return *k_first <= *k_last;
}

// DrawLine's Bresenham walk on 64-bit end points, taken
// only over the columns (x-major) or rows (y-major) that lie on the bitmap.
// The error term and minor coordinate at the first such step are worked out
// in closed form, so a line from far outside costs no more than one inside.
void solid_line(tarq_bitmap& bitmap, int64_t x1, int64_t y1, int64_t x2, int64_t y2, const tarq_color& c)
{
    if (x1 == x2 && y1 == y2) {
        plot(bitmap, x1, y1, c.r, c.g, c.b);
        return;
    }
    const int64_t dx = x1 > x2 ? x1 - x2 : x2 - x1;
    const int64_t dy = y1 > y2 ? y1 - y2 : y2 - y1;
    const bool x_major = dx > dy;
    // a: major axis, b: minor; start at the end with the smaller a.
    int64_t a0 = x_major ? x1 : y1, b0 = x_major ? y1 : x1;
    int64_t a1 = x_major ? x2 : y2, b1 = x_major ? y2 : x2;
    if (a1 < a0) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    const int64_t da = a1 - a0, db = x_major ? dy : dx;
    const int b_dir = b1 > b0 ? 1 : -1;
    int64_t k, k_last;
    if (!visible_steps(a0, 1, da, x_major ? bitmap.GetWidth() : bitmap.GetHeight(), &k, &k_last))
        return;
    // After k steps err = da/2 - k*db + moves*da with err in [0, da).
    const __int128 q = static_cast<__int128>(k) * db - da / 2;
    const int64_t moves = q > 0 ? static_cast<int64_t>((q + da - 1) / da) : 0;
    int64_t err = static_cast<int64_t>(static_cast<__int128>(moves) * da - q);
    int64_t b = b0 + b_dir * moves;
    for (; k <= k_last; ++k) {
        const int64_t a = a0 + k;
        plot(bitmap, x_major ? a : b, x_major ? b : a, c.r, c.g, c.b);
        err -= db;
        if (err < 0) {
            err += da;
            b += b_dir;
        }
    }
}

// DrawGradientLine likewise: always from the first point, the minor
// coordinate moving when the error reaches 0.
void gradient_line(tarq_bitmap& bitmap, int64_t x1, int64_t y1, int64_t x2, int64_t y2, const tarq_color& c1,
                   const tarq_color& c2)
{
    const int64_t dx = x1 > x2 ? x1 - x2 : x2 - x1;
    const int64_t dy = y1 > y2 ? y1 - y2 : y2 - y1;
    const bool x_major = dx > dy;
    const int64_t a0 = x_major ? x1 : y1, b0 = x_major ? y1 : x1;
    const int64_t a1 = x_major ? x2 : y2, b1 = x_major ? y2 : x2;
    const int64_t da = x_major ? dx : dy, db = x_major ? dy : dx;
    const int a_dir = a1 >= a0 ? 1 : -1;
    const int b_dir = b1 > b0 ? 1 : -1;
    color_ramp ramp(c1, c2, da + 1);
    int64_t k, k_last;
    if (!visible_steps(a0, a_dir, da, x_major ? bitmap.GetWidth() : bitmap.GetHeight(), &k, &k_last))
        return;
    // After k steps err = -(da/2) + k*db - moves*da.  With db == da the
    // minor coordinate moves on every step and err stays put; otherwise err
    // stays in [-da, 0) and fixes the count of moves.
    const int64_t err0 = -(da / 2);
    int64_t moves = 0;
    int64_t err = err0;
    if (db == da) {
        moves = k;
    } else if (db != 0) {
        const __int128 s = static_cast<__int128>(err0) + static_cast<__int128>(k) * db;
        moves = s < 0 ? 0 : static_cast<int64_t>(s / da) + 1;
        err = static_cast<int64_t>(s - static_cast<__int128>(moves) * da);
    }
    int64_t b = b0 + b_dir * moves;
    ramp.advance(static_cast<uint64_t>(k));
    for (; k <= k_last; ++k) {
        const int64_t a = a0 + a_dir * k;
        plot(bitmap, x_major ? a : b, x_major ? b : a, ramp.channel(0), ramp.channel(1), ramp.channel(2));
        err += db;
        if (err >= 0 && db != 0) {
            err -= da;
            b += b_dir;
        }
        ramp.advance();
    }
}

// One record of the polygon's edge table.  Rows are 64-bit: a point plus its
// offset need not fit an int.
struct polygon_edge {
    int64_t next_row; // the row for which x holds
    int64_t last_row; // the row of the lower end
    int reached;      // 0 until the scan first met the edge
    double slope;     // change of x per row
    double x;
};

// Stable: equal x keep their order.
void sort_edges(polygon_edge* edges, int count)
{
    for (int pass = 0; pass < count; ++pass) {
        bool swapped = false;
        for (int i = 0; i + 1 < count - pass; ++i) {
            if (edges[i].x > edges[i + 1].x) {
                std::swap(edges[i], edges[i + 1]);
                swapped = true;
            }
        }
        if (!swapped)
            break;
    }
}

// A span end as a column: truncated toward zero, first limited to a range that
// still lies off the bitmap on either side.
int64_t span_column(double x)
{
    constexpr double far = 1099511627776.0; // 2^40
    return static_cast<int64_t>(std::max(-far, std::min(far, x)));
}

} // namespace

tarq_bitmap::tarq_bitmap() : tarq_bitmap(16, 16) {}

tarq_bitmap::tarq_bitmap(int width, int height)
{
    wxBitmap::Create(std::max(width, 1), std::max(height, 1), 32);
    InitClearAlpha();
}

tarq_bitmap::tarq_bitmap(const wxImage& image)
{
    // The toolkit asserts on an invalid or empty image.
    if (image.IsOk() && image.GetWidth() > 0 && image.GetHeight() > 0) {
        wxBitmap::operator=(wxBitmap(image, -1, 1.0));
    } else {
        wxBitmap::Create(1, 1, 32);
        InitClearAlpha();
    }
}

tarq_bitmap::tarq_bitmap(const tarq_bitmap& source)
    : wxBitmap(source.wxBitmap::GetSubBitmap(wxRect(0, 0, source.GetWidth(), source.GetHeight())))
{
}

tarq_bitmap& tarq_bitmap::operator=(const tarq_bitmap& source)
{
    // Copied before the old data is dropped, so self-assignment is a copy too.
    wxBitmap copy = source.wxBitmap::GetSubBitmap(wxRect(0, 0, source.GetWidth(), source.GetHeight()));
    wxBitmap::operator=(copy);
    return *this;
}

tarq_bitmap::~tarq_bitmap() = default;

int tarq_bitmap::GetWidth() const
{
    return wxBitmap::GetWidth();
}

int tarq_bitmap::GetHeight() const
{
    return wxBitmap::GetHeight();
}

void tarq_bitmap::InitClearAlpha()
{
    every_pixel(*this, "Error in tarq_bitmap::ClearAlpha(), pixel data failed?",
                [](unsigned char* p) { p[alpha] = 255; });
}

void tarq_bitmap::DrawBitmapUseAlpha(const tarq_bitmap& source, int x, int y)
{
    blit(*this, source, x, y, "Error in tarq_bitmap::DrawBitmapUseAlpha(), pixel data dest failed?",
         "Error in tarq_bitmap::DrawBitmapUseAlpha(), pixel data src failed?",
         [](unsigned char* d, const unsigned char* s) {
             const int a = s[alpha];
             set_rgb(d, (s[red] * a) >> 8, (s[green] * a) >> 8, (s[blue] * a) >> 8);
         });
}

void tarq_bitmap::DrawBitmapIgnoreAlpha(const tarq_bitmap& source, int x, int y)
{
    blit(*this, source, x, y, "Error in tarq_bitmap::DrawBitmapIgnoreAlpha(), pixel data dest failed?",
         "Error in tarq_bitmap::DrawBitmapIgnoreAlpha(), pixel data src failed?",
         [](unsigned char* d, const unsigned char* s) {
             d[red] = s[red];
             d[green] = s[green];
             d[blue] = s[blue];
             d[alpha] = s[alpha];
         });
}

void tarq_bitmap::DrawPixel(int x, int y, const tarq_color& c)
{
    DrawPixel(x, y, c.r, c.g, c.b);
}

void tarq_bitmap::DrawPixel(int x, int y, int r, int g, int b)
{
    if (x < 0 || y < 0)
        return;
    pixel_view v(*this);
    if (v && x < v.width() && y < v.height())
        set_rgb(v.pixel(x, y), r, g, b);
}

void tarq_bitmap::Clear(const tarq_color& c)
{
    every_pixel(*this, "Error in tarq_bitmap::Clear(), pixel data failed?", [&](unsigned char* p) {
        set_rgb(p, c.r, c.g, c.b);
        p[alpha] = 255;
    });
}

void tarq_bitmap::DrawFilledRectangle(int x1, int y1, int x2, int y2, const tarq_color& c)
{
    pixel_view v(*this);
    if (!v) {
        report_no_pixels("Error in tarq_bitmap::DrawFilledRectangle(), pixel data failed?");
        return;
    }
    rect_area r;
    if (!clip_rect(x1, y1, x2, y2, v.width(), v.height(), &r))
        return;
    for (int y = r.y_first; y <= r.y_last; ++y) {
        unsigned char* p = v.pixel(r.x_first, y);
        for (int x = r.x_first; x <= r.x_last; ++x, p += bytes_per_pixel)
            set_rgb(p, c.r, c.g, c.b);
    }
}

// Both gradients: the unclipped span plus 2 divides the colour difference
// (64-bit, so no span can overflow it or make it 0), and the ramp starts at
// the first drawn column or row.
static void gradient_rectangle(const wxBitmap& bitmap, int x1, int y1, int x2, int y2, const tarq_color& c1,
                               const tarq_color& c2, bool along_x, const char* failure)
{
    pixel_view v(bitmap);
    if (!v) {
        report_no_pixels(failure);
        return;
    }
    rect_area r;
    if (!clip_rect(x1, y1, x2, y2, v.width(), v.height(), &r))
        return;
    const int64_t divisor = along_x ? int64_t{r.xmax} - r.xmin + 2 : int64_t{r.ymax} - r.ymin + 2;
    color_ramp ramp(c1, c2, divisor);
    if (along_x) {
        for (int x = r.x_first; x <= r.x_last; ++x) {
            ramp.advance();
            for (int y = r.y_first; y <= r.y_last; ++y)
                set_rgb(v.pixel(x, y), ramp.channel(0), ramp.channel(1), ramp.channel(2));
        }
    } else {
        for (int y = r.y_first; y <= r.y_last; ++y) {
            ramp.advance();
            unsigned char* p = v.pixel(r.x_first, y);
            for (int x = r.x_first; x <= r.x_last; ++x, p += bytes_per_pixel)
                set_rgb(p, ramp.channel(0), ramp.channel(1), ramp.channel(2));
        }
    }
}

void tarq_bitmap::DrawXGradientRectangle(int x1, int y1, int x2, int y2, const tarq_color& c1, const tarq_color& c2)
{
    gradient_rectangle(*this, x1, y1, x2, y2, c1, c2, true,
                       "Error in tarq_bitmap::DrawXGradientRectangle(), pixel data failed?");
}

void tarq_bitmap::DrawYGradientRectangle(int x1, int y1, int x2, int y2, const tarq_color& c1, const tarq_color& c2)
{
    gradient_rectangle(*this, x1, y1, x2, y2, c1, c2, false,
                       "Error in tarq_bitmap::DrawYGradientRectangle(), pixel data failed?");
}

void tarq_bitmap::DrawFilledCircle(int cx, int cy, int radius, const tarq_color& c)
{
    pixel_view v(*this);
    if (!v) {
        report_no_pixels("Error in tarq_bitmap::DrawFilledCircle(), pixel data failed?");
        return;
    }
    // 64-bit: r * r + r needs it from a radius of 46341 on.
    const int64_t r = std::max(radius, 0);
    if (cy - r >= v.height() || cy + r < 0)
        return;
    const int64_t y_first = std::max<int64_t>(cy - r, 0);
    const int64_t y_last = std::min<int64_t>(cy + r, v.height() - 1);
    for (int64_t y = y_first; y <= y_last; ++y) {
        const int64_t t = r * r + r - (y - cy) * (y - cy);
        const int64_t half = static_cast<int64_t>(std::sqrt(static_cast<float>(t)));
        if (cx - half >= v.width() || cx + half < 0)
            continue;
        const int x_first = static_cast<int>(std::max<int64_t>(cx - half, 0));
        const int x_last = static_cast<int>(std::min<int64_t>(cx + half, v.width() - 1));
        unsigned char* p = v.pixel(x_first, static_cast<int>(y));
        for (int x = x_first; x <= x_last; ++x, p += bytes_per_pixel)
            set_rgb(p, c.r, c.g, c.b);
    }
}

void tarq_bitmap::DrawLine(int x1, int y1, int x2, int y2, const tarq_color& c)
{
    solid_line(*this, x1, y1, x2, y2, c);
}

void tarq_bitmap::DrawGradientLine(int x1, int y1, int x2, int y2, const tarq_color& c1, const tarq_color& c2)
{
    gradient_line(*this, x1, y1, x2, y2, c1, c2);
}

void tarq_bitmap::DrawPolygon(int count, const wxPoint* points, int x_offset, int y_offset,
                              const tarq_color& outline, const tarq_color& fill)
{
    if (count < 3) {
        if (tarq_client_debug_log_level >= debug_level_errors)
            tarq_client_debug_log_function(
                "Error in tarq_bitmap::DrawPolygon(), only got %d points, need a minimum of 3.\n", count);
        return;
    }
    if (count > tarq_polygon_max_points) {
        if (tarq_client_debug_log_level >= debug_level_errors)
            tarq_client_debug_log_function("Error in tarq_bitmap::DrawPolygon(), got %d points, max is %d.\n",
                                           count, tarq_polygon_max_points + 1);
        return;
    }
    auto px = [&](int i) { return int64_t{points[i].x} + x_offset; };
    auto py = [&](int i) { return int64_t{points[i].y} + y_offset; };

    polygon_edge edges[tarq_polygon_max_points];
    int edge_count = 0;
    int64_t first_row = py(count - 1), last_row = first_row;
    for (int i = 0; i < count; ++i) {
        const int from = i == 0 ? count - 1 : i - 1;
        int upper = from, lower = i;
        if (py(upper) == py(lower))
            continue;
        if (py(upper) > py(lower))
            std::swap(upper, lower);
        polygon_edge& e = edges[edge_count++];
        e.next_row = py(upper);
        e.last_row = py(lower);
        e.reached = 0;
        e.slope = static_cast<double>(px(lower) - px(upper)) / static_cast<double>(e.last_row - e.next_row);
        e.x = static_cast<double>(px(upper));
        first_row = std::min(first_row, e.next_row);
        last_row = std::max(last_row, e.last_row);
    }
    sort_edges(edges, edge_count);

    // Only the rows on the bitmap are scanned.  The rows above it would draw
    // nothing; they are replaced by bringing every edge to the state the scan
    // would leave it in at the first visible row.  Pairs drawn from a table
    // sorted by x do not depend on the order of edges with equal x.
    const int64_t y_begin = std::max<int64_t>(first_row, 0);
    const int64_t y_end = std::min<int64_t>(last_row, GetHeight() - 1);
    if (y_begin > first_row) {
        int kept = 0;
        for (int i = 0; i < edge_count; ++i) {
            polygon_edge e = edges[i];
            if (e.last_row < y_begin)
                continue;
            if (e.next_row < y_begin) {
                const int64_t rows = y_begin - e.next_row;
                if (rows <= tarq_polygon_exact_skip_rows) {
                    for (int64_t n = 0; n < rows; ++n)
                        e.x += e.slope;
                } else {
                    e.x += e.slope * static_cast<double>(rows);
                }
                e.next_row = y_begin;
                e.reached = 1;
            }
            edges[kept++] = e;
        }
        edge_count = kept;
        sort_edges(edges, edge_count);
    }

    for (int64_t y = y_begin; y <= y_end; ++y) {
        const polygon_edge* left = nullptr;
        for (int i = 0; i < edge_count; ++i) {
            polygon_edge& e = edges[i];
            if (e.next_row > y)
                continue;
            if (!e.reached) {
                e.reached = 1;
                continue;
            }
            if (!left) {
                left = &e;
            } else {
                solid_line(*this, span_column(left->x), y, span_column(e.x), y, fill);
                left = nullptr;
            }
        }
        int kept = 0;
        for (int i = 0; i < edge_count; ++i) {
            polygon_edge e = edges[i];
            if (e.last_row <= y)
                continue;
            if (e.next_row < y + 1) {
                e.next_row = y + 1;
                e.x += e.slope;
            }
            edges[kept++] = e;
        }
        edge_count = kept;
        sort_edges(edges, edge_count);
    }

    for (int i = 0; i < count; ++i) {
        const int before = i == 0 ? count - 1 : i - 1;
        solid_line(*this, px(i), py(i), px(before), py(before), outline);
    }
}

void tarq_bitmap::GetTextSize(tarq_font* font, const char* text, int* width, int* height) const
{
    if (!text)
        return;
    int64_t w = 0;
    int h = 0;
    for (const char* p = text; *p; ++p) {
        const tarq_bitmap* glyph = font->glyphs[static_cast<unsigned char>(*p) & (tarq_font_glyph_count - 1)];
        if (!glyph)
            continue;
        w = std::min<int64_t>(w + glyph->GetWidth(), INT_MAX);
        h = glyph->GetHeight();
    }
    *width = static_cast<int>(w);
    *height = h;
}

// Both render forms: glyphs side by side on the text's top line, x moving by
// each glyph's width.  x is 64-bit so a long text cannot overflow it; a glyph
// from INT_MAX on lies off every bitmap anyway.
template <class DrawGlyph>
static void render_text(const tarq_bitmap& dest, tarq_font* font, const char* text, int x, int y, DrawGlyph draw)
{
    if (!text || !*text)
        return;
    if (dest.GetHeight() < y || dest.GetWidth() < x)
        return;
    int64_t pos = x;
    for (const char* p = text; *p; ++p) {
        const tarq_bitmap* glyph = font->glyphs[static_cast<unsigned char>(*p) & (tarq_font_glyph_count - 1)];
        if (!glyph)
            continue;
        draw(*glyph, static_cast<int>(std::min<int64_t>(pos, INT_MAX)));
        pos += glyph->GetWidth();
    }
}

void tarq_bitmap::RenderText(tarq_font* font, const char* text, int x, int y, const tarq_color& foreground,
                             const tarq_color& background)
{
    render_text(*this, font, text, x, y,
                [&](const tarq_bitmap& glyph, int at) { DrawTextGlyph(glyph, at, y, foreground, background); });
}

void tarq_bitmap::RenderTextTransparent(tarq_font* font, const char* text, int x, int y, const tarq_color& colour)
{
    render_text(*this, font, text, x, y,
                [&](const tarq_bitmap& glyph, int at) { DrawTextGlyphTransparent(glyph, at, y, colour); });
}

void tarq_bitmap::DrawTextGlyph(const tarq_bitmap& glyph, int x, int y, const tarq_color& foreground,
                                const tarq_color& background)
{
    const int64_t fg[3] = {foreground.r, foreground.g, foreground.b};
    const int64_t bg[3] = {background.r, background.g, background.b};
    blit(*this, glyph, x, y, "Error in tarq_bitmap::DrawTextGlyph(), pixel data dest failed?",
         "Error in tarq_bitmap::DrawTextGlyph(), pixel data src failed?",
         [&](unsigned char* d, const unsigned char* s) {
             const int v = s[green];
             if (v == 0) {
                 set_rgb(d, bg[0], bg[1], bg[2]);
                 return;
             }
             set_rgb(d, (fg[0] * v + bg[0] * (255 - v)) / 256, (fg[1] * v + bg[1] * (255 - v)) / 256,
                     (fg[2] * v + bg[2] * (255 - v)) / 256);
         });
}

void tarq_bitmap::DrawTextGlyphTransparent(const tarq_bitmap& glyph, int x, int y, const tarq_color& colour)
{
    const int64_t c[3] = {colour.r, colour.g, colour.b};
    blit(*this, glyph, x, y, "Error in tarq_bitmap::DrawTextGlyphTransparent(), pixel data dest failed?",
         "Error in tarq_bitmap::DrawTextGlyphTransparent(), pixel data src failed?",
         [&](unsigned char* d, const unsigned char* s) {
             const int v = s[green];
             if (v == 0)
                 return;
             set_rgb(d, (c[0] * v + d[red] * (255 - v)) / 256, (c[1] * v + d[green] * (255 - v)) / 256,
                     (c[2] * v + d[blue] * (255 - v)) / 256);
         });
}
