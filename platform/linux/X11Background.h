#pragma once

// The view's letterbox colour (7, 9, 13) as a pixel of the screen's default
// visual: the background of the X windows that show the view (the plugin's
// UI, the program's content on X11), so that the server fills a new or
// uncovered part of one with it until the next frame arrives. Xlib only: the
// plugin's UI links no toolkit.

#include <X11/Xlib.h>

namespace qrvl {

inline unsigned long viewBackgroundPixel(Display* d, int screen) {
    Visual* v = DefaultVisual(d, screen);
    if (v->c_class != TrueColor) return BlackPixel(d, screen);
    auto channel = [](unsigned long mask, unsigned value) {
        if (!mask) return 0ul;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        const unsigned long max = mask >> shift;
        return ((value * max + 127) / 255) << shift;
    };
    return channel(v->red_mask, 7) | channel(v->green_mask, 9) | channel(v->blue_mask, 13);
}

}  // namespace qrvl
