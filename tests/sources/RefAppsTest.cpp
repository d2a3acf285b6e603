/*
 * Checks how running applications become the list of references on offer, how an instance id
 * splits into application and process id, and how either is named for display. The first two work
 * on plain values; naming also reads the service table, so that test installs its own doubles and
 * removes them.
 */
#include <gtest/gtest.h>

#include "platform/Apps.h"
#include "platform/Services.h"
#include "sources/RefApps.h"
#include "sources/PlayerDoubles.h"

namespace qrvl {
namespace {

RunningApp app(const char* bundle, const char* name, bool visible, bool player = false, bool audio = false) {
    RunningApp a;
    a.bundle = bundle;
    a.name = name;
    a.visibleEntry = visible;
    a.hasPlayer = player;
    a.hasAudio = audio;
    return a;
}

TEST(RefOpenApps, OffersPlayersSortedByNameAndLeavesOutWhatCannotBeAReference) {
    std::vector<RunningApp> running = {
        app("org.gnome.Rhythmbox3", "Rhythmbox", true),
        app("mpv", "mpv Media Player", false, true),
        app("firefox-esr", "Firefox ESR", true),
        app("com.spotify.client", "spotify", false, false, true),  // only its sound stream shows
        app("bash", "", false),                                    // nothing to offer
        app("", "Nameless", true),
        app("audio.qrvl.premium.app", "Tessaway Quorvel", true),
        app("tessaway-quorvel", "", false, false, true),
        app("org.gnome.Nautilus", "Files", true),
        app("org.ardour.Ardour", "Ardour", true, false, true),
        app("ardour8", "Ardour 8", true),
        app("com.bitwig.BitwigStudio", "Bitwig Studio", true),
        app("com.steinberg.cubase", "Cubase", true),
        app("mpv", "mpv Media Player", true),  // the same application twice
    };
    // The order follows the names without regard to case: by bytes, "Rhythmbox" would come before
    // "mpv Media Player". Ardour is left out although it has both a visible entry and sound.
    EXPECT_EQ(RefOpenAppsOf(running),
              (std::vector<std::string> {"firefox-esr", "mpv", "org.gnome.Rhythmbox3", "com.spotify.client"}));
}

TEST(AppInstance, AnInstanceIsTheApplicationAndItsPlayersProcess) {
    struct Case {
        const char* id;
        const char* app;
        int pid;
    } cases[] = {
        {"mpv#1234", "mpv", 1234},
        {"org.example.Player#7", "org.example.Player", 7},
        {"mpv", "mpv", 0},
        {"", "", 0},
        {"#12", "#12", 0},         // no application
        {"mpv#", "mpv#", 0},       // no process
        {"mpv#0", "mpv#0", 0},
        {"mpv#-3", "mpv#-3", 0},
        {"mpv# 3", "mpv# 3", 0},
        {"mpv#12x", "mpv#12x", 0},
        {"mpv#99999999999", "mpv#99999999999", 0},
        {"a#b#5", "a#b", 5},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that pid is written even without a valid process number: "mpv#0"
        // gives back the whole id and 0. The last # separates, so "a#b#5" is process 5 of "a#b".
        int pid = -1;
        EXPECT_EQ(AppOfInstance(c.id, &pid), c.app) << c.id;
        EXPECT_EQ(pid, c.pid) << c.id;
    }
    EXPECT_EQ(AppInstanceId("mpv", 1234), "mpv#1234");
}

TEST(RefAppName, AnInstanceIsNamedByItsNumberAndOfferedWithItsSong) {
    test::FakeApps apps;
    test::FakeNowPlaying np;
    QRVLServices().apps = &apps;
    QRVLServices().nowPlaying = &np;
    apps.add("mpv", "mpv Media Player");
    apps.add("mpv#41", "mpv Media Player 2");
    np.titles["mpv#41"] = "Tone 440";
    EXPECT_EQ(RefAppName("mpv#41"), "mpv Media Player 2");
    // Built from the application's own name and the instance's title, so the 2 of "mpv Media
    // Player 2" does not appear.
    EXPECT_EQ(RefSourceName("mpv#41"), "mpv Media Player \u2013 Tone 440");
    EXPECT_EQ(RefSourceName("mpv#40"), "mpv Media Player");  // gone: the application's name
    EXPECT_EQ(RefSourceName("mpv"), "mpv Media Player");
    // The doubles are locals, so the table must let go of them before the test returns. Without a
    // directory the name falls back to the part before the #.
    QRVLServices().apps = nullptr;
    QRVLServices().nowPlaying = nullptr;
    EXPECT_EQ(RefAppName("mpv#41"), "mpv");
}

}  // namespace
}  // namespace qrvl
