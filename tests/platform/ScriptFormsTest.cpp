/*
 * Checks the two pure halves of the script bridge without a player or a bus. Script text goes
 * through QRVLParseScript and comes out as a kind with its seconds and ids, or as Unknown. In the
 * other direction, a PlayerReport goes through QRVLReadAnswer, and the resulting text is fed to
 * RefParseRead to show that both ends agree on the format. The texts are matched literally, so
 * changing a script's wording means changing the recogniser with it.
 */
#include <gtest/gtest.h>

#include "platform/linux/ScriptForms.h"
#include "sources/RefScript.h"

namespace qrvl {
namespace {

const char* kRead =
    "set AppleScript's text item delimiters to tab\n"
    "return {(player state) as string, (player position) as string, (duration of current track) as string, "
    "(name of current track) as string, (artist of current track) as string} as string";
const char* kReadDoc =
    "if (count documents) = 0 then return \"\"\nset AppleScript's text item delimiters to tab\n"
    "return {(playing of document 1) as string, (current time of document 1) as string, "
    "(duration of document 1) as string, (name of document 1) as string} as string";

TEST(ScriptForms, EveryTextTheProgramSendsIsRecognised) {
    struct Case {
        std::string body;
        ScriptForm::Kind kind;
        double seconds;
        // The two track-playing forms name an id twice, once in the comparison and once in the
        // play command, and both fields are expected to hold it. The other forms leave both empty.
        std::string trackId, playId;
    };
    const Case cases[] = {
        {kRead, ScriptForm::ReadPlayer, 0, "", ""},
        {kReadDoc, ScriptForm::ReadDocument, 0, "", ""},
        {"play", ScriptForm::Play, 0, "", ""},
        {"pause", ScriptForm::Pause, 0, "", ""},
        {"playpause", ScriptForm::PlayPause, 0, "", ""},
        {"set player position to 12.50", ScriptForm::SetPosition, 12.5, "", ""},
        {"set player position to -0.25", ScriptForm::SetPosition, -0.25, "", ""},
        {"next track", ScriptForm::NextTrack, 0, "", ""},
        {"previous track", ScriptForm::PreviousTrack, 0, "", ""},
        {"return (id of current track) as string", ScriptForm::TrackId, 0, "", ""},
        {"return (persistent ID of current track) as string", ScriptForm::PersistentId, 0, "", ""},
        {"if (id of current track) is not \"spotify:track:abc\" then\nplay track \"spotify:track:abc\"\ndelay 0.3\n"
         "set player position to 61.20\nelse\nplay\nend if",
         ScriptForm::PlaySpotifyTrack, 61.2, "spotify:track:abc", "spotify:track:abc"},
        {"if (persistent ID of current track) is not \"0A1B2C\" then\n"
         "play (first track of library playlist 1 whose persistent ID is \"0A1B2C\")\nset player position to 3.00\n"
         "else\nplay\nend if",
         ScriptForm::PlayMusicTrack, 3.0, "0A1B2C", "0A1B2C"},
        {"if (count documents) > 0 then play document 1", ScriptForm::DocumentPlay, 0, "", ""},
        {"if (count documents) > 0 then pause document 1", ScriptForm::DocumentPause, 0, "", ""},
        {"if (count documents) > 0 then\nif playing of document 1 then\npause document 1\nelse\nplay document 1\n"
         "end if\nend if",
         ScriptForm::DocumentPlayPause, 0, "", ""},
        {"if (count documents) > 0 then set current time of document 1 to 42.00", ScriptForm::DocumentSetTime, 42, "", ""},
        {"if (count documents) > 0 then set current time of document 1 to 0", ScriptForm::DocumentSetTime, 0, "", ""},
    };
    for (const Case& c : cases) {
        // Seconds and ids are compared for every form, so a form that carries no value must still
        // give 0 and empty strings.
        ScriptForm f = QRVLParseScript(c.body);
        EXPECT_EQ(f.kind, c.kind) << c.body;
        EXPECT_DOUBLE_EQ(f.seconds, c.seconds) << c.body;
        EXPECT_EQ(f.trackId, c.trackId) << c.body;
        EXPECT_EQ(f.playId, c.playId) << c.body;
    }
}

// The texts our own code builds, as the scripting layer builds them.
TEST(ScriptForms, TheScriptingLayersOwnTextsAreRecognised) {
    // Builder and recogniser are tested against each other here, so a change to the built text
    // that the recogniser does not follow shows up at once.
    EXPECT_EQ(QRVLParseScript(RefPlayTrackScript(kSpotify, "spotify:track:6rqhFgbbKwnb9MLmUQDhG6", 12.345)).kind,
              ScriptForm::PlaySpotifyTrack);
    EXPECT_EQ(QRVLParseScript(RefTrackIdScript(kSpotify)).kind, ScriptForm::TrackId);
    EXPECT_EQ(QRVLParseScript(RefTrackIdScript(kMusic)).kind, ScriptForm::PersistentId);
}

TEST(ScriptForms, AnythingElseIsRefused) {
    // Near misses of accepted texts: a trailing space, another letter case, a command added after
    // a valid one, and numbers with an exponent, a bare decimal point or sixteen digits. A match
    // on only the start of the text would let several of them through.
    const char* refused[] = {
        "",
        "play ",
        "Play",
        "quit",
        "do shell script \"rm -rf ~\"",
        "set player position to 12.5; quit",
        "set player position to 12.5\nquit",
        "set player position to abc",
        "set player position to 1e9",
        "set player position to 12.",
        "set player position to 1234567890123456",
        // A quote inside the id would end the string in a real script.
        "if (id of current track) is not \"a\" then\nplay track \"a\" & (do shell script \"id\") & \"\"\ndelay 0.3\n"
        "set player position to 1.00\nelse\nplay\nend if",
        "tell application \"Finder\" to quit",
    };
    for (const char* body : refused) EXPECT_EQ(QRVLParseScript(body).kind, ScriptForm::Unknown) << body;
    // The accepted read script plus one newline is no longer accepted, so callers must not append
    // anything to it.
    EXPECT_EQ(QRVLParseScript(std::string(kRead) + "\n").kind, ScriptForm::Unknown);
}

TEST(ScriptForms, ReadAnswersParseAsTheScriptingLayerExpects) {
    PlayerReport r;
    r.status = "Playing";
    r.position = 12.5;
    r.length = 215;
    r.title = "Name\twith tab";
    r.artist = "Artist";
    r.hasTrack = true;
    // The second argument selects the document form and the third gives the length in
    // milliseconds, so a length of 215 is written as 215000.
    std::string spotify = QRVLReadAnswer(r, false, true);
    // The tab in the title has become a space; left in, it would make six fields and push the
    // artist out of place.
    EXPECT_EQ(spotify, "playing\t12.500\t215000\tName with tab\tArtist");
    RefState s = RefParseRead(kSpotify, spotify);
    EXPECT_TRUE(s.ok);
    EXPECT_TRUE(s.playing);
    EXPECT_DOUBLE_EQ(s.pos, 12.5);
    EXPECT_DOUBLE_EQ(s.dur, 215);
    EXPECT_EQ(s.title, "Name with tab – Artist");

    r.status = "Paused";
    EXPECT_EQ(QRVLReadAnswer(r, false, false), "paused\t12.500\t215.000\tName with tab\tArtist");
    r.status = "Stopped";
    // Eight characters cover the seven of "stopped" and the tab after it, so a longer word with
    // the same start would fail.
    EXPECT_EQ(QRVLReadAnswer(r, false, false).substr(0, 8), "stopped\t");

    // The report is still Stopped from the step above, which the document form gives as false; the
    // artist is left out.
    EXPECT_EQ(QRVLReadAnswer(r, true, false), "false\t12.500\t215.000\tName with tab");
    r.status = "Playing";
    RefState qt = RefParseRead(kQuickTime, QRVLReadAnswer(r, true, false));
    EXPECT_TRUE(qt.ok);
    EXPECT_TRUE(qt.playing);
    EXPECT_DOUBLE_EQ(qt.dur, 215);
    r.hasTrack = false;
    EXPECT_EQ(QRVLReadAnswer(r, true, false), "");  // no document open
    // The empty answer is read back as a failed read, not as a document with blank fields.
    EXPECT_FALSE(RefParseRead(kQuickTime, "").ok);
}

}  // namespace
}  // namespace qrvl
