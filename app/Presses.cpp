// Play/pause presses. For a file the press flips its playing flag. For a
// player application the program cannot ask whether it plays, and users
// press several times in a row, so presses within 0.35 s are merged, the
// direction comes from what the capture hears at the first one, one request
// is sent, and 6 s later the result is checked and repeated once.

#include <cstdio>

#include "app/AppDelegate.h"
#include "platform/Log.h"
#include "platform/NowPlaying.h"
#include "platform/Services.h"
#include "sources/FileSource.h"
#include "sources/RefApps.h"
#include "sources/RefScript.h"

namespace qrvl {

namespace {
// Presses closer together than this are one press.
constexpr double kMergeWindow = 0.35;
// How long a player has to follow a request before it is checked.
constexpr double kCheckAfter = 6.0;

std::string format(const char* fmt, const std::string& a, int n) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, a.c_str(), n);
    return buf;
}

bool nowPlayingReportsPlaying(const std::string& bundle) {
    NowPlaying* np = QRVLServices().nowPlaying;
    double pos = 0, dur = 0;
    bool playing = false;
    return np && np->infoFor(bundle, pos, dur, playing) && playing;
}

bool hasFreshInfo(const std::string& bundle) {
    NowPlaying* np = QRVLServices().nowPlaying;
    double pos = 0, dur = 0;
    bool playing = false;
    return np && np->infoFor(bundle, pos, dur, playing);
}

void queuePlaying(const std::string& bundle, bool play) {
    ScriptQ().async([bundle, play] { RefSetPlaying(bundle, play); });
}
}  // namespace

void AppDelegate::togglePlay(int side) {
    char letter = side == 1 ? 'B' : side == 2 ? 'C' : 'A';
    char line[64];
    std::snprintf(line, sizeof line, "play/pause pressed (side %c)", letter);
    RefMuteLog(line);

    if (side == 1 || side == 2) {
        Slot* target = active() ? active() : &_slots[0];
        if (target->isFile()) {
            if (target->hasFile()) target->file->setPlaying(!target->file->playing());
            return;
        }
        // An empty slot has nothing to start, and no name to put in a message.
        if (target->kind == Slot::kNone) return;
        std::string b = target->bundle();
        if (!RefIsScripted(b) && appGone(*target)) {  // a scripted player is started by play
            std::string name = RefAppName(b);
            flash(name + " isn't open: open it, play the song, then press play here.", 8.0);
            return;
        }
        if (!RefIsScripted(b) && !hasFreshInfo(b)) {
            std::string name = RefAppName(b);
            flash(name + " has no song open: open one in " + name + " and press play there once.", 8.0);
            return;
        }
        pressApp(b);
        return;
    }
    if (side == 0 && aIsApp()) pressApp(_a.bundle());
}

void AppDelegate::pressApp(const std::string& bundle) {
    if (bundle.empty()) return;
    double t = now();
    if (_pressPending && _pressB == bundle) {
        ++_pressCount;
        _pressLast = t;
        RefMuteLog(format("%s press merged with the previous one (%d together)", bundle, _pressCount));
        return;
    }
    // A new group; a pending press for another application is dropped.
    _pressPending = true;
    _pressCount = 1;
    _pressB = bundle;
    _pressLast = t;
    _pressChecked = true;
    _pressHeard = heard(bundle);
}

void AppDelegate::pressTick() {
    double t = now();
    if (_pressPending && t - _pressLast >= kMergeWindow) {
        _pressPending = false;
        if (_pressCount % 2 == 0) {
            RefMuteLog(format("%s %d presses: no change", _pressB, _pressCount));
            _pressChecked = true;
            return;
        }
        _pressWant = !_pressHeard;
        RefMuteLog(_pressB + " " + (_pressWant ? "play" : "pause") + " (it was " + (_pressHeard ? "heard" : "silent") +
                   ")");
        if (_pressWant) expectStart(_pressB);
        else _startAskedAt = 0;
        queuePlaying(_pressB, _pressWant);
        _pressSends = t - _pressAt < kCheckAfter ? _pressSends + 1 : 1;
        _pressAt = t;
        _pressChecked = false;
    }

    if (_pressChecked || _pressB.empty() || t - _pressAt < kCheckAfter) return;
    _pressChecked = true;
    if (_pressSends >= 2) {
        RefMuteLog(_pressB + " press check skipped (several presses)");
        return;
    }
    bool sounds = heard(_pressB);
    bool reported = !RefIsScripted(_pressB) && nowPlayingReportsPlaying(_pressB);
    if (!_pressWant && sounds) {
        RefMuteLog(_pressB + " still sounds 6 s after a pause press: pause again");
        queuePlaying(_pressB, false);
    } else if (_pressWant && !sounds && !reported) {
        RefMuteLog(_pressB + " still silent 6 s after a play press: play again");
        queuePlaying(_pressB, true);
    } else {
        RefMuteLog(_pressB + " press check: " + (_pressWant ? "playing" : "paused"));
    }
}

}  // namespace qrvl
