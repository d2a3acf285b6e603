/*
 * Hosts one view in a content area that exists only in memory and turns it into images, clicks and
 * text reports. Two sizes run through the code: the content size in pixels and the view's own
 * design size, with ScaleView mapping between them for painting and for hit tests. buildWindow has
 * to come first, since it creates the view and sets both sizes. A redraw belongs before a click,
 * because clicks are matched against what the last paint stored.
 */
#include "platform/linux/OffscreenShell.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "platform/Log.h"
#include "ui/ScaleView.h"

namespace qrvl {

OffscreenShell::OffscreenShell(ViewFactory makeView, std::function<void(int)> quit)
    : makeView_(std::move(makeView)), quit_(std::move(quit)) {}

void OffscreenShell::buildWindow(std::shared_ptr<RefClient> ui) {
    ui_ = std::move(ui);
    if (makeView_) view_ = makeView_(ui_);
    if (view_) {
        designW_ = view_->designWidth();
        designH_ = view_->designHeight();
        view_->heightChanged = [this] {
            // As the window does: the width stays, the height follows.
            double newH = view_->designHeight();
            // Until setContentSize locks the size, w_ equals designW_, so the factor is 1: a new
            // height of 500.4 gives h_ = 500, while designH_ keeps 500.4.
            if (!sizeLocked_) h_ = std::round(newH * w_ / designW_);
            designH_ = newH;
        };
    }
    w_ = designW_;
    h_ = designH_;
}

void OffscreenShell::terminate() {
    if (quit_) quit_(0);
}

void OffscreenShell::finish(int status) {
    if (quit_) quit_(status);
}

// One frame as the window would show it: the view's per-frame state moves
// on, then it paints, which also stores the rectangles that clicks are
// tested against.
void OffscreenShell::redraw() {
    if (!view_) return;
    view_->tick();
    if (cairo_surface_t* frame = paint()) cairo_surface_destroy(frame);
}

// The caller owns the returned surface and must destroy it. ScaleView gets the unrounded size,
// while the image has whole pixels.
cairo_surface_t* OffscreenShell::paint() const {
    const int w = static_cast<int>(std::lround(w_)), h = static_cast<int>(std::lround(h_));
    if (w <= 0 || h <= 0) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    ScaleView::paint(cr, w_, h_, designW_, designH_, view_.get());
    cairo_destroy(cr);
    return surface;
}

// The callback runs before alert returns, so callers must be ready for that.
void OffscreenShell::alert(const std::string& message, std::function<void()> dismissed) {
    RefMuteLog("alert: " + message);
    if (dismissed) dismissed();
}

void OffscreenShell::ask(const std::string& message, const std::string& informative,
                         const std::vector<std::string>&, std::function<void(int)> answered) {
    RefMuteLog("alert: " + message + " " + informative);
    if (answered) answered(-1);
}

void OffscreenShell::openURL(const std::string& url) { RefMuteLog("open " + url + ": not in screenshot mode"); }

void OffscreenShell::revealFile(const std::string& path) { RefMuteLog("reveal " + path + ": not in screenshot mode"); }

void OffscreenShell::setContentSize(double w, double h) {
    w_ = w;
    h_ = h;
    sizeLocked_ = true;
}

void OffscreenShell::contentSize(double& w, double& h) const {
    w = w_;
    h = h_;
}

// Overwrites x and y even when the answer is false. The far edges are outside: with a design width
// of 620, 619.9 is in and 620 is not.
bool OffscreenShell::toDesign(double& x, double& y) const {
    ScaleView::toDesign(w_, h_, designW_, designH_, x, y);
    return x >= 0 && y >= 0 && x < designW_ && y < designH_;
}

void OffscreenShell::click(double x, double y) {
    if (!view_) return;
    toDesign(x, y);
    view_->mouseDown(x, y, 1);
    view_->mouseUp(x, y);
}

bool OffscreenShell::writePng(const std::string& path) const {
    // Paints without a tick, so saving an image does not move the view's state on.
    cairo_surface_t* surface = paint();
    if (!surface) return false;
    // Written beside the target and then renamed, so a failed write leaves an earlier image at
    // path untouched.
    std::string tmp = path + ".tmp";
    bool ok = cairo_surface_write_to_png(surface, tmp.c_str()) == CAIRO_STATUS_SUCCESS &&
              std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        RefMuteLog("screenshot: cannot write " + path);
    }
    cairo_surface_destroy(surface);
    return ok;
}

std::string OffscreenShell::hitReport(double x, double y) const {
    // Converted as copies, because the report prints the point as it was given.
    double dx = x, dy = y;
    bool inView = view_ && toDesign(dx, dy);
    ScaleView::Fit f = ScaleView::fit(w_, h_, designW_, designH_);
    // At scale 2, a 1240x912 frame has bounds of 620x456.
    double bw = f.scaled ? w_ / f.scale : w_, bh = f.scaled ? h_ / f.scale : h_;
    char line[256];
    std::snprintf(line, sizeof line, "hitTest at %.0f,%.0f -> %s (content frame %.0fx%.0f bounds %.0fx%.0f; subviews %lu)\n",
                  x, y, inView ? "QRVLPremView" : "ScaleView", w_, h_, bw, bh, view_ ? 1ul : 0ul);
    std::string out = line;
    if (view_) {
        std::snprintf(line, sizeof line, "   sub %s frame %.0f,%.0f %.0fx%.0f hidden=%d\n", "QRVLPremView", 0.0, 0.0,
                      designW_, designH_, 0);
        out += line;
    }
    return out;
}

}  // namespace qrvl
