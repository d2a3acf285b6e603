#include "platform/linux/ScaleView.h"

#include <algorithm>

namespace qrvl {

ScaleView::Fit ScaleView::fit(double w, double h, double dw, double dh) {
    Fit f;
    if (!(dw > 0 && dh > 0 && w > 0 && h > 0)) return f;
    f.scale = std::min(w / dw, h / dh);
    // The bounds are the frame in design units; the extra room on either
    // axis is split evenly so the design rectangle sits in the middle.
    double bw = w / f.scale, bh = h / f.scale;
    f.originX = (bw - dw) / 2;
    f.originY = (bh - dh) / 2;
    f.scaled = true;
    return f;
}

}  // namespace qrvl
