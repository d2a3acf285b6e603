// The program's window on an X display of its own: the menu's key
// equivalents, the global hot keys and quiet mode, seen by a plugin on the
// link.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/Desktop.h"
#include "support/Program.h"

namespace qrvl::test {
namespace {

// The lit side in the answer to one status line from `peer`.
int litSide(LinkPeer& peer, int seq) {
    peer.send("P 0 0 " + std::to_string(seq));
    for (const std::string& l : peer.readLines(11, 3.0))
        if (l.rfind("S ", 0) == 0) return std::atoi(l.c_str() + 2);
    return -1;
}

// Waits until the answers show `side` lit.
bool becomesLit(LinkPeer& peer, int side, int& seq) {
    return waitUntil(5, [&] { return litSide(peer, seq) == side; });
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        QRVL_REQUIRE_DESKTOP();
        ProgramOptions o;
        o.privateDisplay = true;  // hot keys and focus of our own
        // Two references that need no player: the switch itself is what counts.
        o.env = {{"QRVL_TESTAPPS", "org.example.PlayerOne|org.example.PlayerTwo"}};
        program = std::make_unique<Program>(o);
        ASSERT_TRUE(program->waitForPort(10)) << program->output();
        display = program->environment().at("DISPLAY");
    }
    std::string x(const std::string& cmd) { return shellOutput("DISPLAY=" + display + " xdotool " + cmd + " 2>&1"); }
    std::vector<std::string> windows() {
        std::string out = x("search --onlyvisible --name 'Tessaway Quorvel'");
        std::vector<std::string> ids;
        for (std::size_t a = 0, b; a < out.size(); a = b + 1) {
            b = out.find('\n', a);
            if (b == std::string::npos) b = out.size();
            if (b > a && std::isdigit(static_cast<unsigned char>(out[a]))) ids.push_back(out.substr(a, b - a));
        }
        return ids;
    }

    std::unique_ptr<Program> program;
    std::string display;
};

TEST_F(Window, MenuKeysInTheWindowAndGlobalHotKeysSwitchSides) {
    std::vector<std::string> shown;
    ASSERT_TRUE(waitUntil(5, [&] { return !(shown = windows()).empty(); })) << "the window did not appear";
    // B goes on air by itself two seconds after start; then Ctrl+3 in the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    x("windowfocus --sync " + shown.front() + " key ctrl+3");

    LinkPeer peer;
    ASSERT_TRUE(peer.connect(5));
    int seq = 0;
    EXPECT_TRUE(becomesLit(peer, 2, seq)) << "Ctrl+3 in the window switches to C";
    // From anywhere: Control+Alt with the keys' positions.
    x("key ctrl+alt+b");
    EXPECT_TRUE(becomesLit(peer, 0, seq)) << "Ctrl+Alt+B goes from C to A";
    x("key ctrl+alt+b");
    EXPECT_TRUE(becomesLit(peer, 1, seq)) << "and from A to B";
    x("key ctrl+alt+3");
    EXPECT_TRUE(becomesLit(peer, 2, seq));
    x("key ctrl+alt+1");
    EXPECT_TRUE(becomesLit(peer, 0, seq));
    x("key ctrl+alt+2");
    EXPECT_TRUE(becomesLit(peer, 1, seq));
}

TEST_F(Window, APluginHidesTheWindowAndItsSilenceBringsItBack) {
    ASSERT_TRUE(waitUntil(5, [&] { return !windows().empty(); }));
    {
        LinkPeer peer;
        ASSERT_TRUE(peer.connect(5));
        for (int i = 0; i < 10; ++i) {
            peer.send("P 0 0 0");
            peer.readLines(11, 1.0);
        }
        EXPECT_TRUE(waitUntil(2, [&] { return windows().empty(); })) << "quiet mode hides the window";
    }
    // More than 4 s of silence (and 12 s after start) bring it back.
    EXPECT_TRUE(waitUntil(16, [&] { return !windows().empty(); })) << "the window did not come back";
}

// The window's size on its X display, from xdotool.
bool geometry(const std::string& display, const std::string& id, int& w, int& h) {
    std::string out = shellOutput("DISPLAY=" + display + " xdotool getwindowgeometry " + id + " 2>&1");
    std::size_t at = out.find("Geometry: ");
    return at != std::string::npos && std::sscanf(out.c_str() + at, "Geometry: %dx%d", &w, &h) == 2;
}

// A resized window takes the height that fits its width: done by the
// program itself where nothing honours the aspect hint (no window manager
// here, as on Wayland), and without any back and forth where openbox does.
TEST(WindowAspect, AResizedWindowTakesTheHeightThatKeepsTheDesignsProportions) {
    QRVL_REQUIRE_DESKTOP();
    for (bool wm : {false, true}) {
        ProgramOptions o;
        o.privateDisplay = true;
        o.windowManager = wm;
        Program p(o);
        ASSERT_TRUE(p.waitForPort(10)) << p.output();
        const std::string display = p.environment().at("DISPLAY");
        std::string id;
        ASSERT_TRUE(waitUntil(5, [&] {
            std::string out = shellOutput("DISPLAY=" + display + " xdotool search --onlyvisible --name 'Tessaway Quorvel'");
            id = out.substr(0, out.find('\n'));
            return !id.empty();
        }));
        int w0 = 0, h0 = 0;
        // Placed at the design size (620 by 456 of content) once settled.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        ASSERT_TRUE(geometry(display, id, w0, h0));
        const int extraW = w0 - 620, extraH = h0 - 456;
        shellOutput("DISPLAY=" + display + " xdotool windowsize " + id + " 900 500");
        const int wantH = static_cast<int>(std::lround((900 - extraW) * 456.0 / 620.0)) + extraH;
        int w = 0, h = 0;
        EXPECT_TRUE(waitUntil(5, [&] { return geometry(display, id, w, h) && std::abs(h - wantH) <= 2; }))
            << (wm ? "openbox: " : "no window manager: ") << "now " << w << "x" << h << ", want height " << wantH;
        EXPECT_EQ(w, 900);
        // And it stays so.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_TRUE(geometry(display, id, w, h));
        EXPECT_LE(std::abs(h - wantH), 2) << (wm ? "openbox" : "no window manager");
    }
}

}  // namespace
}  // namespace qrvl::test
