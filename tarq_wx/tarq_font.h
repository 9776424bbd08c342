#ifndef TARQ_FONT_H
#define TARQ_FONT_H

class tarq_bitmap;

// Glyphs are looked up by a character's low seven bits, so bytes 128 to 255
// share the glyphs of 0 to 127.
constexpr int tarq_font_glyph_count = 128;

// A bitmap font: one glyph bitmap per character, each of its own size, whose
// green channel is the ink coverage (0 none, 255 full).  A null slot means
// the font has no glyph for it; such characters are skipped.  The font does
// not own its glyphs.
struct tarq_font {
    tarq_bitmap* glyphs[tarq_font_glyph_count] = {};
};

#endif
