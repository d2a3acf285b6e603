#pragma once

// What the plugin knows of its own DAW, side A: the transport and the
// levels it measures on the mix, as the link reports them in its status
// lines and as the plugin's view shows them.

#include <string>

#include "link/RefClient.h"

namespace qrvl {

class DawSide {
public:
    // Levels in dB (-200: no level), the peak linear.
    struct Levels {
        double mixDb = -200;
        double band[3] = {-200, -200, -200};  // low, mid, high
        double peak = 0;                      // linear
        double lufs = -200;
        double meter[2] = {-200, -200};       // the dial's two rings: left and right
    };

    virtual ~DawSide() = default;
    // The transport at `now` (steady clock, seconds).
    virtual double pos(double now) const = 0;
    virtual bool playing() const = 0;
    virtual Levels levels(double now) const = 0;
    // The side's own analysis, for the view's side A (the program never
    // sends one for A).
    virtual RefClient::AnaValues analysis(double now) = 0;
    // A command text the view sends to the program ("areset" also starts
    // the side's own analysis over).
    virtual void command(const std::string&) {}
};

}  // namespace qrvl
