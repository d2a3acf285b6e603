#pragma once

#include <memory>

#include "platform/HostedView.h"

namespace qrvl {

class QRVLPremView;

// The main view as the window (or the screenshot renderer) hosts it.
class HostedPremView final : public HostedView {
public:
    explicit HostedPremView(std::shared_ptr<RefClient> client);
    ~HostedPremView() override;

    double designWidth() const override;
    double designHeight() const override;
    void draw(cairo_t* cr) override;
    void tick() override;
    void mouseDown(double x, double y, int clicks) override;
    void mouseDragged(double x, double y) override;
    void mouseUp(double x, double y) override;

    QRVLPremView& view() { return *view_; }

    // The factory the program hands its window.
    static std::shared_ptr<HostedView> make(std::shared_ptr<RefClient> client);

private:
    std::unique_ptr<QRVLPremView> view_;
};

}  // namespace qrvl
