#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/WorkQueue.h"

namespace qrvl {

// The three players that are driven by script; every other application is
// read and commanded through its now-playing information.
inline constexpr const char* kSpotify = "com.spotify.client";
inline constexpr const char* kMusic = "com.apple.Music";
inline constexpr const char* kQuickTime = "com.apple.QuickTimePlayerX";

bool RefIsScripted(const std::string& bundle);

// "qrvl.script": every player script and state read, one at a time, so
// requests reach the players in the order they were made.
WorkQueue& ScriptQ();
// "qrvl.nowplaying": the media commands of now-playing applications, each of
// which blocks until its helper process is done.
WorkQueue& NowPlayingQ();

// Runs one script on the application. Nothing on failure; a refusal to be
// controlled puts the bundle into the denied set, any success takes it out.
// Script queue only.
std::optional<std::string> Tell(const std::string& bundle, const std::string& body);

// The applications that refused to be controlled, as a copy taken under the
// set's lock.
std::set<std::string> RefDenied();
bool RefIsDenied(const std::string& bundle);

struct RefState {
    bool ok = false;
    double pos = -1;   // seconds
    double dur = 0;    // seconds; 0 unknown
    bool playing = false;
    std::string title;
};

// The queues' key for a request of which only the latest counts
// (WorkQueue::asyncLatest): a seek on the script queue, a media command.
inline std::string RefLatestKey(const char* kind, const std::string& bundle) { return std::string(kind) + " " + bundle; }

// State of a player. Script queue only: these block while the player answers.
RefState RefRead(const std::string& bundle);
void RefSetPlaying(const std::string& bundle, bool play);
void RefSeek(const std::string& bundle, double seconds);
void RefSkip(const std::string& bundle, bool next);
// Back to a loop start; a now-playing application is also told to play,
// since some players pause when their position is set.
void RefLoopJump(const std::string& bundle, double start);

// The script that brings a slot's own track back at its position when two
// slots share Spotify or Music; empty for any other player, and for an
// identifier that could not stand inside the script's quotes.
std::string RefPlayTrackScript(const std::string& bundle, const std::string& trackId, double lastPos);
// The script that reads the current track's identifier; empty where none exists.
std::string RefTrackIdScript(const std::string& bundle);

// The read script's answer, parsed (exposed for tests and the bridge's own checks).
RefState RefParseRead(const std::string& bundle, const std::string& answer);

}  // namespace qrvl
