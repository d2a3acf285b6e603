// A plugin's conversation with the real program over a real TCP connection:
// what every status line is answered with, the shared counter of names and
// titles, a press made in the plugin's window, and the source menu.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Desktop.h"
#include "support/Program.h"
#include "support/Text.h"

namespace qrvl::test {
namespace {

using Lines = std::vector<std::string>;

std::string kinds(const Lines& lines) {
    std::string out;
    for (const std::string& l : lines) out += l.empty() ? '_' : l[0];
    return out;
}

// One plugin: it counts its status lines, so it knows which answers carry
// names (K) and titles (N) while it is the only plugin.
class Plugin {
public:
    explicit Plugin(LinkPeer& peer) : peer_(peer) {}
    // Sends one status line and returns its whole answer.
    Lines status(const std::string& line) {
        std::size_t expected = 11;
        if (tick_ % 20 == 10) ++expected;
        if ((tick_ + 1) % 20 == 0) ++expected;
        ++tick_;
        peer_.send(line);
        return peer_.readLines(expected, 5.0);
    }
    int tick() const { return tick_; }

private:
    LinkPeer& peer_;
    int tick_ = 0;
};

class Transcript : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(program.waitForPort(10)) << program.output();
        ASSERT_TRUE(peer.connect(5));
    }
    Program program;
    LinkPeer peer;
};

TEST_F(Transcript, EveryStatusLineIsAnsweredWithTheFullStateAndNamesComeOnTheCounter) {
    QRVL_REQUIRE_DESKTOP();
    Plugin plugin(peer);
    Lines first = plugin.status("P 12.5 1 7 0 -14 -20 -18 -25 0.5 -14.2 -9 -8");
    ASSERT_EQ(kinds(first), "SPVUZGWDMYY") << program.output();
    // A on air: no reference transport, and the fields describe slot B (empty).
    EXPECT_EQ(first[0], "S 0 -1.00 0.00 0 0 0 -200.0 -200.0 -200.0 -200.0 0.00 0.00 0.00 0.00 0 0.00 0.00 0 0.00 0.00\t");
    EXPECT_EQ(first[1], "P 0 1");
    EXPECT_EQ(first[2], "V 0.000");
    EXPECT_EQ(first[3], "U -200.0 -200.0 -200.0");
    EXPECT_EQ(first[4], "Z -1 0 0 0\tPlay two sides\t");
    EXPECT_EQ(first[5], "G 1.0000");
    EXPECT_EQ(first[6], "W 41");
    EXPECT_EQ(first[7].rfind("D\t", 0), 0u);
    EXPECT_EQ(first[8], "M 0 0");
    EXPECT_EQ(split(first[9], ' ').size(), 8u + 64u);  // "Y", side, flag, five values, 64 bands
    EXPECT_EQ(first[9].rfind("Y 1 1 ", 0), 0u);
    EXPECT_EQ(first[10].rfind("Y 2 0 ", 0), 0u);

    std::string seen;
    for (int i = 1; i < 41; ++i) {
        Lines l = plugin.status("P 12.5 1 7");
        ASSERT_GE(l.size(), 11u) << "answer " << i;
        std::string k = kinds(l);
        if (k.size() > 11) seen += std::to_string(i) + k.substr(11) + " ";
    }
    EXPECT_EQ(seen, "10K 19N 30K 39N ");
    // The names line with nothing chosen anywhere.
    plugin.status("P 0 0 7");  // tick 41 ... 49 carry nothing
    while (plugin.tick() % 20 != 10) plugin.status("P 0 0 7");
    Lines withNames = plugin.status("P 0 0 7");
    ASSERT_EQ(withNames.size(), 12u);
    EXPECT_EQ(withNames[11], "K\tYour DAW\t\t");
}

TEST_F(Transcript, APressOnAnEmptySideIsRefusedInTheVeryAnswerToIt) {
    QRVL_REQUIRE_DESKTOP();
    Plugin plugin(peer);
    plugin.status("P 0 0 3 1");  // the first counter value is never a press
    Lines l = plugin.status("P 0 0 4 1");
    ASSERT_EQ(l.size(), 11u);
    EXPECT_EQ(l[0].rfind("S 0 ", 0), 0u);
    EXPECT_EQ(l[4], "Z -1 0 0 0\tPlay two sides\tChoose a source for B first (under its tile).");
}

