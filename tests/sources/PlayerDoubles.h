/*
 * Stands in for the player services, so that a test can set what a player reports and then read
 * which requests reached it. InstalledPlayers puts the three service doubles into the global
 * service table, and its requests() empties the queues before handing back what was recorded.
 * Answers must be set before the queued work runs, because a call reads the tables at that moment.
 * FakeFile is separate from the services and takes no lock.
 */
#pragma once

// Doubles of the platform's player services and of a loaded audio file.
// The player services are called from the script and media queues, so they
// record under a lock; tests drain the queues before looking.

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Apps.h"
#include "platform/NowPlaying.h"
#include "platform/ScriptBridge.h"
#include "platform/Services.h"
#include "sources/FileSource.h"
#include "sources/RefScript.h"

namespace qrvl::test {

// Bundles are plain keys here: an instance such as "mpv#41" has its own name and running state,
// with no link to "mpv" unless a test fills the instances map as well.
class FakeApps final : public AppDirectory {
public:
    std::string displayName(const std::string& b) override {
        std::lock_guard<std::mutex> g(m);
        auto it = names.find(b);
        return it == names.end() ? std::string() : it->second;
    }
    bool running(const std::string& b) override {
        std::lock_guard<std::mutex> g(m);
        return runningSet.count(b) > 0;
    }
    std::vector<RunningApp> runningApps() override {
        std::lock_guard<std::mutex> g(m);
        std::vector<RunningApp> out;
        for (const std::string& b : runningSet) {
            RunningApp a;
            a.bundle = b;
            auto it = names.find(b);
            a.name = it == names.end() ? std::string() : it->second;
            a.visibleEntry = true;
            out.push_back(a);
        }
        return out;
    }
    std::string bundleOfProcess(int) override { return {}; }
    std::vector<int> processesOf(const std::string&) override { return {}; }
    std::vector<int> instancesOf(const std::string& b) override {
        std::lock_guard<std::mutex> g(m);
        auto it = instances.find(b);
        return it == instances.end() ? std::vector<int>() : it->second;
    }

    // Adding a bundle again replaces its name and running state, so add(b, name, false) closes an
    // application: the name stays and only the running entry goes.
    void add(const std::string& b, const std::string& name, bool isRunning = true) {
        std::lock_guard<std::mutex> g(m);
        names[b] = name;
        if (isRunning) runningSet.insert(b);
        else runningSet.erase(b);
    }

    std::mutex m;
    std::map<std::string, std::string> names;
    std::set<std::string> runningSet;
    std::map<std::string, std::vector<int>> instances;  // player pids of applications with several
};

// Answers scripts from a table (by body), records every script in order.
class FakeBridge final : public ScriptBridge {
public:
    // The answer is looked up by bundle alone and the body is only recorded, so one answer serves
    // every script sent to that player until it is replaced. The call is recorded first, which
    // keeps refused scripts in the list. A bundle without an answer succeeds with empty text.
    Result run(const std::string& bundle, const std::string& body) override {
        std::lock_guard<std::mutex> g(m);
        calls.push_back(bundle + ": " + body);
        auto it = answers.find(bundle);
        if (it != answers.end()) return it->second;
        Result r;
        r.ok = true;
        return r;
    }
    void answer(const std::string& bundle, bool ok, const std::string& text, int error = 0) {
        std::lock_guard<std::mutex> g(m);
        Result r;
        r.ok = ok;
        r.text = text;
        r.error = error;
        answers[bundle] = r;
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(m);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }

    std::mutex m;
    std::map<std::string, Result> answers;
    std::vector<std::string> calls;
};

class FakeNowPlaying final : public NowPlaying {
public:
    struct Info {
        double pos = 0, dur = 0;
        bool playing = false;
    };
    // Gives back the stored numbers as they are, without moving the position on with time. For an
    // unknown bundle the three outputs are left untouched.
    bool infoFor(const std::string& b, double& pos, double& dur, bool& playing) override {
        std::lock_guard<std::mutex> g(m);
        auto it = info.find(b);
        if (it == info.end()) return false;
        pos = it->second.pos;
        dur = it->second.dur;
        playing = it->second.playing;
        return true;
    }
    std::string titleFor(const std::string& b) override {
        std::lock_guard<std::mutex> g(m);
        auto it = titles.find(b);
        return it == titles.end() ? std::string() : it->second;
    }
    void command(const std::string& word, double arg, const std::string& b) override {
        std::lock_guard<std::mutex> g(m);
        char buf[64];
        // %g drops trailing zeros, so a seek to 30.0 is recorded as "seek 30" and one to 30.5 as
        // "seek 30.5".
        std::snprintf(buf, sizeof buf, " %g", arg);
        calls.push_back(b + ": " + word + buf);
    }
    void set(const std::string& b, Info i) {
        std::lock_guard<std::mutex> g(m);
        info[b] = i;
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(m);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }

    std::mutex m;
    std::map<std::string, Info> info;
    std::map<std::string, std::string> titles;
    std::vector<std::string> calls;
};

// Installs the three doubles for one test and takes them out again after
// every queued request has run.
struct InstalledPlayers {
    FakeApps apps;
    FakeBridge bridge;
    FakeNowPlaying np;
    InstalledPlayers() { QRVLServices() = Services {&apps, &bridge, &np}; }
    // Draining comes first because a queued request may still need the doubles, which are
    // destroyed as soon as this body ends.
    ~InstalledPlayers() {
        drain();
        QRVLServices() = Services {};
    }
    static void drain() {
        // A script may queue a media command and the reverse never happens.
        ScriptQ().drain();
        NowPlayingQ().drain();
    }
    // Every request that reached a player, scripts first, then media commands.
    std::vector<std::string> requests() {
        drain();
        // Scripts and media commands are recorded in separate lists, so their order relative to
        // each other is lost; within each list it is kept.
        std::vector<std::string> out = bridge.take();
        for (std::string& c : np.take()) out.push_back(c);
        return out;
    }
};

// A loaded file as the file player would present it.
class FakeFile final : public FileSource {
public:
    explicit FakeFile(double duration = 180) : dur_(duration) {}
    bool loaded() const override { return true; }
    double position() const override { return pos_; }
    double duration() const override { return dur_; }
    void seek(double s) override {
        // Clamped to the file: with the default 180 seconds, seek(200) lands on 180 and seek(-5)
        // on 0. The log holds the clamped value cut to whole seconds, so 12.9 is logged as "seek
        // 12" while position() returns 12.9.
        pos_ = s < 0 ? 0 : (s > dur_ ? dur_ : s);
        log.push_back("seek " + std::to_string(static_cast<int>(pos_)));
    }
    bool playing() const override { return playing_; }
    void setPlaying(bool p) override {
        playing_ = p;
        log.push_back(p ? "play" : "stop");
    }
    bool loopOn() const override { return loopOn_; }
    double loopA() const override { return a_; }
    double loopB() const override { return b_; }
    void setLoop(bool on, double a, double b) override {
        loopOn_ = on;
        a_ = a;
        b_ = b;
        log.push_back(std::string("loop ") + (on ? "on" : "off"));
    }

    double pos_ = 0, dur_;
    bool playing_ = false, loopOn_ = false;
    double a_ = 0, b_ = 0;
    std::vector<std::string> log;
};

}  // namespace qrvl::test
