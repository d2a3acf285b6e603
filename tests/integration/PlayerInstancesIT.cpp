// Two windows of one player as B and C: two mpv processes, each with a
// player of its own on the program's session bus, each its own source.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/CaptureDesk.h"
#include "support/Desktop.h"
#include "support/Program.h"

namespace qrvl::test {
namespace {

void sleepFor(double s) { std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(s * 1000))); }

std::vector<std::string> tabFields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
    return out;
}

// The menu index (as "X pick" counts) of the entry that holds `needle`; -1 if none.
int menuIndex(LinkPeer& peer, int side, const std::string& needle, std::string* menu = nullptr) {
    std::string line = statusOf(peer, {"X menu " + std::to_string(side), "P 0 0 0"}).menu;
    if (menu) *menu = line;
    std::vector<std::string> f = tabFields(line);
    for (std::size_t i = 1; i < f.size(); ++i)
        if (f[i].find(needle) != std::string::npos) return static_cast<int>(i - 1);
    return -1;
}

// The bus name of the player in process `pid` on the program's bus: the first
// mpv takes the plain name, any other one an instance name.
std::string playerName(const Program& p, int pid) {
    std::istringstream list(
        shellOutput("DBUS_SESSION_BUS_ADDRESS='" + p.busAddress() + "' busctl --user list --no-legend 2>/dev/null"));
    for (std::string line; std::getline(list, line);) {
        std::istringstream f(line);
        std::string name;
        int owner = 0;
        if (f >> name >> owner && owner == pid && name.rfind("org.mpris.MediaPlayer2.", 0) == 0) return name;
    }
    return {};
}

// What the player of one mpv says of itself over MPRIS.
std::string mprisProperty(const Program& p, int pid, const std::string& property) {
    std::string name = playerName(p, pid);
    if (name.empty()) return {};
    return shellOutput("DBUS_SESSION_BUS_ADDRESS='" + p.busAddress() + "' gdbus call --session --timeout 2 --dest " +
                       name +
                       " --object-path /org/mpris/MediaPlayer2 --method org.freedesktop.DBus.Properties.Get "
                       "org.mpris.MediaPlayer2.Player " + property + " 2>/dev/null");
}
double positionOf(const Program& p, int pid) {
    std::string v = mprisProperty(p, pid, "Position");  // "(<int64 12345678>,)"
    std::size_t at = v.find("int64 ");
    return at == std::string::npos ? -1 : std::atof(v.c_str() + at + 6) / 1e6;
}

// The U line's loudness of B and C.
std::pair<double, double> lufsOf(LinkPeer& peer) {
    peer.readLines(1000, 0.02);
    peer.send("P 0 0 0");
    double a = -200, b = -200, c = -200;
    for (const std::string& l : peer.readLines(1000, 0.3))
        if (l.rfind("U ", 0) == 0) std::sscanf(l.c_str(), "U %lf %lf %lf", &a, &b, &c);
    return {b, c};
}

// The numbers of the S line: lit, position, length, playing, ...
std::vector<double> stateNumbers(LinkPeer& peer) {
    peer.readLines(1000, 0.02);
    peer.send("P 0 0 0");
    std::vector<double> out;
    for (const std::string& l : peer.readLines(1000, 0.3)) {
        if (l.rfind("S ", 0) != 0) continue;
        out.clear();
        std::istringstream in(l.substr(2, l.find('\t') - 2));
        for (double v; in >> v;) out.push_back(v);
    }
    return out;
}

