// The real program on a sound server of the test's own, which the tests stop,
// start and restart under it: the user is told, and everything is heard
// again as before once the services are back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>
#include <tuple>

#include "support/CaptureDesk.h"
#include "support/Desktop.h"
#include "support/Program.h"
#include "support/SoundServer.h"

namespace qrvl::test {
namespace {

void sleepFor(double s) { std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(s * 1000))); }

// The plugin's end of the link, reduced to what these tests read: the side
// on air (S) and the capture code (Z), answered to every status line.
struct Plugin {
    LinkPeer peer;
    int seq = 0;
    int lit = -1, code = -1;
    void status(int press = -1) {
        std::string line = "P 0 0 " + std::to_string(press >= 0 ? ++seq : seq);
        if (press >= 0) line += " " + std::to_string(press);
        StatusAnswer a = statusOf(peer, {line});
        if (a.lit >= 0) lit = a.lit;
        if (a.code >= 0) code = a.code;
    }
    bool waitLit(int side, double seconds) {
        return waitUntil(seconds, [&] {
            status();
            return lit == side;
        });
    }
    bool waitCode(int want, double seconds) {
        return waitUntil(seconds, [&] {
            status();
            return code == want;
        });
    }
};

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

constexpr int kNoSoundServer = 15;  // the capture code the banner shows for it

TEST(SoundServer, RestartedUnderTheProgramEverythingIsHeardAgainAsBefore) {
    QRVL_REQUIRE_DESKTOP();
    SoundServer server;
    ASSERT_TRUE(server.start()) << server.failure();
    TempDir dir;
    ASSERT_TRUE(makeTone(dir / "file.wav", 440, 120, 0.25, 0.25));
    ASSERT_TRUE(makeTone(dir / "player.wav", 880, 120, 0.25, 0.25));
    Process mpv = startMpv(dir / "player.wav", dir / "mpv.log", {}, server.environment());

    // B is the file, C the captured player; B goes on air two seconds after start.
    ProgramOptions o;
    o.env = {{"XDG_RUNTIME_DIR", server.runtimeDir()}};
    o.env["QRVL_TESTFILES"] = dir / "file.wav";
    o.env["QRVL_TESTAPPS"] = "|mpv";
    Program p(o);
    Plugin plugin;
    ASSERT_TRUE(plugin.peer.connect(10)) << p.output();
    ASSERT_TRUE(plugin.waitLit(1, 8)) << p.log();
    sleepFor(1.0);
    std::size_t recorded = 0;
    auto heard = [&](const char* name) {
        std::vector<float> s = record(dir / name, 0.8, server.environment());
        recorded = s.size() / 2;
        // The file must be heard, the player must be off (typicalLevel).
        return std::pair<double, double> {dB(heardLevel(s, 440)), dB(typicalLevel(s, 880))};
    };
    // The file decodes off the main thread: on a busy machine it may start
    // a little after its side went on air.
    double file0 = -200, player0 = -200;
    waitUntil(5, [&] {
        std::tie(file0, player0) = heard("before.raw");
        return file0 > -20.0;
    });
    ASSERT_GT(file0, -20.0) << "the file plays on air before the restart; heard " << file0 << " dB of it and "
                            << player0 << " dB of the player in " << recorded << " frames\n"
                            << p.log() << server.links();
    ASSERT_LT(player0, file0 - 40.0) << "the player is captured and off\n" << p.log();

    server.stop();
    EXPECT_TRUE(plugin.waitCode(kNoSoundServer, 5)) << "the banner's code says the sound server is gone\n" << p.log();
    sleepFor(2.0);  // a while without it: nothing may pile up meanwhile
    const std::string during = p.log();

    ASSERT_TRUE(server.start()) << server.failure();
    const double back = monotonicSeconds();
    // mpv does not outlive its sound server (or hangs on): the user starts it again.
    mpv = startMpv(dir / "player.wav", dir / "mpv2.log", {}, server.environment());
    // One recording from here on, read in windows.
    Recording rec(dir / "after.raw", server.environment());
    sleepFor(3.0 - (monotonicSeconds() - back));  // within 3 s of the return
    long a0 = rec.framesSoFar();
    sleepFor(0.8);
    long a1 = rec.framesSoFar();
    plugin.status();
    EXPECT_NE(plugin.code, kNoSoundServer) << p.log();
    plugin.status(2);  // C on air
    ASSERT_TRUE(plugin.waitLit(2, 5));
    // The recording reaches us late on a busy machine: the window starts
    // well after the switch, so that B's fade-out is not in it.
    sleepFor(1.5);
    long c0 = rec.framesSoFar();
    sleepFor(0.8);
    long c1 = rec.framesSoFar();
    std::vector<float> s = rec.stop();
    auto window = [&](long from, long to, double hz, bool off) {
        from = std::min<long>(from, s.size() / 2);
        to = std::min<long>(to, s.size() / 2);
        const std::vector<float> part(s.begin() + 2 * from, s.begin() + 2 * to);
        return dB(off ? typicalLevel(part, hz) : heardLevel(part, hz));
    };
    const double file1 = window(a0, a1, 440, false), player1 = window(a0, a1, 880, true);
    EXPECT_GT(file1, file0 - 3.0) << "the file reference is heard again without being loaded again\n" << p.log();
    EXPECT_LT(player1, file1 - 40.0) << "the player is captured again and off while B is on air\n" << p.log();
    const double file2 = window(c0, c1, 440, true), player2 = window(c0, c1, 880, false);
    EXPECT_GT(player2, -20.0) << "the player is heard through the program on its side; frames " << a0 << " " << a1 << " " << c0 << " " << c1 << " of " << s.size() / 2 << "\n" << p.log() << server.links();
    EXPECT_LT(file2, player2 - 40.0) << "the file is off while C is on air";

    const std::string log = p.log();
    EXPECT_EQ(count(log, "sound server lost"), 1u) << log;
    EXPECT_EQ(count(log, "sound server back"), 1u) << log;
    // Two seconds without a server leave a few lines, not one a second.
    EXPECT_LT(count(during, "\n"), count(log.substr(0, log.find("sound server lost")), "\n") + 12) << during;
}

