// The plugin's view host (quorvel-plugin-view) against the real program:
// what its record shows is what the program answers a plugin, changes made
// on either end show on both, a press in the plugin view switches the
// program once, and a helper-mode program ends after the plugin view goes.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/Desktop.h"
#include "support/Program.h"
#include "support/Text.h"

namespace qrvl::test {
namespace {

// The plugin view's dump: "name value" lines, texts after a tab.
using Dump = std::map<std::string, std::string>;
Dump readDump(const std::string& path) {
    Dump d;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
        std::size_t at = l.find_first_of(" \t");
        if (at != std::string::npos) d[l.substr(0, at)] = l.substr(at + 1);
    }
    return d;
}

// The plugin view, started in the program's session with its dump file.
class PluginView {
public:
    explicit PluginView(const Program& p, std::vector<std::string> args = {}) {
        path_ = p.home().dir.string() + "/pluginview.dump";
        std::map<std::string, std::string> env = p.environment();
        env["QRVL_PLUGINVIEW_DUMP"] = path_;
        std::vector<std::string> argv = {binaryDir() + "/pluginview/quorvel-plugin-view"};
        argv.insert(argv.end(), args.begin(), args.end());
        proc_ = Process(argv, env, p.home().dir.string() + "/pluginview.out", true);
    }
    Dump dump() const { return readDump(path_); }
    std::string get(const std::string& key) const {
        Dump d = dump();
        auto it = d.find(key);
        return it == d.end() ? std::string() : it->second;
    }
    void send(const std::string& line) { proc_.write(line + "\n"); }
    Process& process() { return proc_; }

private:
    std::string path_;
    Process proc_;
};

// What the program answers a plugin, gathered over status lines of the
// test's own peer until names and titles have come too.
struct ProgramState {
    std::string s, u, z, g, k, n;
    std::vector<std::string> sf() const { return split(s.substr(0, s.find('\t')), ' '); }
    std::string display() const { return s.substr(s.find('\t') + 1); }
};

ProgramState programState(LinkPeer& peer, double seconds = 5) {
    ProgramState st;
    const double until = monotonicSeconds() + seconds;
    while (monotonicSeconds() < until && (st.k.empty() || st.n.empty())) {
        peer.send("P 0 0 0");
        for (const std::string& l : peer.readLines(11, 1.0)) {
            if (l.empty()) continue;
            switch (l[0]) {
            case 'S': st.s = l; break;
            case 'U': st.u = l; break;
            case 'Z': st.z = l; break;
            case 'G': st.g = l; break;
            case 'K': st.k = l; break;
            case 'N': st.n = l; break;
            default: break;
            }
        }
        // Whatever else came (a K or N after the tenth line) is read next round.
        while (auto more = peer.readLine(0.02)) {
            if (more->rfind("K\t", 0) == 0) st.k = *more;
            if (more->rfind("N\t", 0) == 0) st.n = *more;
        }
    }
    return st;
}

// The plugin view's record shows the program's state: lit side, listening,
// tools, loudness, names and titles. Empty when they agree, else what differs.
std::string differences(const ProgramState& st, const Dump& d) {
    std::ostringstream why;
    auto at = [&](const std::string& key) {
        auto it = d.find(key);
        return it == d.end() ? std::string("<missing>") : it->second;
    };
    auto same = [&](const std::string& what, const std::string& program, const std::string& view) {
        if (program != view) why << what << ": program \"" << program << "\", plugin view \"" << view << "\"; ";
    };
    const std::vector<std::string> s = st.sf();
    if (s.size() < 21) return "no S line from the program";
    same("lit", s[1], at("lit"));
    same("mono", s[5], at("mono"));
    same("blind", s[6], at("blind"));
    same("display", st.display(), at("display"));
    const std::vector<std::string> z = split(st.z, '\t');
    const std::vector<std::string> zf = split(z[0], ' ');
    if (zf.size() == 5 && z.size() == 3) {
        same("sync", zf[1], at("syncLead"));
        same("match", zf[2], at("matchOn"));
        same("auto", zf[3], at("autoOn"));
        same("match text", z[1], at("match"));
        same("flash", z[2], at("flash"));
    } else {
        why << "odd Z line " << st.z << "; ";
    }
    // Loudness moves while a side plays: the two readings are a status
    // period or two apart, not the same instant.
    const std::vector<std::string> u = split(st.u, ' ');
    const std::vector<std::string> lu = split(at("lufs"), ' ');
    if (u.size() == 4 && lu.size() == 3) {
        for (int i = 0; i < 3; ++i)
            if (std::fabs(std::atof(u[i + 1].c_str()) - std::atof(lu[i].c_str())) > 0.5)
                why << "loudness " << i << ": program " << u[i + 1] << ", plugin view " << lu[i] << "; ";
    } else {
        why << "odd loudness " << st.u << " / " << at("lufs") << "; ";
    }
    same("gain", st.g.size() > 2 ? st.g.substr(2) : st.g, at("gain"));
    same("names", st.k.substr(st.k.find('\t') + 1), at("names"));
    same("titles", st.n.substr(st.n.find('\t') + 1), at("titles"));
    return why.str();
}

class PluginViewIT : public ::testing::Test {
protected:
    void SetUp() override {
        QRVL_REQUIRE_DESKTOP();
        // Two references of different loudness in B and C.
        loud = (files.dir / "Loud Ref.wav").string();
        quiet = (files.dir / "Quiet Ref.wav").string();
        ASSERT_EQ(std::system(("sox -q -n -r 48000 -c 2 '" + loud + "' synth 60 pinknoise vol 0.5").c_str()), 0);
        ASSERT_EQ(std::system(("sox -q -n -r 48000 -c 2 '" + quiet + "' synth 60 pinknoise vol 0.1").c_str()), 0);
        ProgramOptions o;
        o.env = {{"QRVL_TESTFILES", loud + "|" + quiet}};
        program = std::make_unique<Program>(o);
        ASSERT_TRUE(program->waitForPort(10)) << program->output();
    }
    // Waits until the plugin view shows what the program answers; the
    // program's state is read again on each round, as it may still move.
    void expectMirrored(PluginView& view, LinkPeer& peer, const std::string& step) {
        std::string why;
        ProgramState st;
        // A status period is 33 ms; the margin is for a machine busy with
        // the other tests.
        const bool ok = waitUntil(12, [&] {
            st = programState(peer);
            why = differences(st, view.dump());
            return why.empty();
        });
        EXPECT_TRUE(ok) << step << ": " << why << "\nprogram: " << st.s << "\n" << st.z;
    }
    TempHome files;
    std::string loud, quiet;
    std::unique_ptr<Program> program;
};

TEST_F(PluginViewIT, ShowsWhatTheProgramShowsAfterEveryChangeOnEitherEnd) {
    PluginView view(*program, {"--play"});
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(5));
    ASSERT_TRUE(waitUntil(10, [&] { return view.get("connected") == "1"; })) << program->output();
    EXPECT_EQ(view.get("linkUp"), "-1");
    EXPECT_EQ(view.get("standalone"), "0");
    expectMirrored(view, peer, "at start");
    EXPECT_EQ(view.get("names"), "Your DAW\tLoud Ref.wav\tQuiet Ref.wav");
    EXPECT_EQ(view.get("titles"), "\tLoud Ref\tQuiet Ref");
    EXPECT_EQ(view.get("appBuild"), "41");

