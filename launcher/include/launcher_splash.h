#ifndef LAUNCHER_SPLASH_H
#define LAUNCHER_SPLASH_H

// The splash picture: a 480 x 300 PNG with alpha, turned into this array at
// build time from launcher/splash.png (drawn by launcher/make_splash.py).
extern const unsigned char demon_horns_tolvin_logo_png[];
extern const int demon_horns_tolvin_logo_png_size;

#endif
