// The real program on the test desktop (run: scripts/testdesk
// scripts/netns-run build/bench/bench_program [seconds]):
//
// window/<state>: the program's CPU use, as % of one core, with its window
//   shown, measured over `seconds` (30 by default) beside GTK 4 peers on
//   the same display in the same interval: a static window, and a window of
//   one Cairo-drawn area redrawn 20 times a second (bench_gtk_peer). States:
//   idle (nothing loaded), loaded (two 5-minute files, nothing playing),
//   playing (B on air and playing, the analyzer open).
// pluginview: the plugin's window (quorvel-plugin-view, its DAW stopped)
//   connected to the program started as the plugin starts it, without a
//   window: the view's CPU use beside the same peers, and the program's
//   while it serves that one view at 30 status lines a second.
// pluginview/playing: the same with two files in the program, B on air and
//   playing, and the view's DAW playing.
// pluginui: the LV2 plugin with its X11 UI in jalv.gtk3, beside the same
//   plugin in jalv's console (no UI) and the same peers.
// pluginui/playing: the same with two files in the program, B on air and
//   playing: the UI draws the dial's petals and B's moving readings.
// Every window line also gives a third peer (the program's own content
// widget with a 24-pixel dot moving 20 times a second: what GTK costs when
// a frame changes only in part) and the X server's CPU use, which all of
// those windows share.
// load/two: the program started with two 10-minute FLAC files to load; how soon
//   its link accepts a connection, and the worst and 99th-percentile answer
//   time of status lines sent every 10 ms while the files load. The link is
//   served on the main thread, so the worst answer bounds its stalls.
// load/none: the same without files, for what the start-up itself costs.
// start/window (only when asked for, "start"): the program started with its
//   window, which it hides when the first status line comes.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ProcCpu.h"
#include "support/Lv2Host.h"
#include "support/Program.h"

// Xlib last: its macros (None, Bool, Status) would reach the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

using namespace qrvl::test;
using qrvl::bench::cpuSeconds;