    // Changes made in the plugin view, as its clicks queue them.
    view.send("press 1");
    ASSERT_TRUE(waitUntil(5, [&] { return view.get("lit") == "1"; }));
    expectMirrored(view, peer, "B on air from the plugin view");
    // Too early to match: the program's refusal shows in the plugin view.
    view.send("cmd match");
    ASSERT_TRUE(waitUntil(5, [&] { return view.get("flash").rfind("Measuring", 0) == 0; })) << view.get("flash");
    expectMirrored(view, peer, "matching refused");
    // Changes made elsewhere (another plugin, standing in for the window).
    peer.send("X chan 1");
    expectMirrored(view, peer, "mono from elsewhere");
    EXPECT_EQ(view.get("mono"), "1");
    peer.send("X sync 2");
    expectMirrored(view, peer, "sync leader from elsewhere");
    EXPECT_EQ(view.get("syncLead"), "2");
    view.send("press 2");
    expectMirrored(view, peer, "C on air from the plugin view");
    // Once C has played a while both references have a loudness, and they differ.
    ASSERT_TRUE(waitUntil(15, [&] {
        std::vector<std::string> l = split(view.get("lufs"), ' ');
        return l.size() == 3 && std::atof(l[2].c_str()) > -100;
    })) << view.get("lufs");
    expectMirrored(view, peer, "loudness of C");
    std::vector<std::string> l = split(view.get("lufs"), ' ');
    EXPECT_GT(std::atof(l[1].c_str()), std::atof(l[2].c_str()) + 6) << view.get("lufs");
    // Matching from the plugin view once the program has measured enough;
    // the plugin view then holds the program's gain for its DAW.
    ASSERT_TRUE(waitUntil(20, [&] {
        if (view.get("matchOn") == "1") return true;
        view.send("cmd match");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return false;
    })) << view.get("flash");
    expectMirrored(view, peer, "matching from the plugin view");
    peer.send("X blind");
    expectMirrored(view, peer, "blind test from elsewhere");
    EXPECT_EQ(view.get("names"), "Your DAW\t?\t?");
    // An ABX session shows in the plugin view too, and is answered from it;
    // it starts once B has played long enough to be matched as well.
    peer.send("X blind");
    ASSERT_TRUE(waitUntil(5, [&] { return view.get("blind") == "0" && view.get("lit") == "2"; }));
    view.send("press 1");
    ASSERT_TRUE(waitUntil(20, [&] {
        if (view.get("abx") == "1 1 2 5 0 0") return true;
        peer.send("X abx 1 2 5");
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return false;
    })) << view.get("abx") << " " << view.get("flash");
    EXPECT_TRUE(waitUntil(3, [&] { return view.get("names") == "?\t?\t?"; })) << view.get("names");
    EXPECT_EQ(view.get("blind"), "1");
    view.send("cmd guess 1");
    ASSERT_TRUE(waitUntil(5, [&] { return view.get("abx").rfind("1 1 2 5 1 ", 0) == 0; })) << view.get("abx");
    view.send("cmd abx");
    ASSERT_TRUE(waitUntil(5, [&] { return view.get("abx").rfind("0 ", 0) == 0; })) << view.get("abx");
    EXPECT_NE(view.get("flash").find(" of 1 correct · p = "), std::string::npos) << view.get("flash");
    EXPECT_EQ(view.get("unreadable"), "0");
}