TEST(Players, TwoInstancesOfOnePlayerAreTwoSourcesEachWithItsOwnSound) {
    QRVL_REQUIRE_DESKTOP();
    SpeakersTurn turn;
    TempDir dir;
    // B's tone is 12 dB louder than C's.
    ASSERT_TRUE(makeTone(dir / "low440.wav", 440, 60, 0.2, 0.2));
    ASSERT_TRUE(makeTone(dir / "high1000.wav", 1000, 60, 0.05, 0.05));
    Program p;
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(10)) << p.output();
    const std::vector<std::string> mpris = {"--script=/etc/mpv/scripts/mpris.so"};
    Process low(mpvArgs(dir / "low440.wav", mpris), p.environment(), dir / "low.log");
    Process high(mpvArgs(dir / "high1000.wav", mpris), p.environment(), dir / "high.log");

    // Each is offered on its own, told apart by its song.
    int b = -1, c = -1;
    std::string menu;
    ASSERT_TRUE(waitUntil(10, [&] {
        b = menuIndex(peer, 1, "low440", &menu);
        return b >= 0 && menuIndex(peer, 1, "high1000") >= 0;
    })) << menu;
    EXPECT_NE(menu.find("mpv"), std::string::npos) << menu;
    peer.send("X pick 1 " + std::to_string(b));
    c = menuIndex(peer, 2, "high1000", &menu);
    ASSERT_GE(c, 0) << menu;
    peer.send("X pick 2 " + std::to_string(c));

    int seq = 0;
    auto press = [&](int button) {
        ++seq;
        peer.send("P 0 0 " + std::to_string(seq) + " " + std::to_string(button));
        return waitUntil(5, [&] { return statusOf(peer, {"P 0 0 " + std::to_string(seq)}).lit == button; });
    };
    ASSERT_TRUE(press(1)) << p.log();
    sleepFor(1.0);
    std::vector<float> onB = record(dir / "b.raw", 0.8);
    ASSERT_TRUE(press(2)) << p.log();
    sleepFor(1.0);
    std::vector<float> onC = record(dir / "c.raw", 0.8);
    ASSERT_TRUE(press(0)) << p.log();
    sleepFor(1.0);
    std::vector<float> onA = record(dir / "a.raw", 0.8);

    // Each side plays only its own tone, and A neither. (Mixed, the other
    // tone would be heard at -14 or -26 dB; a dropout in the recording
    // smears a little of the one playing into the other's band.)
    EXPECT_GT(dB(heardLevel(onB, 440)), -22.0) << p.log();
    EXPECT_LT(dB(heardLevel(onB, 1000)), -50.0) << "C's player is silent while B is on air\n" << p.log();
    EXPECT_GT(dB(heardLevel(onC, 1000)), -34.0) << p.log();
    EXPECT_LT(dB(heardLevel(onC, 440)), -50.0) << "B's player is silent while C is on air\n" << p.log();
    EXPECT_LT(dB(heardLevel(onA, 440)), -60.0);
    EXPECT_LT(dB(heardLevel(onA, 1000)), -60.0);

    // Each side's loudness is its own player's: about 12 dB apart, not a sum twice.
    std::pair<double, double> l;
    EXPECT_TRUE(waitUntil(10, [&] {
        l = lufsOf(peer);
        return l.first > -100 && l.second > -100;
    })) << l.first << " " << l.second;
    EXPECT_NEAR(l.first - l.second, 12.0, 3.0) << "B " << l.first << " C " << l.second;

    // Play/pause and seeking act on the side's own player only. Going on air
    // plays C's player and leaves B's paused, as leaving a side does.
    auto status = [&](const Process& mpv) { return mprisProperty(p, mpv.pid(), "PlaybackStatus"); };
    auto is = [](const std::string& s, const char* want) { return s.find(want) != std::string::npos; };
    ASSERT_TRUE(press(2));
    EXPECT_TRUE(waitUntil(5, [&] { return is(status(high), "Playing") && is(status(low), "Paused"); }))
        << status(high) << status(low) << p.log();
    peer.send("T 2");
    EXPECT_TRUE(waitUntil(5, [&] { return is(status(high), "Paused"); })) << status(high) << p.log();
    sleepFor(1.5);  // a second press at once would count as a double press
    peer.send("T 2");
    EXPECT_TRUE(waitUntil(5, [&] { return is(status(high), "Playing"); })) << status(high) << p.log();
    sleepFor(0.5);
    EXPECT_TRUE(is(status(low), "Paused")) << "B's player was not toggled with C's: " << status(low);
    const double highAt = positionOf(p, high.pid());
    peer.send("J 1 40");
    EXPECT_TRUE(waitUntil(5, [&] { return positionOf(p, low.pid()) > 39.0; })) << positionOf(p, low.pid());
    EXPECT_LT(positionOf(p, high.pid()), highAt + 5.0) << "C's player plays on from where it was";

    // C's player closes: B's, the one left, stays B's source with its own song.
    high.signal(SIGTERM);
    ASSERT_TRUE(high.waitExit(5));
    ASSERT_TRUE(press(1));
    std::vector<double> st;
    EXPECT_TRUE(waitUntil(8, [&] {
        st = stateNumbers(peer);
        return st.size() > 3 && st[3] == 1 && st[1] > 39.0;
    })) << (st.size() > 3 ? std::to_string(st[1]) + " playing " + std::to_string(st[3]) : "no S line") << p.log();
    EXPECT_TRUE(is(status(low), "Playing")) << status(low);
}

}  // namespace
}  // namespace qrvl::test