namespace {

void sleepFor(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

bool makeNoise(const std::string& path, int seconds, double vol) {
    std::string cmd = "sox -q -n -r 44100 -b 16 -c 2 '" + path + "' synth " + std::to_string(seconds) +
                      " pinknoise vol " + std::to_string(vol);
    return std::system(cmd.c_str()) == 0;
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The X server of `display` (":N"): the test desktop's Xvfb draws what
// GTK's Cairo renderer sends it, so the work a client hands it is part of
// what a window costs.
pid_t xServer(const std::string& display) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline");
        std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        for (std::size_t at = 0, nul; at < cmd.size(); at = nul + 1) {
            nul = cmd.find('\0', at);
            if (nul == std::string::npos) nul = cmd.size();
            args.push_back(cmd.substr(at, nul - at));
        }
        if (args.size() > 1 && args[0].find("Xvfb") != std::string::npos && args[1] == display)
            return static_cast<pid_t>(std::atoi(name.c_str()));
    }
    return -1;
}

// What the windows of some processes really put on the screen: the X
// server's damage reports for their windows, in device pixels, summed over
// an interval. That is what GTK's renderer repainted and sent, whatever its
// client side was handed. A window's drawing in a child window of its own
// (the view's frame on X11) is reported to the parent again, as bounding
// boxes of what the child got: where a window has such children, theirs are
// the reports counted, its own are left out.
class DamageMeter {
public:
    DamageMeter(const std::string& display, const std::vector<pid_t>& pids) {
        dpy_ = XOpenDisplay(display.c_str());
        int error = 0;
        if (!dpy_ || !XDamageQueryExtension(dpy_, &event_, &error)) return;
        area_.assign(pids.size(), 0);
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const std::string ids = shellOutput("DISPLAY=" + display + " xdotool search --onlyvisible --pid " +
                                                std::to_string(pids[i]) + " 2>/dev/null");
            std::size_t at = 0;
            while (at < ids.size()) {
                const std::size_t nl = ids.find('\n', at);
                const unsigned long id = std::strtoul(ids.substr(at, nl - at).c_str(), nullptr, 10);
                if (id) {
                    std::vector<Window> drawn;
                    deepest(id, drawn);
                    // A process's windows can share their deepest one (jalv's
                    // toplevel and its socket both hold the plugin's UI):
                    // each window is counted once.
                    for (Window w : drawn)
                        if (tracked_.insert(w).second) owner_[XDamageCreate(dpy_, w, XDamageReportRawRectangles)] = i;
                }
                at = nl == std::string::npos ? ids.size() : nl + 1;
            }
        }
        XSync(dpy_, False);
        while (XPending(dpy_)) {  // what was drawn before the interval
            XEvent e;
            XNextEvent(dpy_, &e);
        }
    }
    ~DamageMeter() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    // Takes the reports for `seconds`.
    void collect(double seconds) {
        const double until = monotonicSeconds() + seconds;
        while (monotonicSeconds() < until) {
            while (dpy_ && XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                if (e.type != event_ + XDamageNotify) continue;
                const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(e);
                auto it = owner_.find(d.damage);
                if (it != owner_.end()) area_[it->second] += static_cast<double>(d.area.width) * d.area.height;
            }
            sleepFor(0.005);
        }
    }
    // Device pixels a second that process `i`'s windows put on the screen;
    // -1 where none was found.
    double rate(std::size_t i, double wall) const {
        bool found = false;
        for (const auto& [damage, owner] : owner_) found = found || owner == i;
        return found && i < area_.size() ? area_[i] / wall : -1;
    }

private:
    // The windows under `w` that draw: `w` itself where it has no mapped
    // InputOutput child larger than a pixel (GTK keeps 1 by 1 helper
    // windows), else those children's, and so on down (a DAW's socket
    // window holds the plugin's UI window).
    void deepest(Window w, std::vector<Window>& out) {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        std::vector<Window> drawn;
        if (XQueryTree(dpy_, w, &root, &parent, &kids, &n)) {
            for (unsigned k = 0; k < n; ++k) {
                XWindowAttributes a;
                if (XGetWindowAttributes(dpy_, kids[k], &a) && a.map_state == IsViewable && a.c_class == InputOutput &&
                    a.width > 1 && a.height > 1)
                    drawn.push_back(kids[k]);
            }
            if (kids) XFree(kids);
        }
        if (drawn.empty()) out.push_back(w);
        for (Window c : drawn) deepest(c, out);
    }

    Display* dpy_ = nullptr;
    int event_ = 0;
    std::map<Damage, std::size_t> owner_;
    std::set<Window> tracked_;
    std::vector<double> area_;
};

