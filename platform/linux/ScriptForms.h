#pragma once

// The player scripts the program sends, recognised as what they mean. The
// switching and polling code builds exactly these texts; on Linux the bridge
// carries each out over MPRIS. Values inside a text (a position, a track id)
// are read as data and checked; a text that is not one of these forms is
// refused, whatever it contains. No GLib here.

#include <string>

namespace qrvl {

struct ScriptForm {
    enum Kind {
        Unknown,
        ReadPlayer,      // Spotify and Music: state, position, duration, name, artist
        ReadDocument,    // QuickTime Player: playing, current time, duration, name
        Play,
        Pause,
        PlayPause,
        SetPosition,     // "set player position to %.2f"
        NextTrack,
        PreviousTrack,
        TrackId,         // Spotify's "id of current track"
        PersistentId,    // Music's "persistent ID of current track"
        PlaySpotifyTrack,
        PlayMusicTrack,
        DocumentPlay,
        DocumentPause,
        DocumentPlayPause,
        DocumentSetTime,  // "... set current time of document 1 to %.2f"
    };
    Kind kind = Unknown;
    std::string trackId;  // play-this-track: the id the script compares with
    std::string playId;   // play-this-track: the id it plays when they differ
    double seconds = 0;   // positions
};

ScriptForm QRVLParseScript(const std::string& body);

// What a player reports, as the read scripts need it.
struct PlayerReport {
    std::string status;   // MPRIS PlaybackStatus: "Playing", "Paused", "Stopped"
    double position = 0;  // seconds
    double length = 0;    // seconds, 0 when unknown
    std::string title, artist;
    bool hasTrack = false;  // a current track (or document) exists
};

// The read script's answer: "playing\t12.500\t215000\tName\tArtist" for the
// players (duration in milliseconds for Spotify, as Spotify answers), and
// "true\t12.500\t200.000\tName" for the document form.
std::string QRVLReadAnswer(const PlayerReport& report, bool document, bool spotify);

// "%.3f" in the "C" locale whatever the process's locale is.
std::string QRVLFormatSeconds(double seconds);

}  // namespace qrvl
