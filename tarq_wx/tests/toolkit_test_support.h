#ifndef TOOLKIT_TEST_SUPPORT_H
#define TOOLKIT_TEST_SUPPORT_H

#include "tarq_bitmap.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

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