// The processes of one measurement: what is measured first, then the peers
// on the same display (a static GTK 4 window, one redrawn whole 20 times a
// second, and the program's own content widget moving a dot 20 times a
// second with GTK's Cairo renderer, as the program runs it), and the X
// server; all over the same interval.
class Measured {
public:
    Measured(const std::map<std::string, std::string>& env, const std::string& dir) {
        const std::string peer = binaryDir() + "/bench/bench_gtk_peer";
        peers_.emplace_back(std::vector<std::string> {peer, "static"}, env, dir + "/static.out");
        peers_.emplace_back(std::vector<std::string> {peer, "redraw"}, env, dir + "/redraw.out");
        std::map<std::string, std::string> cairo = env;
        cairo["GSK_RENDERER"] = "cairo";
        peers_.emplace_back(std::vector<std::string> {peer, "partial"}, cairo, dir + "/partial.out");
        display_ = env.at("DISPLAY");
        x_ = xServer(display_);
    }
    // CPU use of `pids`, then of the peers and the X server, in % of one
    // core over `seconds`.
    std::vector<double> run(std::vector<pid_t> pids, double seconds) {
        measured_ = pids.size();
        // Without a window manager every window opens at the same corner:
        // the peers, opened last, would cover what is measured, and the
        // server would clip its drawing away. What is measured goes on top.
        for (pid_t p : pids) {
            const std::string raise = "export DISPLAY=" + display_ + "; for w in $(xdotool search --onlyvisible --pid " +
                                      std::to_string(p) + " 2>/dev/null); do xdotool windowraise $w; done";
            if (std::system(raise.c_str()) != 0) std::printf("could not raise the windows of %d\n", static_cast<int>(p));
        }
        sleepFor(0.5);
        for (const Process& p : peers_) pids.push_back(p.pid());
        DamageMeter damage(display_, pids);
        pids.push_back(x_);
        std::vector<double> from;
        for (pid_t p : pids) from.push_back(cpuSeconds(p));
        const double start = monotonicSeconds();
        damage.collect(seconds);
        wall_ = monotonicSeconds() - start;
        std::vector<double> use;
        for (std::size_t i = 0; i < pids.size(); ++i) use.push_back(100 * (cpuSeconds(pids[i]) - from[i]) / wall_);
        damaged_.clear();
        for (std::size_t i = 0; i + 1 < pids.size(); ++i) damaged_.push_back(damage.rate(i, wall_));
        return use;
    }
    // The screen area each window put out, in million device pixels a
    // second: the measured processes', then the peers'.
    std::string damage() const {
        std::string out = "screen area a second (Mpx):";
        for (std::size_t i = 0; i < damaged_.size(); ++i) {
            char one[32];
            if (damaged_[i] < 0) std::snprintf(one, sizeof one, " %s-", i == measured_ ? "| peers " : "");
            else std::snprintf(one, sizeof one, " %s%.3f", i == measured_ ? "| peers " : "", damaged_[i] / 1e6);
            out += one;
        }
        return out;
    }
    // The peers' and the X server's columns of a line.
    static std::string tail(const std::vector<double>& use, std::size_t first, double wall) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "static GTK 4 window %5.2f %%   20 Hz Cairo window %5.2f %%   partial 20 Hz %5.2f %%   "
                      "X server %5.2f %%   (%.0f s)",
                      use[first], use[first + 1], use[first + 2], use[first + 3], wall);
        return text;
    }
    double wall() const { return wall_; }

private:
    std::vector<Process> peers_;
    std::string display_;
    pid_t x_ = -1;
    double wall_ = 0;
    std::size_t measured_ = 0;
    std::vector<double> damaged_;
};

// The program in one state beside the peers, all measured over the same
// `seconds`.
void windowRun(const char* state, ProgramOptions o, double seconds, bool play, const std::string& dir) {
    o.privateDisplay = true;  // hot keys of its own; the peers join it there
    Program program(o);
    if (!program.waitForPort(15)) {
        std::printf("window/%-8s the program did not start\n%s\n", state, program.output().c_str());
        return;
    }
    std::map<std::string, std::string> env = program.environment();
    Measured m(env, dir);
    sleepFor(3);
    if (play) {
        // Ctrl+Alt+2: B on air, which starts the file playing.
        std::string key = "DISPLAY=" + env.at("DISPLAY") + " xdotool key ctrl+alt+2";
        if (std::system(key.c_str()) != 0) std::printf("window/%-8s xdotool failed\n", state);
    }
    sleepFor(2);
    const std::vector<double> use = m.run({program.pid()}, seconds);
    std::printf("window/%-8s program %6.2f %%   %s\n    %s\n", state, use[0], Measured::tail(use, 1, m.wall()).c_str(),
                m.damage().c_str());
    std::fflush(stdout);
}