TEST_F(PluginViewIT, APressInThePluginViewSwitchesTheProgramOnce) {
    PluginView view(*program);
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(5));
    ASSERT_TRUE(waitUntil(10, [&] { return view.get("connected") == "1"; })) << program->output();
    ASSERT_TRUE(waitUntil(5, [&] { return view.get("names") == "Your DAW\tLoud Ref.wav\tQuiet Ref.wav"; }));
    const int seq = std::atoi(view.get("seq").c_str());

    // Every S line the program sends the test's peer for a while: the lit
    // side must change exactly once, to B, and stay there. The press goes
    // out once the peer has seen A lit, which a quick switch would hide.
    std::vector<std::string> lit;
    auto collect = [&] {
        peer.send("P 0 0 0");
        for (const std::string& s : peer.readLines(11, 1.0))
            if (s.rfind("S ", 0) == 0 && (lit.empty() || lit.back() != s.substr(2, 1))) lit.push_back(s.substr(2, 1));
    };
    collect();
    ASSERT_EQ(lit, (std::vector<std::string> {"0"}));
    view.send("press 1");
    const double until = monotonicSeconds() + 3;
    while (monotonicSeconds() < until) collect();
    EXPECT_EQ(lit, (std::vector<std::string> {"0", "1"})) << "lit sides in order";
    EXPECT_EQ(std::atoi(view.get("seq").c_str()), seq + 1) << "one press is one change of the counter";
    EXPECT_EQ(view.get("lit"), "1");
    // A press on the side already lit is no press at all.
    view.send("press 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(std::atoi(view.get("seq").c_str()), seq + 1);
}

