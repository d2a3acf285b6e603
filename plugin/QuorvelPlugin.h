#pragma once

// One instance of the LV2 plugin: the audio path (PluginDsp), the link to
// the program on a thread of its own (PluginLink with the plugin's real
// mix as side A), the record the link fills and the UI draws from, and the
// desktop actions the UI's buttons use.
//
// The link thread turns what the program answers into the audio thread's
// target gain: the DAW is heard while side A is on air (at A's match gain),
// silent while a reference is, and at unity whenever the program is not
// answering. While the program is not running at all, and the plugin is in
// use, it starts the program in the background every 8 s.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "plugin/PluginDsp.h"
#include "plugin/PluginInstance.h"
#include "pluginview/PluginLink.h"

namespace qrvl {

class QuorvelPlugin : public PluginInstance {
public:
    struct Options {
        int port = 9432;
        // The program to start when it is not running; empty: the
        // installed one (or the build tree's, beside the bundle).
        std::string program;
        // Start it at all (tests of the link itself do not).
        bool launch = true;
    };

    QuorvelPlugin(double rate, Options options);
    ~QuorvelPlugin() override;
    QuorvelPlugin(const QuorvelPlugin&) = delete;
    QuorvelPlugin& operator=(const QuorvelPlugin&) = delete;

    // PluginInstance, for the UI.
    std::shared_ptr<RefClient> record() override { return rc_; }
    std::shared_ptr<ViewActions> actions() override;
    void requestsPending() override;

    // The host activated the plugin: it is part of a running session.
    void activate() { active_.store(true); }
    void deactivate() { active_.store(false); }

    PluginDsp& dsp() { return dsp_; }

    // The link's view of the program, for tests: connected, and answering
    // (an answer less than a second old).
    bool connected() const { return connected_.load(); }
    bool answering() const { return answering_.load(); }

    // How long the program may be silent before the DAW goes back to unity.
    static constexpr double kStale = 1.0;
    // How often the program is started while it is not running.
    static constexpr double kLaunchEvery = 8.0;

private:
    class Daw;
    class Actions;
    void loop();
    void publishTarget(double now);
    void maybeLaunch(double now);

    Options o_;
    std::shared_ptr<RefClient> rc_;
    PluginDsp dsp_;
    std::shared_ptr<Daw> daw_;
    std::shared_ptr<Actions> actions_;
    std::unique_ptr<PluginLink> link_;
    std::atomic<bool> active_ {false};
    std::atomic<bool> stop_ {false};
    std::atomic<bool> connected_ {false};
    std::atomic<bool> answering_ {false};
    int wake_ = -1;  // eventfd: requests from the UI, and the stop
    double lastHeard_ = 0;  // when the program last answered, or the link started
    bool launchFailLogged_ = false;
    std::thread thread_;
};

}  // namespace qrvl