// The plugin's window connected to the program, which runs as the plugin
// starts it (no window of its own): the view's CPU use beside the peers,
// and the program's, serving one plugin view at 30 status lines a second.
// `playing`: the program has two files, B is on air and playing, and the
// view's DAW plays too, so the view's levels and petals move.
void viewRun(double seconds, const std::string& dir, ProgramOptions o, bool playing) {
    const char* name = playing ? "pluginview/playing" : "pluginview";
    o.args = {"--background"};
    o.privateDisplay = true;
    Program program(o);
    if (!program.waitForPort(15)) {
        std::printf("%s the program did not start\n%s\n", name, program.output().c_str());
        return;
    }
    std::map<std::string, std::string> env = program.environment();
    std::vector<std::string> args = {binaryDir() + "/pluginview/quorvel-plugin-view"};
    if (playing) args.push_back("--play");
    Process view(args, env, dir + "/view.out", true);
    Measured m(env, dir);
    sleepFor(3);
    if (playing) {
        // Ctrl+Alt+2 on the program's display: B on air, which starts it.
        std::string key = "DISPLAY=" + env.at("DISPLAY") + " xdotool key ctrl+alt+2";
        if (std::system(key.c_str()) != 0) std::printf("%s xdotool failed\n", name);
    }
    sleepFor(2);
    const std::vector<double> use = m.run({view.pid(), program.pid()}, seconds);
    std::printf("%s view %6.2f %%   program (hidden, one view at 30 Hz) %5.2f %%   %s\n    %s\n", name, use[0], use[1],
                Measured::tail(use, 2, m.wall()).c_str(), m.damage().c_str());
    std::fflush(stdout);
}

// The LV2 plugin with its UI in jalv's GTK 3 window, linked to the program
// (started as the plugin starts it), beside the same plugin in jalv's
// console without a UI: the difference is what the UI costs the host.
void uiRun(double seconds, const std::string& dir, ProgramOptions o, bool playing) {
    const char* name = playing ? "pluginui/playing" : "pluginui  ";
    o.args = {"--background"};
    o.privateDisplay = true;
    Program program(o);
    if (!program.waitForPort(15)) {
        std::printf("%s the program did not start\n%s\n", name, program.output().c_str());
        return;
    }
    std::map<std::string, std::string> env = program.environment();
    BundlePath bundle;
    env["LV2_PATH"] = bundle.lv2Path();
    Process withUi({"pw-jack", "jalv.gtk3", "-n", "quorvel-ui", kPluginUri}, env, dir + "/jalv-ui.out");
    // jalv's console reads commands from its standard input: kept open.
    Process bare({"pw-jack", "jalv", "-n", "quorvel-bare", kPluginUri}, env, dir + "/jalv.out", true);
    Measured m(env, dir);
    sleepFor(6);
    if (playing) {
        // Ctrl+Alt+2 on the program's display: B on air, which starts it.
        std::string key = "DISPLAY=" + env.at("DISPLAY") + " xdotool key ctrl+alt+2";
        if (std::system(key.c_str()) != 0) std::printf("%s xdotool failed\n", name);
        sleepFor(2);
    }
    const bool shown = !shellOutput("DISPLAY=" + env.at("DISPLAY") +
                                    " xdotool search --onlyvisible --classname tessaway-quorvel-ui 2>/dev/null")
                            .empty();
    const std::vector<double> use = m.run({withUi.pid(), bare.pid(), program.pid()}, seconds);
    std::printf("%s jalv.gtk3 with the UI %6.2f %%   jalv without a UI %5.2f %%   program (hidden) %5.2f %%   "
                "%s%s\n",
                name, use[0], use[1], use[2], Measured::tail(use, 3, m.wall()).c_str(), shown ? "" : "   (the UI was not shown)");
    std::printf("    %s\n", m.damage().c_str());
    std::fflush(stdout);
}