TEST(SoundServer, WirePlumberRestartedUnderACapturedPlayerKeepsItsRouting) {
    QRVL_REQUIRE_DESKTOP();
    SoundServer server;
    ASSERT_TRUE(server.start()) << server.failure();
    TempDir dir;
    ASSERT_TRUE(makeTone(dir / "player.wav", 660, 120, 0.25, 0.25));
    Process mpv = startMpv(dir / "player.wav", dir / "mpv.log", {}, server.environment());
    sleepFor(1.0);
    std::vector<float> d = record(dir / "direct.raw", 0.8, server.environment());
    const double direct = dB(heardLevel(d, 660));
    ASSERT_GT(direct, -20.0) << "mpv plays on the speakers before the program starts";

    ProgramOptions o;
    o.env = {{"XDG_RUNTIME_DIR", server.runtimeDir()}};
    o.env["QRVL_TESTAPPS"] = "mpv|";
    o.env["QRVL_TAPLOG"] = "1";
    Program p(o);
    Plugin plugin;
    ASSERT_TRUE(plugin.peer.connect(10)) << p.output();
    ASSERT_TRUE(plugin.waitLit(1, 8)) << p.log();
    plugin.status(0);  // A on air: the player must be silent
    ASSERT_TRUE(plugin.waitLit(0, 5));
    sleepFor(1.0);
    std::vector<float> off = record(dir / "off.raw", 0.8, server.environment());
    ASSERT_GT(off.size(), 20000u) << "the recording works";
    ASSERT_LT(dB(typicalLevel(off, 660)), direct - 40.0) << "captured and off before the restart\n" << p.log();

    server.stopSessionManager();
    sleepFor(0.5);
    server.startSessionManager();
    sleepFor(2.5);
    // This WirePlumber (0.4) links no stream that existed before it started,
    // and in this desktop not even a new recorder to the speakers' monitor,
    // so what the speakers get is read from the graph and from the program's
    // own meter of what it plays, not from a recording.
    // The last meter line of the program's tap of mpv: its gain now and the
    // peak it wrote to the speakers since the line before.
    auto tapNow = [&](double& gain, double& out) {
        const std::string log = p.log();
        std::size_t at = log.rfind("TAPLOG mpv");
        if (at == std::string::npos) return false;
        std::size_t g = log.find("gain ", at), o = log.find("out peak ", at);
        if (g == std::string::npos || o == std::string::npos) return false;
        gain = std::atof(log.c_str() + g + 5);
        out = std::atof(log.c_str() + o + 9);
        return true;
    };
    EXPECT_TRUE(server.linked("mpv", "quorvel-tap.")) << "the player plays into the program's sink\n" << server.links();
    EXPECT_FALSE(server.linked("mpv", "speakers")) << "and not straight to the speakers\n" << server.links();
    EXPECT_NE(server.sh("pw-metadata 2>/dev/null").find("target.object"), std::string::npos)
        << "the player's routing entry is back in the default metadata";
    double gain = -1, out = -1;
    ASSERT_TRUE(tapNow(gain, out)) << p.log();
    EXPECT_LT(gain, 0.001) << "silent while A is on air";

    plugin.status(1);  // B on air: heard through the program
    ASSERT_TRUE(plugin.waitLit(1, 5));
    sleepFor(1.2);  // two plan runs: the meter line covers B's time on air
    ASSERT_TRUE(tapNow(gain, out));
    EXPECT_GT(gain, 0.99) << p.log();
    EXPECT_GT(out, 0.2) << "the player's tone (peak 0.25) goes out through the program\n" << p.log();
    EXPECT_TRUE(server.linked("quorvel-play.", "speakers")) << "to the speakers\n" << server.links();
    EXPECT_FALSE(server.linked("mpv", "speakers")) << server.links();
    EXPECT_NE(p.log().find("the session manager is back"), std::string::npos) << p.log();
}

TEST(SoundServer, StartingWithoutOneSaysSo) {
    QRVL_REQUIRE_DESKTOP();
    TempHome empty;  // a runtime folder without any sound server in it
    TempDir dir;
    ASSERT_TRUE(makeTone(dir / "player.wav", 660, 5, 0.25, 0.25));
    ProgramOptions o;
    o.env = {{"XDG_RUNTIME_DIR", empty.dir.string()}, {"QRVL_TESTAPPS", "mpv|"}};
    Program p(o);
    Plugin plugin;
    ASSERT_TRUE(plugin.peer.connect(10)) << p.output();
    EXPECT_TRUE(plugin.waitCode(kNoSoundServer, 5)) << p.log();
    sleepFor(2.0);
    const std::string log = p.log();
    EXPECT_EQ(count(log, "no sound server"), 2u) << "once from the capture, once from the controller\n" << log;
    EXPECT_EQ(log.find("direct mode"), std::string::npos) << "a missing server is nobody's capture failure\n" << log;
    EXPECT_TRUE(p.running());
}

}  // namespace
}  // namespace qrvl::test
