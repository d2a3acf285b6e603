/*
 * Adapts a view made by QRVLCreateView to the HostedView interface: drawing, ticks and mouse input
 * go straight to it, and its height changes are passed back to the host through heightChanged.
 */
#include "ui/HostedPremView.h"

#include "ui/QRVLPremView.h"

namespace qrvl {

namespace {
constexpr double kDesignWidth = 620;
}

HostedPremView::HostedPremView(std::shared_ptr<RefClient> client, std::shared_ptr<ViewActions> actions)
    : view_(QRVLCreateView(std::move(client))) {
    view_->setActions(std::move(actions));
    // The frame is resized first, so a host that reacts to heightChanged finds it already 620 wide
    // and at the new height; an empty heightChanged is skipped. The lambda holds this, so the
    // object must stay at its address while the view can call it.
    view_->onHeightChanged = [this](QRVLPremView&) {
        view_->setFrameSize(kDesignWidth, view_->designHeight());
        if (heightChanged) heightChanged();
    };
}

HostedPremView::~HostedPremView() = default;

std::shared_ptr<HostedView> HostedPremView::make(std::shared_ptr<RefClient> client) {
    return std::make_shared<HostedPremView>(std::move(client));
}

ViewFactory HostedPremView::factory(std::shared_ptr<ViewActions> actions) {
    // The captured pointer is copied on each call, so views from one factory share the same
    // actions object.
    return [actions](std::shared_ptr<RefClient> client) -> std::shared_ptr<HostedView> {
        return std::make_shared<HostedPremView>(std::move(client), actions);
    };
}

double HostedPremView::designWidth() const { return kDesignWidth; }
double HostedPremView::designHeight() const { return view_->designHeight(); }
void HostedPremView::draw(cairo_t* cr) { view_->drawRect(cr); }
void HostedPremView::drawChanges(cairo_t* cr, bool full, std::vector<PixelRect>& changed) {
    view_->drawChanges(cr, full, changed);
}
bool HostedPremView::tick() { return view_->tick(); }
// The last argument is dropped: a press is forwarded the same whatever its value.
void HostedPremView::mouseDown(double x, double y, int) { view_->mouseDown(x, y); }
void HostedPremView::mouseDragged(double x, double y) { view_->mouseDragged(x, y); }
void HostedPremView::mouseUp(double x, double y) { view_->mouseUp(x, y); }
bool HostedPremView::escape() { return view_->cancelMenu(); }

}  // namespace qrvl
