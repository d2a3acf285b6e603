// Sandboxed players as the real program meets them: a player in a PID
// namespace of its own with a Flatpak application's cgroup scope (what
// Flatpak and Snap apps look like from outside), and a player whose stream
// names a process that does not exist.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/CaptureDesk.h"
#include "support/Desktop.h"
#include "support/Program.h"

namespace qrvl::test {
namespace {

void sleepFor(double s) { std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(s * 1000))); }

int litOf(LinkPeer& peer, const std::string& status) { return statusOf(peer, {status}).lit; }
int codeOf(LinkPeer& peer) { return statusOf(peer, {"P 0 0 0"}).code; }

// A cgroup scope named as desktops name a Flatpak app's, in the named
// systemd hierarchy (or the unified one), for the processes started in it.
class FlatpakScope {
public:
    explicit FlatpakScope(const std::string& app) {
        for (const char* root : {"/sys/fs/cgroup/systemd", "/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
            std::filesystem::path parent = std::filesystem::path(root) / ("qrvl-test-" + std::to_string(::getpid()));
            std::filesystem::path scope = parent / ("app-flatpak-" + app + "-" + std::to_string(::getpid()) + ".scope");
            std::error_code ec;
            if (!std::filesystem::exists(std::filesystem::path(root) / "cgroup.procs") ||
                !std::filesystem::create_directories(scope, ec))
                continue;
            parent_ = parent;
            scope_ = scope;
            return;
        }
    }
    ~FlatpakScope() {
        // Empty once its processes are gone; removing it can take a moment.
        waitUntil(3, [&] {
            std::error_code ec;
            if (!scope_.empty()) std::filesystem::remove(scope_, ec);
            if (!parent_.empty()) std::filesystem::remove(parent_, ec);
            return parent_.empty() || !std::filesystem::exists(parent_);
        });
    }
    bool ok() const { return !scope_.empty(); }
    // A shell command line that enters the scope and then runs `argv`.
    std::vector<std::string> wrap(const std::vector<std::string>& argv) const {
        std::string cmd = "echo $$ > '" + (scope_ / "cgroup.procs").string() + "' && exec";
        for (const std::string& a : argv) cmd += " '" + a + "'";
        return {"sh", "-c", cmd};
    }

private:
    std::filesystem::path parent_, scope_;
};

TEST(Sandbox, APlayerInItsOwnPidNamespaceWithAFlatpakIdentityIsCapturedAndMuted) {
    QRVL_REQUIRE_DESKTOP();
    SpeakersTurn turn;
    FlatpakScope scope("org.example.Sandboxed");
    if (!scope.ok()) GTEST_SKIP() << "no cgroup hierarchy can be written here to give the player a Flatpak scope";
    TempDir dir;
    ASSERT_TRUE(makeTone(dir / "tone.wav", 770, 60, 0.25, 0.25));
    std::vector<std::string> argv = {"unshare", "--pid", "--fork", "--kill-child"};
    for (const std::string& a : mpvArgs(dir / "tone.wav")) argv.push_back(a);
    Process mpv(scope.wrap(argv), currentEnvironment(), dir / "mpv.log");
    sleepFor(1.2);
    // What makes it a sandbox: its stream gives the namespace's own process
    // id, which on the host is some other process.
    std::string dump = shellOutput("pw-dump 2>/dev/null");
    ASSERT_NE(dump.find("\"application.process.id\": 1,"), std::string::npos) << "the player reports pid 1";
    std::vector<float> d = record(dir / "direct.raw", 0.8);
    const double direct = dB(heardLevel(d, 770));
    ASSERT_GT(direct, -20.0) << "it plays on the speakers before the program starts";

    ProgramOptions o;
    o.env = {{"QRVL_TESTAPPS", "org.example.Sandboxed|"}};
    Program p(o);
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(10)) << p.output();
    ASSERT_TRUE(waitUntil(8, [&] { return litOf(peer, "P 0 0 0") == 1; })) << p.log();
    sleepFor(1.0);
    std::vector<float> on = record(dir / "on.raw", 0.8);
    ASSERT_TRUE(waitUntil(5, [&] { return litOf(peer, "P 0 0 1 0") == 0; }));
    sleepFor(0.8);
    std::vector<float> off = record(dir / "off.raw", 0.8);
    const double heard = dB(heardLevel(on, 770));
    EXPECT_GT(heard, direct - 6.0) << "heard through the program on B\n" << p.log();
    EXPECT_LT(heard, direct + 1.0) << "once, not also straight on the speakers";
    EXPECT_LT(dB(heardLevel(off, 770)), direct - 40.0) << "silent while A is on air\n" << p.log();
}

