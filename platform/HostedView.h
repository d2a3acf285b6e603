#pragma once

#include <functional>
#include <memory>
#include <vector>

typedef struct _cairo cairo_t;

namespace qrvl {

class RefClient;

// A rectangle of device pixels.
struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The custom-drawn view as the window sees it: it lays itself out for a
// design size and draws in design units (origin top left, y down); the
// window scales it to whatever size the user gives the window.
class HostedView {
public:
    virtual ~HostedView() = default;
    virtual double designWidth() const = 0;
    virtual double designHeight() const = 0;
    virtual void draw(cairo_t* cr) = 0;
    // Brings a retained frame up to date. `cr` draws into a surface that
    // holds the last frame this view drew through this call, with the same
    // matrix (design units to device pixels); `full` says it holds nothing
    // of the kind (the first frame, a new size or scale), and then the whole
    // design rectangle must be drawn. Only what differs is drawn again, and
    // the device rectangles drawn are added to `changed` (none when the
    // frame is as it was). Afterwards the surface holds exactly the pixels
    // that filling it with the window's background and calling draw() would
    // give. By default the whole design rectangle is drawn every time.
    virtual void drawChanges(cairo_t* cr, bool full, std::vector<PixelRect>& changed);
    // Called 20 times a second while the view is shown. True when the view
    // wants to be redrawn after it; false when the frame would come out as
    // the last one did.
    virtual bool tick() = 0;
    // Pointer input in design units.
    virtual void mouseDown(double x, double y, int clicks) = 0;
    virtual void mouseDragged(double x, double y) = 0;
    virtual void mouseUp(double x, double y) = 0;
    // The Escape key; true when the view used it (it closed a menu).
    virtual bool escape() { return false; }

    // Set by the window: the view's design height changed.
    std::function<void()> heightChanged;
};

using ViewFactory = std::function<std::shared_ptr<HostedView>(std::shared_ptr<RefClient>)>;

}  // namespace qrvl