TEST_F(Transcript, CommandsAreAnsweredOnTheirConnectionAndChangeTheState) {
    QRVL_REQUIRE_DESKTOP();
    Plugin plugin(peer);
    plugin.status("P 0 0 0");
    peer.send("X menu 1");
    auto o = peer.readLine(5);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->rfind("O 1 -1\t", 0), 0u) << *o;
    EXPECT_EQ(split(*o, '\t').back(), "Audio File (WAV, MP3, AIFF…)…");
    peer.send("X chan 9");
    peer.send("X band 2");
    peer.send("X sync -5");
    Lines l = plugin.status("P 0 0 0");
    ASSERT_EQ(l.size(), 11u);
    EXPECT_EQ(l[8], "M 4 2");
    EXPECT_EQ(l[4].rfind("Z -1 ", 0), 0u);
    EXPECT_EQ(split(l[0], ' ')[5], "0");  // mono is mode 1 only
    peer.send("X chan 1");
    l = plugin.status("P 0 0 0");
    EXPECT_EQ(split(l[0], ' ')[5], "1");
}

TEST_F(Transcript, APressInThePluginSwitchesToAPickedPlayerAndTheSameAnswerShowsIt) {
    QRVL_REQUIRE_DESKTOP();
    // A real MPRIS player on the program's session bus, playing a generated tone.
    std::string wav = program.home().dir.string() + "/tone.wav";
    ASSERT_EQ(std::system(("sox -q -n -r 48000 -c 2 '" + wav + "' synth 60 sine 440 vol 0.1").c_str()), 0);
    // Silent: what the speakers get is the capture tests' business.
    Process mpv = program.spawn({"mpv", "--no-video", "--volume=0", "--no-terminal", "--loop=inf", wav}, "mpv.out");
    ASSERT_TRUE(mpv.started());

    Plugin plugin(peer);
    plugin.status("P 0 0 1 0");
    // The player shows up in B's menu once the program sees it.
    int index = -1;
    std::string menu;
    waitUntil(15, [&] {
        peer.send("X menu 1");
        auto o = peer.readLine(2);
        if (!o) return false;
        menu = *o;
        std::vector<std::string> items = split(menu, '\t');
        for (std::size_t i = 1; i < items.size(); ++i) {
            std::string lower = items[i];
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (lower.find("mpv") != std::string::npos) index = static_cast<int>(i) - 1;
        }
        return index >= 0;
    });
    ASSERT_GE(index, 0) << "no running player offered in B's menu: " << menu;
    peer.send("X pick 1 " + std::to_string(index));

    Lines l = plugin.status("P 0 0 2 1");
    ASSERT_EQ(l.size(), 11u);
    std::vector<std::string> s = split(l[0], ' ');
    EXPECT_EQ(s[1], "1") << l[0];
    std::string name = l[0].substr(l[0].find('\t') + 1);
    EXPECT_NE(name, "");
    EXPECT_EQ(l[4].find("Choose a source"), std::string::npos) << "no refusal message expected: " << l[4];

    // Back to A from the plugin: -1.00 0.00 0 again, slot B still described.
    l = plugin.status("P 0 0 3 0");
    ASSERT_EQ(l.size(), 11u);
    EXPECT_EQ(l[0].rfind("S 0 -1.00 0.00 0 ", 0), 0u) << l[0];
    EXPECT_EQ(l[0].substr(l[0].find('\t') + 1), name);
}

}  // namespace
}  // namespace qrvl::test

namespace qrvl::test {
namespace {

TEST_F(Transcript, AWebPagesPostIsRefusedAndActsOnNothing) {
    QRVL_REQUIRE_DESKTOP();
    // What a page's fetch() with a text body sends, no preflight needed.
    LinkPeer web;
    ASSERT_TRUE(web.connect(5));
    web.sendRaw("POST / HTTP/1.1\r\nHost: 127.0.0.1:9432\r\nOrigin: http://example.com\r\n"
                "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: 28\r\n\r\n"
                "X blind\nX chan 2\nX note\nT 1\n");
    EXPECT_FALSE(web.readLine(5).has_value());
    EXPECT_TRUE(web.closedByPeer());

    // The plugin's own lines still work, and nothing of the request acted.
    Plugin plugin(peer);
    Lines answer = plugin.status("P 0 0 0");
    ASSERT_FALSE(answer.empty());
    std::vector<std::string> s = split(answer[0].substr(0, answer[0].find('\t')), ' ');
    ASSERT_GE(s.size(), 7u);
    EXPECT_EQ(s[6], "0") << answer[0];  // not blind
    auto m = std::find_if(answer.begin(), answer.end(), [](const std::string& l) { return l.rfind("M ", 0) == 0; });
    ASSERT_NE(m, answer.end());
    EXPECT_EQ(*m, "M 0 0");  // listen mode untouched
    EXPECT_TRUE(program.waitForLog("link: closed a connection that spoke HTTP", 5)) << program.log();
    EXPECT_FALSE(std::filesystem::exists(program.home().dir / "Documents/Quorvel Notes"));
}

}  // namespace
}  // namespace qrvl::test
