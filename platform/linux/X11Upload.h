#pragma once

// Rectangles of a kept frame (an image of 32-bit pixels: red, green and
// blue bytes below a top byte that is unused or opaque alpha) put into an X
// window as they are, one XPutImage a rectangle: the pixels cairo's Xlib
// surface sends for them, without its conversion of the image and its waits
// for the server. Only for a TrueColor visual of those channels in 32-bit
// pixels; elsewhere the caller paints with cairo. Xlib only: the plugin's UI
// links no toolkit.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cstdint>
#include <vector>

#include "platform/HostedView.h"

namespace qrvl {

class X11Upload {
public:
    X11Upload(Display* dpy, Drawable target, Visual* visual, int depth)
        : dpy_(dpy), target_(target), visual_(visual), depth_(depth) {
        usable_ = visual && visual->c_class == TrueColor && visual->red_mask == 0xff0000 &&
                  visual->green_mask == 0xff00 && visual->blue_mask == 0xff && (depth == 24 || depth == 32);
        if (usable_) gc_ = XCreateGC(dpy, target, 0, nullptr);
    }
    ~X11Upload() {
        forget();
        if (gc_) XFreeGC(dpy_, gc_);
    }
    X11Upload(const X11Upload&) = delete;
    X11Upload& operator=(const X11Upload&) = delete;

    // Sends `rects` of `frame` to the same places of the window. False,
    // sending nothing, where the window or the frame is not of that kind.
    bool put(cairo_surface_t* frame, const std::vector<PixelRect>& rects) {
        if (!usable_ || !frame || cairo_surface_status(frame) != CAIRO_STATUS_SUCCESS ||
            cairo_surface_get_type(frame) != CAIRO_SURFACE_TYPE_IMAGE)
            return false;
        const cairo_format_t format = cairo_image_surface_get_format(frame);
        if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32) return false;
        cairo_surface_flush(frame);
        unsigned char* data = cairo_image_surface_get_data(frame);
        const int w = cairo_image_surface_get_width(frame), h = cairo_image_surface_get_height(frame);
        const int stride = cairo_image_surface_get_stride(frame);
        if (!data || w <= 0 || h <= 0) return false;
        if (!image_ || data != data_ || w != w_ || h != h_ || stride != stride_) {
            forget();
            image_ = XCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                                  reinterpret_cast<char*>(data), static_cast<unsigned>(w), static_cast<unsigned>(h),
                                  32, stride);
            if (!image_ || image_->bits_per_pixel != 32) {
                forget();
                usable_ = false;
                return false;
            }
            // The frame's pixels are words in this machine's byte order;
            // Xlib swaps them for a server of the other.
            const std::uint32_t one = 1;
            image_->byte_order = *reinterpret_cast<const unsigned char*>(&one) == 1 ? LSBFirst : MSBFirst;
            data_ = data, w_ = w, h_ = h, stride_ = stride;
        }
        for (const PixelRect& r : rects) {
            const int x0 = r.x < 0 ? 0 : r.x, y0 = r.y < 0 ? 0 : r.y;
            const int x1 = r.x + r.w > w ? w : r.x + r.w, y1 = r.y + r.h > h ? h : r.y + r.h;
            if (x1 <= x0 || y1 <= y0) continue;
            XPutImage(dpy_, target_, gc_, image_, x0, y0, x0, y0, static_cast<unsigned>(x1 - x0),
                      static_cast<unsigned>(y1 - y0));
        }
        return true;
    }

private:
    // The image's header only: its pixels are the frame's.
    void forget() {
        if (!image_) return;
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
        data_ = nullptr;
    }

    Display* dpy_;
    Drawable target_;
    Visual* visual_;
    int depth_;
    bool usable_ = false;
    GC gc_ = nullptr;
    XImage* image_ = nullptr;
    unsigned char* data_ = nullptr;
    int w_ = 0, h_ = 0, stride_ = 0;
};

}  // namespace qrvl
