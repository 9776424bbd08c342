#ifndef TARQ_COLOR_H
#define TARQ_COLOR_H

// A colour of three channel values, each meant to lie in 0 to 255.  The
// bitmap primitives write the low 8 bits of what they compute and clamp
// nothing, so a channel of 300 is drawn as 44.
struct tarq_color {
    int r;
    int g;
    int b;
};

#endif
