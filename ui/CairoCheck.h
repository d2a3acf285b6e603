#pragma once

#include <cairo.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "platform/Log.h"

namespace qrvl::ui {

// A check of this cairo against the view's own drawing, run once a process
// by whichever thread asks first: whether it found no difference. Where it
// found some, `logLine` (given their count) is what the log says.
class CairoCheck {
public:
    using LogLine = std::function<std::string(std::size_t)>;
    bool passes(const std::function<std::size_t()>& differences, const LogLine& logLine) {
        const int known = outcome_.load(std::memory_order_acquire);
        if (known != 0) return known > 0;
        std::lock_guard<std::mutex> hold(lock_);
        if (outcome_.load(std::memory_order_relaxed) == 0) {
            const std::size_t differ = differences();
            if (differ != 0) RefMuteLog(logLine(differ));
            outcome_.store(differ == 0 ? 1 : -1, std::memory_order_release);
        }
        return outcome_.load(std::memory_order_relaxed) > 0;
    }
    // The next passes() checks again (for tests).
    void reset() {
        std::lock_guard<std::mutex> hold(lock_);
        outcome_.store(0, std::memory_order_release);
    }

private:
    std::atomic<int> outcome_ {0};
    std::mutex lock_;
};

// A canvas for such checks: a background opaque in one half and not in the
// other, a clip inside its edge, the view's scale and origin.
cairo_t* checkCanvas(cairo_surface_t* s, double scale, double ox, double oy);
// Whether two images of one size differ; both are destroyed.
bool differentPixels(cairo_surface_t* a, cairo_surface_t* b);
// A check's picture drawn both ways at four scales and fractional origins
// on checkCanvas: `draw(cr, way, k)` draws the k-th as cairo draws it (way
// 0) or the view's way (1), and counts what could not be drawn that way.
// The differences found.
std::size_t bothWays(int w, int h, const std::function<std::size_t(cairo_t*, int, int)>& draw);

}  // namespace qrvl::ui