// A helper started by hand for the plugin view, as the view's stand-alone
// mode starts it: it keeps running while the view sends status lines and
// ends 4 s after the view is gone, never before 12 s after its own start.
class HelperIT : public ::testing::Test {
protected:
    void SetUp() override { QRVL_REQUIRE_DESKTOP(); }
};

TEST_F(HelperIT, EndsFourSecondsAfterThePluginViewGoes) {
    Program helper({{"--background"}, {}});
    const double started = monotonicSeconds();
    ASSERT_TRUE(helper.waitForPort(10)) << helper.output();
    auto view = std::make_unique<PluginView>(helper);
    ASSERT_TRUE(waitUntil(10, [&] { return view->get("connected") == "1"; })) << helper.output();
    // Well past the 12 s of grace: only the plugin keeps the helper alive.
    EXPECT_FALSE(helper.waitExit(15 - (monotonicSeconds() - started)).has_value()) << helper.log();
    view->process().signal(SIGTERM);
    auto viewStatus = view->process().waitExit(5);
    ASSERT_TRUE(viewStatus.has_value());
    EXPECT_EQ(*viewStatus, 0) << view->process().output();
    const double gone = monotonicSeconds();
    EXPECT_FALSE(helper.waitExit(3.5).has_value()) << "ended before 4 s without the plugin";
    auto status = helper.waitExit(4);
    ASSERT_TRUE(status.has_value()) << "still running " << monotonicSeconds() - gone << " s after the plugin went";
    EXPECT_EQ(*status, 0);
    EXPECT_NE(helper.log().find("the plugin went away: its helper quits"), std::string::npos) << helper.log();
}

