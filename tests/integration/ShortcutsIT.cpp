// Global shortcuts of the real program: remote commands from a second
// launch, and the desktop portal's shortcuts (a test double of the portal on
// the program's own session bus).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "support/Desktop.h"
#include "support/Program.h"

namespace qrvl::test {
namespace {

// What the answer to one status line says about the switches.
struct Answer {
    int lit = -1;
    int mono = -1, blind = -1;  // S fields 5 and 6
    int match = -1, autoAB = -1;  // Z fields 2 and 3
    std::string z;                // the whole Z line: match summary and flash message
};

Answer ask(LinkPeer& peer, int& seq) {
    peer.send("P 0 0 " + std::to_string(++seq));
    Answer a;
    for (const std::string& l : peer.readLines(11, 2.0)) {
        int lead = 0, cap = 0;
        if (l.rfind("S ", 0) == 0) {
            double pos, len;
            int playing;
            std::sscanf(l.c_str(), "S %d %lf %lf %d %d %d", &a.lit, &pos, &len, &playing, &a.mono, &a.blind);
        } else if (l.rfind("Z ", 0) == 0) {
            std::sscanf(l.c_str(), "Z %d %d %d %d", &lead, &a.match, &a.autoAB, &cap);
            a.z = l;
        }
    }
    return a;
}

// Two references that need no player: the switch itself is what counts.
// B goes on air by itself 2 s after the start.
std::map<std::string, std::string> twoReferences() {
    return {{"QRVL_TESTAPPS", "org.example.PlayerOne|org.example.PlayerTwo"}};
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Shortcuts, EachRemoteCommandActsInTheRunningInstanceAsItsMenuItemOrTileDoes) {
    QRVL_REQUIRE_DESKTOP();
    ProgramOptions o;
    o.env = twoReferences();
    Program p(o);
    ASSERT_TRUE(p.waitForPort(10)) << p.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(5));
    int seq = 0;
    ASSERT_TRUE(waitUntil(3, [&] { return ask(peer, seq).lit == 1; })) << "B went on air by itself";

    auto is = [](int Answer::*field, int value) { return [=](const Answer& a) { return a.*field == value; }; };
    struct Case {
        const char* option;
        std::function<bool(const Answer&)> shows;
        const char* what;
    } cases[] = {
        {"--press-a", is(&Answer::lit, 0), "A on air"},
        {"--press-c", is(&Answer::lit, 2), "C on air"},
        {"--toggle-ab", is(&Answer::lit, 0), "A on air (from C)"},
        {"--toggle-ab", is(&Answer::lit, 1), "B on air"},
        {"--press-a", is(&Answer::lit, 0), "A on air"},
        {"--mono", is(&Answer::mono, 1), "mono on"},
        {"--mono", is(&Answer::mono, 0), "mono off"},
        // Nothing measured yet: the tile's own answer.
        {"--match",
         [](const Answer& a) {
             return a.match == 0 && a.z.find("Measuring: play at least two of A, B and C") != std::string::npos;
         },
         "Match Level's measuring message"},
        {"--auto", is(&Answer::autoAB, 1), "Auto A/B on"},
        {"--auto", is(&Answer::autoAB, 0), "Auto A/B off"},
        {"--blind", is(&Answer::blind, 1), "the blind test on"},
        {"--blind", is(&Answer::blind, 0), "the blind test off"},
        {"--press-b", is(&Answer::lit, 1), "B on air"},
    };
    int n = 0;
    for (const Case& c : cases) {
        Process remote = p.spawn({binaryDir() + "/app/tessaway-quorvel", c.option}, "remote" + std::to_string(n++) + ".out");
        auto status = remote.waitExit(5);
        ASSERT_TRUE(status.has_value()) << c.option << " did not end";
        EXPECT_EQ(*status, 0) << c.option << ": " << remote.output();
        // The instance has carried the action out by the time the command
        // returns; the state shows it at the next status line.
        EXPECT_TRUE(waitUntil(0.5, [&] { return c.shows(ask(peer, seq)); })) << c.option << " should show " << c.what;
    }

    // A level note lands in the notes folder.
    Process note = p.spawn({binaryDir() + "/app/tessaway-quorvel", "--note"}, "note.out");
    ASSERT_EQ(note.waitExit(5).value_or(-1), 0) << note.output();
    const std::filesystem::path notes = p.home().dir / "Documents/Quorvel Notes";
    EXPECT_TRUE(waitUntil(2, [&] {
        return std::filesystem::exists(notes) && !std::filesystem::is_empty(notes);
    })) << p.log();

