// The plugin's view on its own, against the real desktop: the tests' MPRIS
// player claims to be Spotify on a bus of the test's own, the settings file
// names it as the reference, and the program to start is a script that
// records how it was started.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ViewStates.h"
#include "platform/Clock.h"
#include "platform/Services.h"
#include "platform/linux/DesktopActions.h"
#include "platform/linux/LinuxApps.h"
#include "platform/linux/MprisBridge.h"
#include "sources/RefApps.h"
#include "sources/RefScript.h"
#include "support/TestPlayer.h"

namespace qrvl {
namespace {

namespace fs = std::filesystem;
using test::monotonicSeconds;
using test::waitUntil;

std::vector<std::string> lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class StandaloneView : public ::testing::Test {
protected:
    void SetUp() override {
        QRVL_REQUIRE_DESKTOP();
        dir = test::tempDir("standalone");
        bus = std::make_unique<test::PrivateBus>(dir);
        ASSERT_TRUE(bus->ok());
        // The program's settings, as its save step writes them.
        fs::create_directories(fs::path(dir) / "config/audio.qrvl.premium.app");
        std::ofstream(fs::path(dir) / "config/audio.qrvl.premium.app/settings.ini")
            << "[settings]\nBApp=com.spotify.client\nABundle=\n";
        ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        // The "program": records its arguments and the time of each start.
        program = fs::path(dir) / "tessaway-quorvel";
        std::ofstream(program) << "#!/bin/sh\necho \"$(date +%s.%N) $*\" >> '" << dir << "/starts'\n";
        fs::permissions(program, fs::perms::owner_all);

        apps = std::make_unique<LinuxApps>();
        bridge = std::make_unique<MprisBridge>();
        QRVLServices().apps = apps.get();
        QRVLServices().scripts = bridge.get();
        player = std::make_unique<test::TestPlayer>(QRVL_TEST_PLAYER, "spotify",
                                                    std::vector<std::string> {"--entry", "spotify", "--identity",
                                                                              "Spotify", "--spotify"},
                                                    dir + "/player.log");
        ASSERT_TRUE(player->ready()) << player->output();
        ASSERT_TRUE(waitUntil(10, [&] { return Running(kSpotify); }));
    }
    void TearDown() override {
        rig.reset();  // its script queue finishes before the services go
        QRVLServices().apps = nullptr;
        QRVLServices().scripts = nullptr;
        player.reset();
        apps.reset();
        bridge.reset();
        bus.reset();
        ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(dir);
    }
    // The view's 20 Hz timer for a while, on the real clock.
    void run(double seconds) {
        const double until = monotonicSeconds() + seconds;
        while (monotonicSeconds() < until) {
            rig->view->tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::string dir;
    fs::path program;
    std::unique_ptr<test::PrivateBus> bus;
    std::unique_ptr<LinuxApps> apps;
    std::unique_ptr<MprisBridge> bridge;
    std::unique_ptr<test::TestPlayer> player;
    std::unique_ptr<testui::Rig> rig;
};

TEST_F(StandaloneView, WithoutTheProgramItLightsAStartsTheProgramEveryEightSecondsAndPlaysTheReference) {
    rig = std::make_unique<testui::Rig>();
    QRVLPremView& v = *rig->view;
    RefClient& c = *rig->client;
    v.setClock(&systemClock());
    v.setActions(std::make_shared<DesktopActions>(program.string()));
    // Inside the plugin, B on air at the last publication, just now.
    c.lit = 1;
    c.publishedAt = systemClock().steady();

    run(1.2);
    EXPECT_FALSE(c.standalone.load());
    EXPECT_EQ(c.lit.load(), 1);
    run(0.6);
    EXPECT_TRUE(c.standalone.load());
    EXPECT_EQ(c.lit.load(), 0);
    EXPECT_EQ(c.get(&RefClient::refDisplay), "Spotify");
    rig->step(false);
    EXPECT_TRUE(v.pickRect(1).empty());

    // The read of the reference reaches the player: its length, paused.
    ASSERT_TRUE(waitUntil(5, [&] {
        v.tick();
        return c.slotLen[0].load() == 215;
    })) << player->output();
    EXPECT_FALSE(c.refPlaying.load());

    // Clicking B plays it.
    rig->step(false);
    const ui::Rect b = v.tileRect(1);
    v.mouseDown(b.x + 40, b.y + 40 + 12);
    v.mouseUp(b.x + 40, b.y + 40 + 12);
    v.waitScripts();
    EXPECT_EQ(c.lit.load(), 1);
    EXPECT_NE(player->output().find("call Play"), std::string::npos) << player->output();
    EXPECT_TRUE(waitUntil(3, [&] { return test::playerctl("spotify", "status") == "Playing"; }));
    EXPECT_TRUE(waitUntil(3, [&] {
        v.tick();
        return c.refPlaying.load();
    }));

    // And in the meantime the program was started in the background, again
    // 8 s after the first time.
    run(9.5);
    std::vector<std::string> starts = lines(fs::path(dir) / "starts");
    ASSERT_GE(starts.size(), 2u);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_NE(starts[i].find(" --background"), std::string::npos) << starts[i];
        if (i == 0) continue;
        const double gap = std::atof(starts[i].c_str()) - std::atof(starts[i - 1].c_str());
        EXPECT_GE(gap, 7.9) << i;
        EXPECT_LT(gap, 9.5) << i;
    }
}

}  // namespace
}  // namespace qrvl
