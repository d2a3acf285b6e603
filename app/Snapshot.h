#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qrvl {

class MainLoop;
class RefClient;

// Screenshot mode: fills the UI state record with chosen values, draws the
// view, writes PNG images and ends the program, all without audio, plugin,
// player or display server. Steps and their variables run in a fixed order
// (QRVL_SNAPCLICK, _SNAPSIZE, _SNAPSCALE, _SNAPWHY, _SNAPDAW, _SNAPMATCH,
// _SNAPBLIND, _SNAPDEMO, _SNAPSEQ), each only when its variable is set.
class Snapshot {
public:
    struct Hooks {
        std::function<void()> refresh;                       // the state publisher
        std::function<void()> redraw;                        // one frame of the view
        std::function<void(double x, double y)> click;      // press and release, content pixels
        std::function<void(double w, double h)> setContentSize;
        std::function<void(double& w, double& h)> contentSize;
        // The hit-test report's lines for one content point: which view is
        // under it, the content's frame and bounds, and its subviews.
        std::function<std::string(double x, double y)> hitReport;
        std::function<bool(const std::string& path)> writePng;  // atomically
        std::function<void(int status)> exit;
    };

    Snapshot(std::shared_ptr<RefClient> ui, MainLoop& loop, Hooks hooks);

    // The routine that start-up schedules one second after it ran `refresh`.
    void run();

    // The synthetic analysis records of QRVL_SNAPDEMO, also used by the
    // demonstration sequence at time t; `loud` raises the spectra by 25 dB.
    static void fillDemoAnalysis(RefClient& ui, double t, bool loud);
    // One frame of the demonstration sequence at script time t (seconds).
    static void demoFrame(RefClient& ui, double t, bool loud);

private:
    void sequenceFrame(int k);

    std::shared_ptr<RefClient> ui_;
    MainLoop& loop_;
    Hooks hooks_;
    std::string seqDir_;
    bool loud_ = false;
};

}  // namespace qrvl
