#include <gtest/gtest.h>

#include "platform/Apps.h"
#include "sources/RefApps.h"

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
    EXPECT_EQ(RefOpenAppsOf(running),
              (std::vector<std::string> {"firefox-esr", "mpv", "org.gnome.Rhythmbox3", "com.spotify.client"}));
}

}  // namespace
}  // namespace qrvl
