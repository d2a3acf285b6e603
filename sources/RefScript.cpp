/*
 * Reads and controls playback in other applications by two routes. Spotify, Music and QuickTime
 * are driven by scripts through Tell, which waits for the bridge's result on the calling thread;
 * RefParseRead turns a read's answer into a RefState. Every other application goes through the
 * NowPlaying service: reads ask it directly, commands are queued on NowPlayingQ. Tell also
 * maintains the shared set of applications that denied scripting, which RefDenied and RefIsDenied
 * report.
 */
#include "sources/RefScript.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/NowPlaying.h"
#include "platform/ScriptBridge.h"
#include "platform/Services.h"
#include "sources/RefApps.h"

namespace qrvl {
namespace {

// The tab delimiter makes the list coerce to one line of five fields. RefParseRead depends on
// their order: state, position, duration, title, artist.
const char* const kReadScript =
    "set AppleScript's text item delimiters to tab\n"
    "return {(player state) as string, (player position) as string, (duration of current track) as string, "
    "(name of current track) as string, (artist of current track) as string} as string";
// Same order as above but without an artist. With no document open the answer is empty, which
// RefParseRead reports as not ok.
const char* const kQuickTimeReadScript =
    "if (count documents) = 0 then return \"\"\n"
    "set AppleScript's text item delimiters to tab\n"
    "return {(playing of document 1) as string, (current time of document 1) as string, "
    "(duration of document 1) as string, (name of document 1) as string} as string";

// The set may be touched from several threads, so each access in Tell, RefDenied and RefIsDenied
// holds the lock.
struct Denied {
    std::mutex lock;
    std::set<std::string> set;
};
Denied& denied() {
    static Denied d;
    return d;
}

bool isSpotifyOrMusic(const std::string& b) { return b == kSpotify || b == kMusic; }

// Players answer with the decimal comma of the user's language.
double number(std::string field) {
    // The field is taken by value so it can be edited here: "12,5" becomes "12.5". Text without a
    // leading number gives 0.
    for (char& c : field)
        if (c == ',') c = '.';
    return std::strtod(field.c_str(), nullptr);
}

// Keeps empty fields, so positions stay fixed: "a\t\tb" gives three fields, and an empty string
// gives one empty field rather than none.
std::vector<std::string> splitTabs(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = s.find('\t', start);
        out.push_back(s.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

// The format must hold exactly one conversion, for a double. The largest double takes 313
// characters with %.2f, so 400 bytes still hold the longest script text used here; longer output
// would be cut.
std::string printf2(const char* format, double v) {
    char buf[400];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Queued, not run: the media command waits for its helper process, so a
// flood of them (a peer sending thousands of seeks) would start one process
// after another for minutes. Only the latest of each kind per application
// waits: the newest seek, the last of play and pause.
void mediaCommand(const char* word, double arg, const std::string& bundle) {
    // The word is copied because the job runs after this call returns. Play and pause share one
    // kind, so a waiting pause gives way to a newer play; seek, next and prev each have their own.
    std::string w = word;
    std::string kind = w == "play" || w == "pause" ? "play/pause" : w;
    NowPlayingQ().asyncLatest(RefLatestKey(kind.c_str(), bundle), [w, arg, bundle] {
        if (NowPlaying* np = QRVLServices().nowPlaying) np->command(w, arg, bundle);
    });
}

}  // namespace

bool RefIsScripted(const std::string& b) { return b == kSpotify || b == kMusic || b == kQuickTime; }

WorkQueue& ScriptQ() {
    static WorkQueue q("qrvl.script");
    return q;
}

// Separate from ScriptQ, so that a media command blocking on its helper does not hold up script
// work.
WorkQueue& NowPlayingQ() {
    static WorkQueue q("qrvl.nowplaying");
    return q;
}

std::optional<std::string> Tell(const std::string& bundle, const std::string& body) {
    ScriptBridge* bridge = QRVLServices().scripts;
    ScriptBridge::Result r;
    // Runs before the lock is taken, so a slow script does not block threads that ask RefIsDenied.
    if (bridge) r = bridge->run(bundle, body);
    Denied& d = denied();
    std::lock_guard<std::mutex> g(d.lock);
    if (!r.ok) {
        // Only a denial is recorded; other failures leave the set as it was. A later success
        // removes the application again, so a permission granted in the meantime clears the mark.
        if (r.error == ScriptBridge::kDenied) d.set.insert(bundle);
        return std::nullopt;
    }
    d.set.erase(bundle);
    return r.text;
}

std::set<std::string> RefDenied() {
    Denied& d = denied();
    std::lock_guard<std::mutex> g(d.lock);
    // Returns a copy, so the caller can walk it without the lock.
    return d.set;
}

bool RefIsDenied(const std::string& bundle) {
    Denied& d = denied();
    std::lock_guard<std::mutex> g(d.lock);
    return d.set.count(bundle) > 0;
}

// For Spotify, "playing", "12,5", "200000", "Song", "Artist" joined by tabs gives position 12.5,
// duration 200 and title "Song – Artist". Fewer than four fields leave ok at its initial value.
RefState RefParseRead(const std::string& bundle, const std::string& answer) {
    RefState s;
    std::vector<std::string> f = splitTabs(answer);
    if (f.size() < 4) return s;
    // The players' script answers with a state word, QuickTime's with a boolean as text.
    s.playing = f[0] == "playing" || f[0] == "true";
    s.pos = number(f[1]);
    s.dur = number(f[2]);
    // Spotify alone reports the track length in milliseconds.
    if (bundle == kSpotify) s.dur /= 1000.0;
    s.title = f.size() >= 5 ? f[3] + " – " + f[4] : f[3];
    s.ok = true;
    return s;
}

RefState RefRead(const std::string& bundle) {
    RefState s;
    // Checked before any script is sent, so that merely reading does not address a player that is
    // not running.
    if (!Running(bundle)) return s;
    if (RefIsScripted(bundle)) {
        std::optional<std::string> answer = Tell(bundle, bundle == kQuickTime ? kQuickTimeReadScript : kReadScript);
        // A failed Tell becomes an empty answer, which splits into one field and so takes the
        // early return in RefParseRead.
        return RefParseRead(bundle, answer.value_or(std::string()));
    }
    NowPlaying* np = QRVLServices().nowPlaying;
    if (!np) return s;
    // The title is set even when infoFor fails: RefNowPlaying applies its age limit to position
    // and duration but not to titles.
    s.title = np->titleFor(bundle);
    double pos = -1, dur = 0;
    bool playing = false;
    s.ok = np->infoFor(bundle, pos, dur, playing);
    if (s.ok) {
        s.pos = pos;
        s.dur = dur;
        s.playing = playing;
    }
    return s;
}

void RefSetPlaying(const std::string& bundle, bool play) {
    if (bundle.empty()) return;
    if (isSpotifyOrMusic(bundle)) {
        // A play request may start a player that is not running yet.
        if (play) Tell(bundle, "play");
        else if (Running(bundle)) Tell(bundle, "pause");
    } else if (bundle == kQuickTime) {
        // Unlike Spotify and Music, QuickTime is not sent a play request unless it runs, and the
        // script does nothing without an open document.
        if (Running(bundle))
            Tell(bundle, play ? "if (count documents) > 0 then play document 1"
                              : "if (count documents) > 0 then pause document 1");
    } else if (Running(bundle)) {
        mediaCommand(play ? "play" : "pause", 0, bundle);
    }
}

// Scripted players get the position at once, written with two decimals. For others the seek waits
// in the queue and a newer one for the same application may replace it.
void RefSeek(const std::string& bundle, double seconds) {
    if (bundle.empty()) return;
    if (isSpotifyOrMusic(bundle)) {
        if (Running(bundle)) Tell(bundle, printf2("set player position to %.2f", seconds));
    } else if (bundle == kQuickTime) {
        if (Running(bundle))
            Tell(bundle, printf2("if (count documents) > 0 then set current time of document 1 to %.2f", seconds));
    } else {
        mediaCommand("seek", seconds, bundle);
    }
}

void RefSkip(const std::string& bundle, bool next) {
    if (bundle.empty()) return;
    if (isSpotifyOrMusic(bundle)) {
        if (Running(bundle)) Tell(bundle, next ? "next track" : "previous track");
    } else if (bundle == kQuickTime) {
        // Works on the document instead of a track list: previous returns to its start, next does
        // nothing.
        if (!next && Running(bundle)) Tell(bundle, "if (count documents) > 0 then set current time of document 1 to 0");
    } else {
        mediaCommand(next ? "next" : "prev", 0, bundle);
    }
}

void RefLoopJump(const std::string& bundle, double start) {
    RefSeek(bundle, start);
    // The play request has a different kind from the seek, so neither replaces the other in the
    // queue. Scripted players are only moved, and keep their playing state as far as this call
    // goes.
    if (!RefIsScripted(bundle)) RefSetPlaying(bundle, true);
}

// Builds the text only; the caller has to run it. If the wanted track is already current, the
// script just resumes it and ignores lastPos; otherwise it starts the track and then moves to
// lastPos. A refused identifier or another application gives an empty string.
std::string RefPlayTrackScript(const std::string& bundle, const std::string& trackId, double lastPos) {
    // The identifier comes from the player and goes into the script text as a
    // quoted literal; one that could end the literal or the line is not used
    // (real Spotify and Music identifiers never contain such characters).
    for (unsigned char c : trackId)
        if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) return {};
    char pos[400];
    std::snprintf(pos, sizeof pos, "%.2f", lastPos);
    if (bundle == kSpotify)
        return "if (id of current track) is not \"" + trackId + "\" then\nplay track \"" + trackId +
               "\"\ndelay 0.3\nset player position to " + pos + "\nelse\nplay\nend if";
    if (bundle == kMusic)
        return "if (persistent ID of current track) is not \"" + trackId +
               "\" then\nplay (first track of library playlist 1 whose persistent ID is \"" + trackId +
               "\")\nset player position to " + pos + "\nelse\nplay\nend if";
    return {};
}

// Must read the same property that RefPlayTrackScript compares, since its answer is what that
// function expects as trackId. Applications other than these two give an empty string.
std::string RefTrackIdScript(const std::string& bundle) {
    if (bundle == kSpotify) return "return (id of current track) as string";
    if (bundle == kMusic) return "return (persistent ID of current track) as string";
    return {};
}

}  // namespace qrvl
