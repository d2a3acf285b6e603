#pragma once

#include <memory>

#include "platform/HostedView.h"
#include "ui/ViewActions.h"

namespace qrvl {

class QRVLPremView;

// The main view as the window (or the screenshot renderer) hosts it.
class HostedPremView final : public HostedView {
public:
    explicit HostedPremView(std::shared_ptr<RefClient> client, std::shared_ptr<ViewActions> actions = nullptr);
    ~HostedPremView() override;

    double designWidth() const override;
    double designHeight() const override;
    void draw(cairo_t* cr) override;
    void drawChanges(cairo_t* cr, bool full, std::vector<PixelRect>& changed) override;
    bool tick() override;
    void mouseDown(double x, double y, int clicks) override;
    void mouseDragged(double x, double y) override;
    void mouseUp(double x, double y) override;
    bool escape() override;

    QRVLPremView& view() { return *view_; }

    // The factory the program hands its window.
    static std::shared_ptr<HostedView> make(std::shared_ptr<RefClient> client);
    // The same with what the view's buttons ask of the desktop (opening the
    // sound settings, starting the program, quitting an old copy).
    static ViewFactory factory(std::shared_ptr<ViewActions> actions);

private:
    std::unique_ptr<QRVLPremView> view_;
};

}  // namespace qrvl