    // None of those launches showed a window or counted as a start.
    EXPECT_TRUE(visibleWindowsOf(p.pid()).size() <= 1);
    EXPECT_EQ(count(p.log(), " app: started\n"), 1u) << p.log();
}

TEST(Shortcuts, ARemoteCommandWithNoInstanceRunningSaysSoAndExitsOne) {
    QRVL_REQUIRE_DESKTOP();
    // The program's own session bus, with nobody on it.
    Program p({{"--press-b"}, {}});
    auto status = p.waitExit(5);
    ASSERT_TRUE(status.has_value()) << "a remote command must not stay";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(p.output().find("Tessaway Quorvel is not running, so --press-b has nothing to act on"),
              std::string::npos)
        << p.output();
    EXPECT_EQ(p.log().find("started"), std::string::npos) << "no instance started: " << p.log();
}

// The portal double on the program's bus, up before the program starts.
void withPortal(ProgramOptions& o, Process& portal, const std::vector<std::string>& args) {
    o.beforeStart = [&portal, args](std::map<std::string, std::string>& env) {
        std::vector<std::string> argv = {sourceDir() + "/tests/support/portal_double.py"};
        argv.insert(argv.end(), args.begin(), args.end());
        portal = Process(argv, env, env["HOME"] + "/portal.out", true);
        waitUntil(10, [&] { return portal.output().find("ready") != std::string::npos; });
    };
}

TEST(Shortcuts, ThePortalsActivationOfTheBActionPutsBOnAir) {
    QRVL_REQUIRE_DESKTOP();
    Process portal;
    ProgramOptions o;
    o.env = twoReferences();
    o.privateDisplay = true;  // the portal comes first even where X11 grabs would work
    // The desktop binds keys of its own choosing.
    withPortal(o, portal, {"--keys", "Super+F1,Super+F2,Super+F3,,Super+B"});
    Program p(o);
    ASSERT_NE(portal.output().find("ready"), std::string::npos) << portal.output();
    ASSERT_TRUE(p.waitForPort(10)) << p.output();
    ASSERT_TRUE(p.waitForLog("hot keys: from the desktop's shortcuts portal: A Super+F1, B Super+F2, C Super+F3, "
                             "Mono none, A/B Super+B",
                             10))
        << p.log() << portal.output();
    // Our five actions with their descriptions and the preferred keys.
    const std::string asked = portal.output();
    for (const char* line : {"register audio.qrvl.premium.app", "bind press-a CTRL+ALT+1 Put A (your mix) on air",
                             "bind press-b CTRL+ALT+2 Put reference B on air",
                             "bind press-c CTRL+ALT+3 Put reference C on air", "bind mono CTRL+ALT+m Mono check on or off",
                             "bind toggle-ab CTRL+ALT+b Switch between A and B"})
        EXPECT_NE(asked.find(line), std::string::npos) << line << " in\n" << asked;

    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past B's own start
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(5));
    int seq = 0;
    portal.write("activate press-a\n");
    EXPECT_TRUE(waitUntil(2, [&] { return ask(peer, seq).lit == 0; })) << portal.output();
    portal.write("activate press-b\n");
    EXPECT_TRUE(waitUntil(2, [&] { return ask(peer, seq).lit == 1; })) << portal.output();
    portal.write("activate toggle-ab\n");
    EXPECT_TRUE(waitUntil(2, [&] { return ask(peer, seq).lit == 0; })) << portal.output();
}

TEST(Shortcuts, ACancelledPortalDialogLeavesTheX11Grab) {
    QRVL_REQUIRE_DESKTOP();
    Process portal;
    ProgramOptions o;
    o.privateDisplay = true;
    withPortal(o, portal, {"--cancel"});
    Program p(o);
    ASSERT_NE(portal.output().find("ready"), std::string::npos) << portal.output();
    ASSERT_TRUE(p.waitForPort(10)) << p.output();
    EXPECT_TRUE(p.waitForLog("hot keys: grabbed on the X display: A Ctrl+Alt+1", 10)) << p.log() << portal.output();
    EXPECT_NE(p.log().find("hot keys: the desktop's shortcuts dialog was cancelled"), std::string::npos) << p.log();
}

TEST(Shortcuts, WithoutPortalOrX11OnlyTheRemoteCommandsAreLeftAndTheLogSaysSo) {
    QRVL_REQUIRE_DESKTOP();
    ProgramOptions o;
    // A Wayland session as far as the shortcuts go; the window stays on X11.
    o.env = {{"XDG_SESSION_TYPE", "wayland"}};
    Program p(o);
    ASSERT_TRUE(p.waitForPort(10)) << p.output();
    EXPECT_TRUE(p.waitForLog("hot keys: no global shortcuts on this desktop; bind the remote commands", 10)) << p.log();
    EXPECT_NE(p.log().find("hot keys: no desktop portal on the session bus"), std::string::npos) << p.log();
}

}  // namespace
}  // namespace qrvl::test
