#pragma once

// A sound server of the test's own: PipeWire, WirePlumber and pipewire-pulse
// in a runtime folder of their own, with a null sink "speakers" as the
// default sink, as the test desktop has. Tests that stop or restart the
// services use it, so the cases running beside them on the test desktop's
// server never notice.

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/Desktop.h"
#include "support/Process.h"
#include "support/TempHome.h"

namespace qrvl::test {

class SoundServer {
public:
    SoundServer() {
        run_ = dir_.dir / "run";
        std::filesystem::create_directories(run_);
        ::chmod(run_.c_str(), 0700);
        for (const char* d : {"state", "config", "data"}) std::filesystem::create_directories(dir_.dir / d);
        env_ = currentEnvironment();
        env_["XDG_RUNTIME_DIR"] = run_.string();
        env_.erase("PIPEWIRE_REMOTE");
        env_.erase("PULSE_SERVER");
    }
    ~SoundServer() { stop(); }

    // Starts all three and waits for the default sink. False when it did
    // not come up; failure() then says which step it was, with the logs.
    bool start() {
        std::map<std::string, std::string> svc = serviceEnvironment();
        pipewire_ = Process({"pipewire"}, svc, (dir_.dir / "pipewire.log").string());
        if (!waitUntil(10, [&] { return std::filesystem::exists(run_ / "pipewire-0"); }))
            return failed("pipewire made no socket in 10 s");
        startSessionManager();
        // The server's own node, not pipewire-pulse's: it stays when that restarts.
        sh("pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=speakers "
           "node.description=Speakers media.class=Audio/Sink object.linger=true audio.position=[ FL FR ] }' "
           ">/dev/null 2>&1");
        if (!startPulse()) return failed("pipewire-pulse did not answer pactl in 15 s");
        sh("pactl set-default-sink speakers");
        if (!waitUntil(10, [&] { return sh("pactl get-default-sink 2>/dev/null") == "speakers\n"; }))
            return failed("the default sink is not \"speakers\" after 10 s");
        failure_.clear();
        return true;
    }
    // Why start() failed, with what the three services and the graph said.
    std::string failure() const {
        return failure_ + "\n--- pipewire.log\n" + log("pipewire.log") + "--- wireplumber.log\n" +
               log("wireplumber.log") + "--- pulse.log\n" + log("pulse.log") + "--- nodes\n" +
               sh("pw-cli ls Node 2>&1 | grep -E 'node.name|media.class'") + "--- pactl info\n" +
               sh("pactl info 2>&1");
    }
    // Ends all three, as a crash or a restart of the user's session would.
    void stop() {
        for (Process* p : {&pulse_, &wireplumber_, &pipewire_}) {
            p->signal(SIGTERM);
            if (!p->waitExit(3)) p->signal(SIGKILL);
            p->waitExit(3);
        }
        std::error_code ec;
        std::filesystem::remove(run_ / "pipewire-0", ec);
        std::filesystem::remove(run_ / "pipewire-0.lock", ec);
    }
    // pipewire-pulse, which the recordings of the speakers go through.
    bool startPulse() {
        // pactl, asked while pipewire-pulse starts, makes this folder when it
        // finds none; pipewire-pulse then fails its own mkdir and exits.
        std::filesystem::create_directories(run_ / "pulse");
        ::chmod((run_ / "pulse").c_str(), 0700);
        pulse_ = Process({"pipewire-pulse"}, serviceEnvironment(), (dir_.dir / "pulse.log").string());
        return waitUntil(15, [&] { return sh("pactl info >/dev/null 2>&1 && echo ok") == "ok\n"; });
    }
    void stopPulse() {
        pulse_.signal(SIGTERM);
        if (!pulse_.waitExit(3)) pulse_.signal(SIGKILL);
        pulse_.waitExit(3);
    }
    void startSessionManager() {
        wireplumber_ = Process({"wireplumber"}, serviceEnvironment(), (dir_.dir / "wireplumber.log").string());
    }
    void stopSessionManager() {
        wireplumber_.signal(SIGTERM);
        if (!wireplumber_.waitExit(3)) wireplumber_.signal(SIGKILL);
        wireplumber_.waitExit(3);
    }

    // What a program needs to be in this sound session, beside its own environment.
    std::string runtimeDir() const { return run_.string(); }
    // The environment of a program in this sound session.
    const std::map<std::string, std::string>& environment() const { return env_; }
    // A shell command's output in this sound session.
    std::string sh(const std::string& cmd) const { return shellOutput("XDG_RUNTIME_DIR='" + run_.string() + "' " + cmd); }
    // The graph's links ("node:port" lines, then "  |-> node:port").
    std::string links() const { return sh("pw-link -l 2>/dev/null"); }
    // Whether some output port of a node whose name starts with `from`
    // feeds a node whose name starts with `to`.
    bool linked(const std::string& from, const std::string& to) const {
        std::istringstream in(links());
        bool fromPort = false;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] != ' ') fromPort = line.rfind(from, 0) == 0;
            std::size_t arrow = line.find("|-> ");
            if (fromPort && arrow != std::string::npos && line.compare(arrow + 4, to.size(), to) == 0) return true;
        }
        return false;
    }
    std::string log(const std::string& name) const {
        std::ifstream in(dir_.dir / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    bool failed(const std::string& why) {
        failure_ = why;
        return false;
    }
    std::map<std::string, std::string> serviceEnvironment() const {
        std::map<std::string, std::string> svc = env_;
        svc["XDG_STATE_HOME"] = (dir_.dir / "state").string();
        svc["XDG_CONFIG_HOME"] = (dir_.dir / "config").string();
        svc["XDG_DATA_HOME"] = (dir_.dir / "data").string();
        return svc;
    }

    TempHome dir_;
    std::filesystem::path run_;
    std::map<std::string, std::string> env_;
    Process pipewire_, wireplumber_, pulse_;
    std::string failure_;
};

}  // namespace qrvl::test
