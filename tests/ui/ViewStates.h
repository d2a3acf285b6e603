#pragma once

// The states the view is checked in, as the publisher would leave the record,
// and a renderer that draws them into images. Shared by the view tests, the
// qrvl-render-view tool and the benchmark.

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "link/RefClient.h"
#include "platform/Clock.h"
#include "ui/QRVLPremView.h"

namespace qrvl::testui {

// The colour of one pixel of an opaque image.
struct Pixel {
    int r = 0, g = 0, b = 0;
};
Pixel pixelAt(cairo_surface_t* s, int x, int y);

// A clock that moves only when told: the petals' motion and the meters'
// hold timing are then the same on every run.
class StepClock : public Clock {
public:
    double t = 1000;
    double now() const override { return t; }
    double steady() const override { return t; }
};

struct State {
    std::string name;
    bool analyzer = false;
    double scale = 1;
    void (*fill)(RefClient&) = nullptr;
    // Frames drawn (the capture banner waits 6 s: 130 frames), and what the
    // user does on the view after the first of them.
    int frames = 30;
    void (*act)(QRVLPremView&) = nullptr;
};

// start, daw, blind, match, analyzer, scale15, busy, and the operated
// states: capture, oldapp, notplaying, menu, syncmenu, standalone.
const std::vector<State>& states();
const State* findState(const std::string& name);

// Synthetic spectra: a mix-like slope with a low-end bump, per side.
RefClient::AnaValues demoAnalysis(int side);

// One view on one record with a step clock.
struct Rig {
    std::shared_ptr<RefClient> client = std::make_shared<RefClient>();
    StepClock clock;
    std::unique_ptr<QRVLPremView> view;
    Rig();
    // Opens or closes the analyzer panel (process-wide) for this view.
    void setAnalyzer(bool open);
    // Publishes (the record is fresh), advances the clock by one frame and
    // draws into a surface of the view's frame size.
    cairo_surface_t* frame(bool publish = true);
    // One frame drawn and thrown away.
    void step(bool publish = true);
    // Fills the record with a state and draws its frames; returns the last.
    cairo_surface_t* render(const State& s);
};

}  // namespace qrvl::testui
