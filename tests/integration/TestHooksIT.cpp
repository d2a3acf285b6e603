// The developers' start-up hooks of the real program: references preloaded
// into B and C, seen by a plugin on the link.

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/Desktop.h"
#include "support/Program.h"

namespace qrvl::test {
namespace {

// Sends status lines until an answer line of `kind` (holding `text`, when
// given) arrives; returns it, or the last line of that kind.
std::string awaitLine(LinkPeer& peer, char kind, double seconds, const std::string& text = {}) {
    double until = monotonicSeconds() + seconds;
    std::string last;
    while (monotonicSeconds() < until) {
        peer.send("P 0 0 0");
        for (const std::string& l : peer.readLines(11, 1.0))
            if (!l.empty() && l[0] == kind) {
                if (l.find(text) != std::string::npos) return l;
                last = l;
            }
    }
    return last;
}

TEST(TestHooks, FilesLoadIntoTheirSlotsAndABadOneSaysWhy) {
    QRVL_REQUIRE_DESKTOP();
    TempHome files;
    std::string wav = (files.dir / "Reference Mix.wav").string();
    ASSERT_EQ(std::system(("sox -q -n -r 44100 -c 2 '" + wav + "' synth 5 sine 440 vol 0.1").c_str()), 0);
    ProgramOptions o;
    o.env = {{"QRVL_TESTFILES", wav + "|" + (files.dir / "missing.wav").string()}};
    Program p(o);
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(10)) << p.output();
    // The files load in the background; the failure shows when it is known.
    std::string z = awaitLine(peer, 'Z', 5, "Couldn't open the file: ");
    EXPECT_NE(z.find("Couldn't open the file: "), std::string::npos) << z;
    // Until its decode is done the slot says it is loading the file.
    std::string k = awaitLine(peer, 'K', 10, "\tReference Mix.wav\t");
    EXPECT_EQ(k, "K\tYour DAW\tReference Mix.wav\t") << k;
    std::string n = awaitLine(peer, 'N', 10, "\tReference Mix\t");
    EXPECT_EQ(n, "N\t\tReference Mix\t");  // a file's title is its name without the extension
}

TEST(TestHooks, ApplicationsGoIntoTheSlotsAndBIsPressedTwoSecondsLater) {
    QRVL_REQUIRE_DESKTOP();
    ProgramOptions o;
    o.env = {{"QRVL_TESTAPPS", "org.example.PlayerOne|"}};
    Program p(o);
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(10)) << p.output();
    peer.send("P 0 0 0");
    std::vector<std::string> first = peer.readLines(11, 5);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].rfind("S 0 ", 0), 0u) << first[0];  // A on air at first
    std::string k = awaitLine(peer, 'K', 10);
    EXPECT_EQ(k, "K\tYour DAW\torg.example.PlayerOne\t") << k;  // C stays empty
    // Two seconds after start B goes on air.
    bool sawB = false;
    double until = monotonicSeconds() + 6;
    while (!sawB && monotonicSeconds() < until) {
        peer.send("P 0 0 0");
        for (const std::string& l : peer.readLines(11, 1.0))
            if (l.rfind("S 1 ", 0) == 0) sawB = true;
    }
    EXPECT_TRUE(sawB);
}

}  // namespace
}  // namespace qrvl::test