TEST(Sandbox, SoundThatNoProcessAccountsForMakesTheBannerSayWhy) {
    QRVL_REQUIRE_DESKTOP();
    SpeakersTurn turn;
    TempDir dir;
    ASSERT_TRUE(makeTone(dir / "tone.wav", 550, 60, 0.1, 0.1));
    ProgramOptions o;
    o.env = {{"QRVL_TESTAPPS", "mpv|"}};
    Program p(o);
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(10)) << p.output();
    // mpv on the program's own bus (so B reads as playing), through
    // PulseAudio, whose stream names a process that does not exist and an
    // executable of the sandbox's, as an old sandbox's stream does.
    std::vector<std::string> argv = mpvArgs(dir / "tone.wav", {"--ao=pulse", "--script=/etc/mpv/scripts/mpris.so"});
    std::map<std::string, std::string> env = p.environment();
    env["PULSE_PROP"] = "application.process.id=4000000 application.process.binary=mpv-sandboxed";
    Process mpv(argv, env, dir / "mpv.log");
    ASSERT_TRUE(waitUntil(8, [&] { return litOf(peer, "P 0 0 0") == 1; })) << p.log();
    // Judged after six seconds of playing.
    EXPECT_TRUE(waitUntil(15, [&] { return codeOf(peer) == 16; })) << "not \"isn't playing\" but why\n" << p.log();
    EXPECT_EQ(p.log().find("direct mode"), std::string::npos) << "nothing to fall back from";
}

// The source menu's entries for B, as the plugin is shown them (the O line).
std::string sourceMenu(LinkPeer& peer) { return statusOf(peer, {"X menu 1", "P 0 0 0"}).menu; }

TEST(Sandbox, OnlyApplicationsOfThisDesktopSessionAreOffered) {
    QRVL_REQUIRE_DESKTOP();
    TempDir dir;
    // An application of this case's own, with a visible desktop entry that
    // starts it: other cases run players such as mpv on this display at the
    // same time, and those rightly count as this session's.
    const std::string name = "qrvl-idle-" + std::to_string(::getpid());
    const std::string exe = dir / name;
    std::filesystem::copy_file("/bin/sleep", exe);
    std::filesystem::create_directories(dir / "data/applications");
    std::ofstream(dir / ("data/applications/" + name + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Quorvel Idle Check\nExec=" << exe << " 600\n";
    ProgramOptions o;
    o.env = {{"XDG_DATA_HOME", dir / "data"}};
    Program p(o);
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(10)) << p.output();
    const std::vector<std::string> argv = {exe, "600"};
    std::map<std::string, std::string> env = currentEnvironment();
    env["DISPLAY"] = ":4711";  // another desktop session of the same user
    env.erase("WAYLAND_DISPLAY");
    Process other(argv, env, dir / "other.log");
    sleepFor(1.5);
    std::string menu = sourceMenu(peer);
    ASSERT_FALSE(menu.empty());
    EXPECT_EQ(menu.find("Quorvel Idle Check"), std::string::npos) << menu;
    Process ours(argv, currentEnvironment(), dir / "ours.log");
    EXPECT_TRUE(waitUntil(5, [&] { return sourceMenu(peer).find("Quorvel Idle Check") != std::string::npos; }))
        << sourceMenu(peer);
}

}  // namespace
}  // namespace qrvl::test
