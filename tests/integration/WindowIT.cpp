// The program's window on an X display of its own: the menu's key
// equivalents, the global hot keys and quiet mode, seen by a plugin on the
// link.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/Desktop.h"
#include "support/Program.h"

namespace qrvl::test {
namespace {

// The lit side in the answer to one status line from `peer`.
int litSide(LinkPeer& peer, int seq) {
    peer.send("P 0 0 " + std::to_string(seq));
    for (const std::string& l : peer.readLines(10, 3.0))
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
            peer.readLines(10, 1.0);
        }
        EXPECT_TRUE(waitUntil(2, [&] { return windows().empty(); })) << "quiet mode hides the window";
    }
    // More than 4 s of silence (and 12 s after start) bring it back.
    EXPECT_TRUE(waitUntil(16, [&] { return !windows().empty(); })) << "the window did not come back";
}

}  // namespace
}  // namespace qrvl::test