TEST_F(HelperIT, APluginViewThatGoesEarlyStillGetsTheTwelveSecondsOfGrace) {
    Program helper({{"--background"}, {}});
    const double started = monotonicSeconds();
    ASSERT_TRUE(helper.waitForPort(10)) << helper.output();
    {
        PluginView view(helper);
        ASSERT_TRUE(waitUntil(10, [&] { return view.get("connected") == "1"; })) << helper.output();
        view.process().signal(SIGTERM);
        ASSERT_TRUE(view.process().waitExit(5).has_value());
    }
    ASSERT_LT(monotonicSeconds() - started, 8.0) << "the machine is too slow for this case";
    EXPECT_FALSE(helper.waitExit(11.5 - (monotonicSeconds() - started)).has_value()) << "ended before 12 s";
    auto status = helper.waitExit(4);
    ASSERT_TRUE(status.has_value()) << "still running " << monotonicSeconds() - started << " s after start";
    EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace qrvl::test

namespace qrvl::test {
namespace {

// The program goes away under the plugin view: the view goes stand-alone
// after 1.5 s, starts the program in the background, and links to it again
// once it is back.
// The grip in the view's bottom-right corner resizes the plugin view's
// window: dragged right by about a fifth of the view, the window grows by
// as much in both directions and the view keeps its proportions.
TEST(PluginViewAlone, TheGripResizesTheWindow) {
    QRVL_REQUIRE_DESKTOP();
    ProgramOptions o;
    o.privateDisplay = true;  // the pointer of our own
    Program program(o);
    ASSERT_TRUE(program.waitForPort(10)) << program.output();
    PluginView view(program);
    const std::string display = program.environment().at("DISPLAY");
    auto x = [&](const std::string& cmd) { return shellOutput("DISPLAY=" + display + " xdotool " + cmd + " 2>/dev/null"); };
    // Its title has a dash that xdotool's name search does not read.
    std::string id;
    ASSERT_TRUE(waitUntil(10, [&] {
        const std::string tree = shellOutput("DISPLAY=" + display + " xwininfo -root -tree 2>/dev/null");
        const std::size_t at = tree.find("Plugin View\"");
        if (at == std::string::npos) return false;
        const std::size_t hex = tree.find("0x", tree.rfind('\n', at) + 1);
        if (hex > at) return false;
        id = tree.substr(hex, tree.find(' ', hex) - hex);
        return true;
    })) << view.process().output();
    struct Geometry {
        int x = -1, y = -1, w = -1, h = -1;
    };
    auto geometry = [&] {
        Geometry g;
        const std::string s = x("getwindowgeometry " + id);
        const std::size_t p = s.find("Position: "), q = s.find("Geometry: ");
        if (p != std::string::npos) std::sscanf(s.c_str() + p + 10, "%d,%d", &g.x, &g.y);
        if (q != std::string::npos) std::sscanf(s.c_str() + q + 10, "%dx%d", &g.w, &g.h);
        return g;
    };
    // Settled at its first size.
    Geometry before;
    ASSERT_TRUE(waitUntil(10, [&] {
        const Geometry g = geometry();
        const bool same = g.w > 0 && g.w == before.w && g.h == before.h;
        before = g;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return same;
    }));
    // The grip: a few pixels in from the corner of the view, which fills the
    // window's width and ends at its bottom (the window may add a border of
    // the same size on every side).
    const int border = (before.w - 620) / 2;
    const int gx = before.x + border + 611, gy = before.y + before.h - border - 9;
    x("mousemove --sync " + std::to_string(gx) + " " + std::to_string(gy) + " mousedown 1");
    for (int step = 1; step <= 6; ++step) {
        x("mousemove --sync " + std::to_string(gx + 20 * step) + " " + std::to_string(gy + 3 * step));
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    x("mouseup 1");
    // 120 px wider: scale (620 + 120) / 620, so 456 x 120 / 620 = 88 higher.
    Geometry after;
    EXPECT_TRUE(waitUntil(5, [&] {
        after = geometry();
        return std::abs(after.w - before.w - 120) <= 3 && std::abs(after.h - before.h - 88) <= 3;
    })) << before.w << "x" << before.h << " -> " << after.w << "x" << after.h;
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
}

TEST(PluginViewAlone, AGoneProgramIsStartedAgainInTheBackgroundAndTheViewLinksBack) {
    QRVL_REQUIRE_DESKTOP();
    Program program;
    ASSERT_TRUE(program.waitForPort(10)) << program.output();
    // The program the view starts: the real one, through a script that says
    // how it was started and which process it became.
    std::string dir = program.home().dir.string();
    std::string script = dir + "/start-program";
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> '" << dir << "/starts.log'\necho $$ > '" << dir
                          << "/started.pid'\nexec '" << binaryDir() << "/app/tessaway-quorvel' \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    PluginView view(program, {"--program", script});
    ASSERT_TRUE(waitUntil(10, [&] { return view.get("standalone") == "0" && !view.get("lit").empty(); }))
        << view.process().output();

    program.signal(SIGKILL);
    program.waitExit(5);
    double gone = monotonicSeconds();
    ASSERT_TRUE(waitUntil(6, [&] { return view.get("standalone") == "1"; })) << "the view did not go stand-alone";
    EXPECT_GE(monotonicSeconds() - gone, 1.2) << "it waits 1.5 s for the program";
    ASSERT_TRUE(waitUntil(15, [&] {
        std::ifstream in(dir + "/starts.log");
        std::string line;
        return std::getline(in, line) && line.find("--background") != std::string::npos;
    })) << "the program was not started in the background";
    EXPECT_TRUE(waitUntil(15, [&] { return view.get("standalone") == "0"; })) << "the view did not link back";

    int pid = 0;
    std::ifstream(dir + "/started.pid") >> pid;
    if (pid > 0) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace qrvl::test