// `files`: with the two files, else the same start without any (what the
// start-up itself costs).
void loadRun(const std::string& dir, bool files, bool window = false) {
    const std::string b = dir + "/long-B.flac", c = dir + "/long-C.flac";
    if (files && (!makeNoise(b, 600, 0.3) || !makeNoise(c, 600, 0.1))) {
        std::printf("load      sox could not make the files\n");
        return;
    }
    ProgramOptions o;
    // Started as the plugin starts it, without its window: the window's
    // hiding at the first status line is not what is measured here.
    if (!window) o.args = {"--background"};
    if (files) o.env = {{"QRVL_TESTFILES", b + "|" + c}};
    const double started = monotonicSeconds();
    Program program(o);
    LinkPeer peer;
    if (!peer.connect(20)) {
        std::printf("load      no connection\n%s\n", program.output().c_str());
        return;
    }
    const double connected = monotonicSeconds() - started;
    // Status lines every 10 ms for 6 s; each answer ends with its second Y line.
    std::vector<double> answer;
    double worst = 0, worstAt = 0, first = -1, inAt = -1;
    const double until = monotonicSeconds() + 6;
    while (monotonicSeconds() < until) {
        const double sent = monotonicSeconds();
        peer.send("P 12.5 1 7 0 -14 -20 -18 -25 0.5 -14.2 -9 -8");
        int ys = 0;
        while (ys < 2) {
            auto l = peer.readLine(5);
            if (!l) break;
            if (!l->empty() && (*l)[0] == 'Y') ++ys;
            if (!l->empty() && (*l)[0] == 'K' && inAt < 0 && l->find("Loading") == std::string::npos &&
                l->find(".flac") != std::string::npos)
                inAt = monotonicSeconds() - started;
        }
        if (ys < 2) break;
        // The first answer waits for the program to finish starting (its
        // window's first frame); the ones after it are the load's.
        if (first < 0) {
            first = monotonicSeconds() - sent;
        } else {
            answer.push_back(monotonicSeconds() - sent);
            if (answer.back() > worst) worst = answer.back(), worstAt = sent - started;
        }
        sleepFor(std::max(0.0, 0.01 - (monotonicSeconds() - sent)));
    }
    const bool loaded = program.log().find("can't decode") == std::string::npos;
    std::printf("%s first connection %.3f s after start, first answer %.1f ms; %zu answers after it while "
                "loading: median %.2f ms, p99 %.2f ms, worst %.2f ms (%.2f s after start); files in their slots %.2f s "
                "after start%s\n",
                window ? "start/window" : files ? "load/two " : "load/none", connected, 1000 * first, answer.size(), 1000 * pct(answer, 0.5), 1000 * pct(answer, 0.99),
                1000 * worst, worstAt, inAt, loaded ? "" : " (a file did not load)");
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    const std::string only = argc > 2 ? argv[2] : "";
    TempHome files;
    const std::string b = (files.dir / "B.flac").string(), c = (files.dir / "C.flac").string();
    if (!makeNoise(b, 300, 0.3) || !makeNoise(c, 300, 0.1)) {
        std::fprintf(stderr, "bench_program: sox is needed for the reference files\n");
        return 1;
    }
    if (only.empty() || only == "idle") windowRun("idle", {}, seconds, false, files.dir.string());
    ProgramOptions loaded;
    loaded.env = {{"QRVL_TESTFILES", b + "|" + c}};
    if (only.empty() || only == "loaded") windowRun("loaded", loaded, seconds, false, files.dir.string());
    ProgramOptions playing = loaded;
    playing.env["QRVL_SNAPANA"] = "1";  // the analyzer open from the start
    if (only.empty() || only == "playing") windowRun("playing", playing, seconds, true, files.dir.string());
    if (only.empty() || only == "pluginview") viewRun(seconds, files.dir.string(), {}, false);
    if (only.empty() || only == "pluginview/playing") viewRun(seconds, files.dir.string(), loaded, true);
    if (only.empty() || only == "pluginui") uiRun(seconds, files.dir.string(), {}, false);
    if (only.empty() || only == "pluginui/playing") uiRun(seconds, files.dir.string(), loaded, true);
    if (only.empty() || only == "load") {
        loadRun(files.dir.string(), false);
        loadRun(files.dir.string(), true);
    }
    if (only == "start") loadRun(files.dir.string(), false, true);
    return 0;
}
