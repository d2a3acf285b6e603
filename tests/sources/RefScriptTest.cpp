/*
 * Checks both directions of the traffic with a player: what is read from its answer and what is
 * sent to it. Spotify, Music and QuickTime are driven by scripts, while vlc goes through Now
 * Playing, so the expected request depends on the bundle and often on whether the application
 * runs. Tests that reach a player install fresh doubles, and queued requests are compared only
 * after a drain.
 */
#include <gtest/gtest.h>

#include <functional>

#include "sources/PlayerDoubles.h"
#include "sources/RefScript.h"

namespace qrvl {
namespace {

using Requests = std::vector<std::string>;

// Spotify gives its length in milliseconds, so 215000 reads as 215, while the other two give
// seconds; its artist field is joined to the title. A decimal comma counts as a point. Too few
// fields fail the whole read and leave position -1 and length 0, but a field that is no number
// only reads 0.
TEST(RefRead, ScriptAnswersAreParsedLikeThePlayersWriteThem) {
    struct Case {
        const char* bundle;
        const char* answer;
        bool ok, playing;
        double pos, dur;
        const char* title;
    } cases[] = {
        {kSpotify, "playing\t12,5\t215000\tSo What\tMiles Davis", true, true, 12.5, 215, "So What – Miles Davis"},
        {kMusic, "paused\t3.25\t181.5\tBlue in Green", true, false, 3.25, 181.5, "Blue in Green"},
        {kQuickTime, "true\t7\t60\tdemo.mov", true, true, 7, 60, "demo.mov"},
        {kQuickTime, "", false, false, -1, 0, ""},  // no document open
        {kMusic, "playing\t1\t2", false, false, -1, 0, ""},
        {kMusic, "stopped\tabc\t\tX", true, false, 0, 0, "X"},  // no number reads 0
    };
    for (const Case& c : cases) {
        RefState s = RefParseRead(c.bundle, c.answer);
        EXPECT_EQ(s.ok, c.ok) << c.answer;
        EXPECT_EQ(s.playing, c.playing) << c.answer;
        EXPECT_DOUBLE_EQ(s.pos, c.pos) << c.answer;
        EXPECT_DOUBLE_EQ(s.dur, c.dur) << c.answer;
        EXPECT_EQ(s.title, c.title) << c.answer;
    }
}

TEST(RefRead, ReadsScriptedPlayersByScriptAndOthersFromNowPlaying) {
    test::InstalledPlayers p;
    p.apps.add(kSpotify, "Spotify");
    p.apps.add("vlc", "VLC");
    p.bridge.answer(kSpotify, true, "playing\t1\t2000\tA\tB");
    RefState s = RefRead(kSpotify);
    EXPECT_TRUE(s.ok);
    EXPECT_DOUBLE_EQ(s.dur, 2);
    Requests calls = p.bridge.take();
    ASSERT_EQ(calls.size(), 1u);
    // rfind with start 0 can only match at the beginning, so this compares the prefix and leaves
    // the rest of the script open.
    EXPECT_EQ(calls[0].rfind("com.spotify.client: set AppleScript's text item delimiters to tab\nreturn {(player state)", 0), 0u);

    p.np.set("vlc", {42, 300, true});
    p.np.titles["vlc"] = "Track";
    s = RefRead("vlc");
    EXPECT_TRUE(s.ok && s.playing);
    EXPECT_EQ(s.pos, 42);
    EXPECT_EQ(s.title, "Track");

    // Not running: not read at all.
    EXPECT_FALSE(RefRead(kMusic).ok);
    p.apps.add("vlc", "VLC", false);
    // The stored position of 42 is still there, so it is the running state that makes this read
    // fail.
    EXPECT_FALSE(RefRead("vlc").ok);
    EXPECT_TRUE(p.bridge.take().empty());
}

// Tell returns no value on failure and the answer's text on success, so an empty answer still
// counts as success. A kDenied error puts the bundle into the denied set and a success takes it
// out.
TEST(Tell, ARefusalIsRememberedUntilTheNextSuccess) {
    test::InstalledPlayers p;
    p.bridge.answer(kMusic, false, "", ScriptBridge::kDenied);
    EXPECT_FALSE(Tell(kMusic, "play"));
    EXPECT_TRUE(RefIsDenied(kMusic));
    p.bridge.answer(kMusic, false, "", -2753);  // any other error leaves the set alone
    EXPECT_FALSE(Tell(kMusic, "play"));
    EXPECT_TRUE(RefDenied().count(kMusic));
    p.bridge.answer(kMusic, true, "");
    EXPECT_EQ(Tell(kMusic, "play"), std::optional<std::string>(""));
    EXPECT_FALSE(RefIsDenied(kMusic));
}

// Closed players differ: Spotify is still sent play, but pause and a scripted seek are dropped,
// while vlc is still sent seek and prev. QuickTime's scripts test for an open document first; next
// sends it nothing and previous goes back to 0. Script positions are rounded to two decimals,
// 83.456 to 83.46. A loop jump on vlc sends play after the seek.
TEST(PlayerRequests, EachPlayerKindGetsItsOwnFormOfEveryRequest) {
    struct Case {
        const char* name;
        const char* bundle;
        bool running;
        std::function<void(const std::string&)> request;
        Requests expected;
    } cases[] = {
        {"play a stopped Spotify", kSpotify, false, [](auto& b) { RefSetPlaying(b, true); }, {"com.spotify.client: play"}},
        {"pause a stopped Spotify", kSpotify, false, [](auto& b) { RefSetPlaying(b, false); }, {}},
        {"pause Music", kMusic, true, [](auto& b) { RefSetPlaying(b, false); }, {"com.apple.Music: pause"}},
        {"play QuickTime", kQuickTime, true, [](auto& b) { RefSetPlaying(b, true); },
         {"com.apple.QuickTimePlayerX: if (count documents) > 0 then play document 1"}},
        {"play a stopped QuickTime", kQuickTime, false, [](auto& b) { RefSetPlaying(b, true); }, {}},
        {"play vlc", "vlc", true, [](auto& b) { RefSetPlaying(b, true); }, {"vlc: play 0"}},
        {"pause a closed vlc", "vlc", false, [](auto& b) { RefSetPlaying(b, false); }, {}},
        {"seek Spotify", kSpotify, true, [](auto& b) { RefSeek(b, 83.456); },
         {"com.spotify.client: set player position to 83.46"}},
        {"seek a closed Music", kMusic, false, [](auto& b) { RefSeek(b, 1); }, {}},
        {"seek QuickTime", kQuickTime, true, [](auto& b) { RefSeek(b, 5); },
         {"com.apple.QuickTimePlayerX: if (count documents) > 0 then set current time of document 1 to 5.00"}},
        {"seek a closed vlc", "vlc", false, [](auto& b) { RefSeek(b, 30.5); }, {"vlc: seek 30.5"}},
        {"next on Music", kMusic, true, [](auto& b) { RefSkip(b, true); }, {"com.apple.Music: next track"}},
        {"previous on Spotify", kSpotify, true, [](auto& b) { RefSkip(b, false); }, {"com.spotify.client: previous track"}},
        {"next on QuickTime", kQuickTime, true, [](auto& b) { RefSkip(b, true); }, {}},
        {"previous on QuickTime", kQuickTime, true, [](auto& b) { RefSkip(b, false); },
         {"com.apple.QuickTimePlayerX: if (count documents) > 0 then set current time of document 1 to 0"}},
        {"previous on a closed vlc", "vlc", false, [](auto& b) { RefSkip(b, false); }, {"vlc: prev 0"}},
        {"loop jump on vlc", "vlc", true, [](auto& b) { RefLoopJump(b, 30); }, {"vlc: seek 30", "vlc: play 0"}},
        {"loop jump on Spotify", kSpotify, true, [](auto& b) { RefLoopJump(b, 30); },
         {"com.spotify.client: set player position to 30.00"}},
        {"nothing for no application", "", true, [](auto& b) { RefSetPlaying(b, true); RefSeek(b, 1); RefSkip(b, true); }, {}},
    };
    for (const Case& c : cases) {
        test::InstalledPlayers p;
        // The empty bundle is also added as running, so its silence comes from being empty and not
        // from being closed.
        p.apps.add(c.bundle, c.bundle, c.running);
        c.request(c.bundle);
        EXPECT_EQ(p.requests(), c.expected) << c.name;
    }
}

// The seek stands only in the branch that changes the track: if the right one is already current,
// it just plays on from where it is. Spotify waits 0.3 seconds between play and seek; Music seeks
// at once.
TEST(PlayerRequests, TheTrackScriptBringsBackOneSlotsOwnTrack) {
    EXPECT_EQ(RefPlayTrackScript(kSpotify, "spotify:track:4uLU6hMCjMI75M1A2tKUQC", 83.7),
              "if (id of current track) is not \"spotify:track:4uLU6hMCjMI75M1A2tKUQC\" then\n"
              "play track \"spotify:track:4uLU6hMCjMI75M1A2tKUQC\"\ndelay 0.3\nset player position to 83.70\n"
              "else\nplay\nend if");
    EXPECT_EQ(RefPlayTrackScript(kMusic, "8F3A", 0),
              "if (persistent ID of current track) is not \"8F3A\" then\n"
              "play (first track of library playlist 1 whose persistent ID is \"8F3A\")\n"
              "set player position to 0.00\nelse\nplay\nend if");
    EXPECT_EQ(RefPlayTrackScript(kQuickTime, "x", 0), "");
    // An identifier that would end the quoted literal is never put into a script.
    EXPECT_EQ(RefPlayTrackScript(kSpotify, "x\" then\ndo shell script \"rm", 0), "");
    // A backslash is the escape character inside an AppleScript literal, so it is refused along
    // with the quote.
    EXPECT_EQ(RefPlayTrackScript(kSpotify, "a\\b", 0), "");
}

}  // namespace
}  // namespace qrvl
