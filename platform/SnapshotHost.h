#pragma once

#include <string>

namespace qrvl {

// What screenshot mode needs of the window beyond the application shell:
// a content area it can size, click into, draw into images and describe.
class SnapshotHost {
public:
    virtual ~SnapshotHost() = default;
    // A left click at a point of the content (pixels from its top left).
    virtual void click(double x, double y) = 0;
    virtual void setContentSize(double w, double h) = 0;
    virtual void contentSize(double& w, double& h) const = 0;
    virtual void redraw() = 0;
    // The content as PNG, written through a temporary file and a rename.
    virtual bool writePng(const std::string& path) const = 0;
    // The hit-test report's lines for one content point.
    virtual std::string hitReport(double x, double y) const = 0;
    // Ends the program with this status, without the normal termination.
    virtual void finish(int status) = 0;
};

}  // namespace qrvl
