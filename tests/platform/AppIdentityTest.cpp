/*
 * Checks the pure text functions that work out which application a player or process belongs to,
 * and those that clean up what players report over MPRIS. Identity can come from a desktop entry,
 * a bus name, Flatpak or Snap details or a command line, and the different spellings have to end
 * in one identifier. The cases pass in literal text, so no player or sandbox is needed, and the
 * order of the tests does not matter.
 */
#include <gtest/gtest.h>

#include "platform/linux/AppIdentity.h"
#include "platform/linux/MprisText.h"

namespace qrvl {
namespace {

// A desktop entry takes precedence over the bus name, and a ".desktop" ending is dropped. Without
// an entry, the name comes from the bus name less its "org.mpris.MediaPlayer2." prefix and
// instance suffix, so "org.mpris.MediaPlayer2.chromium.instance12345" gives "chromium". Known
// aliases are then folded together, as with "chrome" and "google-chrome-stable", which both become
// "google-chrome".
TEST(AppIdentity, PlayerIdentityFromDesktopEntryOrBusName) {
    struct Case {
        const char* entry;
        const char* bus;
        const char* want;
    };
    const Case cases[] = {
        {"", "org.mpris.MediaPlayer2.mpv", "mpv"},
        {"mpv", "org.mpris.MediaPlayer2.mpv.instance4242", "mpv"},
        {"vlc.desktop", "org.mpris.MediaPlayer2.vlc", "vlc"},
        {"org.gnome.Rhythmbox3", "org.mpris.MediaPlayer2.rhythmbox", "org.gnome.Rhythmbox3"},
        // Spotify's Linux names are the scripted player.
        {"spotify", "org.mpris.MediaPlayer2.spotify", "com.spotify.client"},
        {"com.spotify.Client", "org.mpris.MediaPlayer2.spotify", "com.spotify.client"},
        {"", "org.mpris.MediaPlayer2.spotify", "com.spotify.client"},
        // Browser instances report as the browser.
        {"", "org.mpris.MediaPlayer2.chromium.instance12345", "chromium"},
        {"", "org.mpris.MediaPlayer2.firefox.instance_1_23", "firefox"},
        {"chromium-browser", "org.mpris.MediaPlayer2.chromium.instance7", "chromium"},
        {"google-chrome-stable", "org.mpris.MediaPlayer2.chrome.instance9", "google-chrome"},
        {"", "org.mpris.MediaPlayer2.chrome.instance9", "google-chrome"},
    };
    for (const Case& c : cases) EXPECT_EQ(ident::playerIdentity(c.entry, c.bus), c.want) << c.entry << " " << c.bus;
}

TEST(AppIdentity, FlatpakIdsFromSandboxInfoAndCgroup) {
    EXPECT_EQ(ident::flatpakIdFromInfo("[Application]\nname=com.spotify.Client\nruntime=runtime/x\n\n[Instance]\n"
                                       "instance-id=123\n"),
              "com.spotify.Client");
    // The name counts only in the [Application] section; a runtime's name is not an application.
    EXPECT_EQ(ident::flatpakIdFromInfo("[Runtime]\nname=org.freedesktop.Platform\n"), "");
    EXPECT_EQ(ident::flatpakIdFromInfo(""), "");
    // The id stands between "app-flatpak-" and the last dash, so the trailing 12345 is not part of
    // it.
    EXPECT_EQ(ident::flatpakIdFromCgroup("0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                                         "app-flatpak-com.spotify.Client-12345.scope\n"),
              "com.spotify.Client");
    EXPECT_EQ(ident::flatpakIdFromCgroup("0::/user.slice/user-1000.slice/session-2.scope\n"), "");
    // The cgroup keeps the capital C of the Flatpak id. Normalizing gives the same identifier as
    // the bus names above, so process and player can be matched.
    EXPECT_EQ(ident::normalize(ident::flatpakIdFromCgroup("0::/app-flatpak-com.spotify.Client-9.scope")),
              "com.spotify.client");
}

// The same function reads cgroup paths and security labels. It takes the part after "snap.",
// whether the unit goes on with a dash, a dot or a space after the application name. Text without
// such a component gives an empty name.
TEST(AppIdentity, SnapNamesFromCgroupAndLabel) {
    const struct {
        const char* text;
        const char* name;
    } cases[] = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/snap.spotify.spotify-1f2e3d.scope\n", "spotify"},
        {"1:name=systemd:/user.slice/snap.firefox.firefox.9c1a2b3c.scope\n", "firefox"},
        {"snap.vlc.vlc (enforce)\n", "vlc"},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", ""},
        {"0::/user.slice/mysnap.thing.scope\n", ""},  // only a whole component counts
        {"unconfined\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ident::snapName(c.text), c.name) << c.text;
    EXPECT_EQ(ident::normalize(ident::snapName("snap.spotify.spotify (enforce)")), "com.spotify.client");
}

TEST(AppIdentity, BrowserHelpersAreRecognised) {
    EXPECT_TRUE(ident::isBrowserHelperExe("WebKitWebProcess"));
    EXPECT_TRUE(ident::isBrowserHelperExe("chrome_crashpad_handler"));
    EXPECT_FALSE(ident::isBrowserHelperExe("mpv"));
    // Chrome marks its child processes with --type= and Firefox with -contentproc. The program
    // path alone would not tell them from the browser itself, and mpv's own options must not count
    // as a mark.
    EXPECT_TRUE(ident::isBrowserHelperCmdline("/opt/google/chrome/chrome --type=renderer --lang=en-US"));
    EXPECT_TRUE(ident::isBrowserHelperCmdline("/usr/lib/firefox-esr/firefox-esr -contentproc -childID 3"));
    EXPECT_FALSE(ident::isBrowserHelperCmdline("mpv --no-video song.flac"));
}

TEST(MprisText, UntrustedTextBecomesOneCleanField) {
    struct Case {
        std::string in, want;
    };
    // Each invalid byte gives its own U+FFFD, so the two-byte overlong form yields two and the
    // three-byte surrogate three. A control character gives one space even when it is encoded in
    // two bytes, as \xc2\x85 is. The "bell" literal is split because a hex escape takes in all hex
    // digits that follow, and would swallow the "de" of "del".
    const Case cases[] = {
        {"Plain title", "Plain title"},
        {"Tab\there\nand\rthere", "Tab here and there"},
        {"bell\x07" "del\x7f", "bell del "},
        {"Ünïcödé ♫ 🎵", "Ünïcödé ♫ 🎵"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
        {"cut \xe2\x99", "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"c1 \xc2\x85 control", "c1   control"},
    };
    for (const Case& c : cases) EXPECT_EQ(mpris::cleanText(c.in), c.want) << c.in;
}

// Input is in microseconds, and 0 stands for an unknown length. NaN needs its own case because its
// ordered comparisons are false.
TEST(MprisText, LengthsOutsideReasonAreUnknown) {
    EXPECT_DOUBLE_EQ(mpris::secondsOf(215000000), 215.0);
    EXPECT_EQ(mpris::secondsOf(-5000000), 0);
    EXPECT_EQ(mpris::secondsOf(9.2e18), 0);  // INT64_MAX microseconds
    EXPECT_EQ(mpris::secondsOf(std::nan("")), 0);
    EXPECT_EQ(mpris::secondsOf(0), 0);
}

TEST(MprisText, SpotifyTrackIdsAndUris) {
    // The last path component becomes the id of a spotify:track: URI, and a web link loses its
    // query, so "xyz?si=1" gives "xyz". An id already in URI form and another player's object path
    // come back unchanged.
    EXPECT_EQ(mpris::spotifyTrackId("/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC", ""),
              "spotify:track:4uLU6hMCjMI75M1A2tKUQC");
    EXPECT_EQ(mpris::spotifyTrackId("spotify:track:abc", ""), "spotify:track:abc");
    EXPECT_EQ(mpris::spotifyTrackId("", "https://open.spotify.com/track/xyz?si=1"), "spotify:track:xyz");
    EXPECT_EQ(mpris::spotifyTrackId("/org/mpris/MediaPlayer2/Track/3", ""), "/org/mpris/MediaPlayer2/Track/3");

    // The scheme alone is not enough: something must follow it, and a space or a path such as
    // "/../" makes the text no URI.
    EXPECT_TRUE(mpris::isSpotifyUri("spotify:track:4uLU6hMCjMI75M1A2tKUQC"));
    EXPECT_FALSE(mpris::isSpotifyUri("spotify:"));
    EXPECT_FALSE(mpris::isSpotifyUri("https://example.com/x"));
    EXPECT_FALSE(mpris::isSpotifyUri("spotify:track:a b"));
    EXPECT_FALSE(mpris::isSpotifyUri("spotify:track:a/../../etc"));
}

}  // namespace
}  // namespace qrvl
