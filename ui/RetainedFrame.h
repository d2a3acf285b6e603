#pragma once

#include <vector>

#include "platform/HostedView.h"

typedef struct _cairo_surface cairo_surface_t;

namespace qrvl {

// The last frame a host showed, kept in device pixels between frames, so
// that a new frame draws (and the host presents) only what changed. Every
// host of the view keeps one: the program's window, the plugin view, the
// plugin's UI inside a DAW. Cairo only, no toolkit.
class RetainedFrame {
public:
    // `opaque`: an RGB24 surface (for hosts that copy it to an X window);
    // else ARGB32 with every pixel opaque, which toolkits take as a texture.
    explicit RetainedFrame(bool opaque = false) : opaque_(opaque) {}
    ~RetainedFrame();
    RetainedFrame(const RetainedFrame&) = delete;
    RetainedFrame& operator=(const RetainedFrame&) = delete;

    // Brings the frame up to date for a window of `width` by `height` pixels
    // at `scale` device pixels a pixel, showing `view` (none: the background
    // alone) scaled and centred as ScaleView::paint does. `changed` gets the
    // device rectangles whose pixels differ from the last frame, none when
    // nothing does: of what the view drew again, the cells of kCell by kCell
    // device pixels (counted from the frame's corner) in which a pixel came
    // out different, each cut down to the box of its differing pixels. The
    // whole frame after a new size, scale, design size or view, or after
    // invalidate(). The pixels are then those of ScaleView::paint on a fresh
    // surface of the device size.
    void update(HostedView* view, int width, int height, int scale, std::vector<PixelRect>& changed);
    // The next update draws everything again.
    void invalidate() { full_ = true; }

    // The grid `changed` is cut on: a host that keeps the frame in tiles
    // of this size finds every change inside the tiles it touches.
    static constexpr int kCell = 64;

    // Copies `rects` of the frame to `target` (a window's surface), one
    // upload a rectangle: a clip of several would send their bounding box,
    // which for two far corners is the whole window. Nothing before the
    // first update.
    void copyRects(cairo_surface_t* target, const std::vector<PixelRect>& rects) const;

    // The frame's pixels; null before the first update.
    cairo_surface_t* surface() const { return surface_; }
    int deviceWidth() const { return dw_; }
    int deviceHeight() const { return dh_; }

private:
    // Cuts the rectangles the view drew down to what differs from shown_,
    // and brings shown_ up to date there.
    void keepDiffering(std::vector<PixelRect>& changed);

    bool opaque_;
    cairo_surface_t* surface_ = nullptr;
    int dw_ = 0, dh_ = 0;
    double designW_ = 0, designH_ = 0;
    const HostedView* view_ = nullptr;
    bool full_ = true;
    // The pixels of the frame as last reported, rows of the surface's stride.
    std::vector<unsigned char> shown_;
    // Per cell, the box of it the last update drew (empty where it drew none).
    struct Box4 {
        int x0, y0, x1, y1;
    };
    std::vector<Box4> touched_;
};

// Rectangles clipped to a frame of `width` by `height`, the empty ones dropped.
void clipRects(std::vector<PixelRect>& rects, int width, int height);

}  // namespace qrvl
