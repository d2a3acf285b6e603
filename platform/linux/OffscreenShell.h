#pragma once

#include <memory>
#include <string>

#include "platform/AppShell.h"
#include "platform/HostedView.h"
#include "platform/SnapshotHost.h"

typedef struct _cairo_surface cairo_surface_t;

namespace qrvl {

class MainLoop;

// The application shell of screenshot mode: the view lives in a content
// area of its own size and is drawn with Cairo into images, so no display
// server is needed. Alerts are logged and dismissed at once.
class OffscreenShell final : public AppShell, public SnapshotHost {
public:
    // `quit` ends the event loop; `finish` ends it with a status.
    OffscreenShell(ViewFactory makeView, std::function<void(int status)> quit);

    void buildWindow(std::shared_ptr<RefClient> ui) override;
    void showWindow() override {}
    void hideWindow() override {}
    void setActivationPolicy(bool) override {}
    void terminate() override;
    void alert(const std::string& message, std::function<void()> dismissed) override;
    void ask(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons,
             std::function<void(int)> answered) override;
    bool windowVisible() const override { return true; }
    void openURL(const std::string& url) override;
    void revealFile(const std::string& path) override;

    HostedView* view() const { return view_.get(); }
    void setContentSize(double w, double h) override;
    void contentSize(double& w, double& h) const override;
    void click(double x, double y) override;
    void redraw() override;
    bool writePng(const std::string& path) const override;
    std::string hitReport(double x, double y) const override;
    void finish(int status) override;

private:
    bool toDesign(double& x, double& y) const;
    // The content drawn into a new image of its size; null when it has none.
    cairo_surface_t* paint() const;

    ViewFactory makeView_;
    std::function<void(int)> quit_;
    std::shared_ptr<RefClient> ui_;
    std::shared_ptr<HostedView> view_;
    double w_ = 620, h_ = 456;          // content size, pixels
    double designW_ = 620, designH_ = 456;
    bool sizeLocked_ = false;  // set by setContentSize: the design no longer drives it
};

}  // namespace qrvl
