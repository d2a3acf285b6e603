#pragma once

// Rectangles of a kept frame (an image of 32-bit pixels: red, green and
// blue bytes below a top byte that is unused or opaque alpha) put into an X
// window as they are: the pixels cairo's Xlib surface sends for them,
// without its conversion of the image and its waits for the server. Where
// the server shares memory with us (MIT-SHM), the rectangles are copied
// into a shared image and the server takes them from there, so that no
// pixel goes through the socket; it is written again only once the server
// said it took the last frame (until then, and without shared memory, one
// XPutImage a rectangle). Only for a TrueColor visual of those channels in
// 32-bit pixels; elsewhere the caller paints with cairo. Xlib only: the
// plugin's UI links no toolkit.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <cairo.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/HostedView.h"
#include "ui/RetainedFrame.h"

namespace qrvl {

class X11Upload {
public:
    // `shareMemory` false: through the socket only, as to a server on another
    // machine.
    X11Upload(Display* dpy, Drawable target, Visual* visual, int depth, bool shareMemory = true)
        : dpy_(dpy), target_(target), visual_(visual), depth_(depth) {
        usable_ = visual && visual->c_class == TrueColor && visual->red_mask == 0xff0000 &&
                  visual->green_mask == 0xff00 && visual->blue_mask == 0xff && (depth == 24 || depth == 32);
        if (usable_) gc_ = XCreateGC(dpy, target, 0, nullptr);
        int major = 0, minor = 0;
        Bool pixmaps = False;
        shared_ = usable_ && shareMemory && XShmQueryVersion(dpy, &major, &minor, &pixmaps);
        if (shared_) completion_ = XShmGetEventBase(dpy) + ShmCompletion;
    }
    ~X11Upload() {
        forget();
        forgetShared();
        if (gc_) XFreeGC(dpy_, gc_);
    }

    X11Upload(const X11Upload&) = delete;
    X11Upload& operator=(const X11Upload&) = delete;

    // Whether `e` is the server's word that it took the last frame from the
    // shared image (the caller's event loop passes every event of the
    // window here).
    bool completed(const XEvent& e) {
        if (!shared_ || e.type != completion_ || reinterpret_cast<const XShmCompletionEvent&>(e).drawable != target_)
            return false;
        inFlight_ = false;
        return true;
    }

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
        cuts_ = rects;
        clipRects(cuts_, w, h);
        if (shared_ && !inFlight_ && share(w, h)) {
            for (const PixelRect& r : cuts_)
                for (int y = r.y; y < r.y + r.h; ++y)
                    std::memcpy(shm_->data + static_cast<size_t>(y) * shm_->bytes_per_line + r.x * 4,
                                data + static_cast<size_t>(y) * stride + r.x * 4, static_cast<size_t>(r.w) * 4);
            // The last rectangle's completion says the server took them all:
            // it takes a client's requests in order.
            for (size_t i = 0; i < cuts_.size(); ++i) {
                const PixelRect& r = cuts_[i];
                XShmPutImage(dpy_, target_, gc_, shm_, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.w),
                             static_cast<unsigned>(r.h), i + 1 == cuts_.size() ? True : False);
            }
            inFlight_ = !cuts_.empty();
            return true;
        }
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
        for (const PixelRect& r : cuts_)
            XPutImage(dpy_, target_, gc_, image_, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.w),
                      static_cast<unsigned>(r.h));
        return true;
    }

private:
    // A shared image of the frame's size, the server attached to it. False
    // (and shared memory given up for good) where the server refuses it: a
    // server on another machine, or in another IPC namespace.
    bool share(int w, int h) {
        if (shm_ && shmW_ == w && shmH_ == h) return true;
        forgetShared();
        shm_ = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &info_,
                               static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (!shm_ || shm_->bits_per_pixel != 32) return giveUpShared();
        info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(shm_->bytes_per_line) * h, IPC_CREAT | 0600);
        if (info_.shmid < 0) return giveUpShared();
        void* at = shmat(info_.shmid, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) {
            shmctl(info_.shmid, IPC_RMID, nullptr);
            return giveUpShared();
        }
        info_.shmaddr = shm_->data = static_cast<char*>(at);
        info_.readOnly = True;
        // Whether the server attached it, answered before we go on: its
        // refusal is an X error, caught here alone.
        XSync(dpy_, False);
        refused() = false;
        XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) {
            refused() = true;
            return 0;
        });
        XShmAttach(dpy_, &info_);
        XSync(dpy_, False);
        XSetErrorHandler(before);
        // Gone once both sides let go of it.
        shmctl(info_.shmid, IPC_RMID, nullptr);
        if (refused()) {
            shmdt(info_.shmaddr);
            info_.shmaddr = nullptr;
            return giveUpShared();
        }
        attached_ = true;
        shmW_ = w, shmH_ = h;
        return true;
    }
    bool giveUpShared() {
        forgetShared();
        shared_ = false;
        return false;
    }
    void forgetShared() {
        if (attached_) {
            XShmDetach(dpy_, &info_);
            XSync(dpy_, False);
            attached_ = false;
        }
        if (info_.shmaddr) {
            shmdt(info_.shmaddr);
            info_.shmaddr = nullptr;
        }
        if (shm_) {
            shm_->data = nullptr;
            XDestroyImage(shm_);
            shm_ = nullptr;
        }
        inFlight_ = false;
        shmW_ = shmH_ = 0;
    }
    static bool& refused() {
        static bool r = false;
        return r;
    }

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
    // The shared image, while the server may use shared memory.
    bool shared_ = false, attached_ = false, inFlight_ = false;
    int completion_ = 0;
    XShmSegmentInfo info_ {};
    XImage* shm_ = nullptr;
    int shmW_ = 0, shmH_ = 0;
    std::vector<PixelRect> cuts_;  // the rectangles on the frame
};

}  // namespace qrvl
