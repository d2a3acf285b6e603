// Putting a side on air, and what moves the sources: seeking, skipping,
// loops, sync start, the blind test and Auto A/B.

#include <algorithm>
#include <cstdio>
#include <random>

#include "app/AppDelegate.h"
#include "app/Timing.h"
#include "audio/MonitorFx.h"
#include "platform/NowPlaying.h"
#include "platform/Services.h"
#include "sources/RefApps.h"
#include "sources/RefScript.h"
#include "switching/BlindMap.h"

namespace qrvl {
namespace {

const char* letter(int side) { return side == 0 ? "A" : side == 1 ? "B" : "C"; }

// A file that stopped this close to its end starts again from the top.
constexpr double kFileEndSlack = 0.05;
// Auto A/B moves on after this long.
constexpr double kAutoPeriod = 5.0;
// The target of a sync move must leave this much of the song to play.
constexpr double kSyncTail = 3.0;
// A position this close to a loop end goes to the loop start instead.
constexpr double kSyncLoopEnd = 0.3;

bool hasNowPlayingInfo(const std::string& bundle) {
    NowPlaying* np = QRVLServices().nowPlaying;
    double pos = -1, dur = 0;
    bool playing = false;
    return np && np->infoFor(bundle, pos, dur, playing);
}

std::string noSongMessage(const std::string& bundle) {
    std::string name = RefAppName(bundle);
    return name + " has no song open: open one in " + name + " and press play there once.";
}

}  // namespace

Slot* AppDelegate::slotOfSide(int side) {
    if (side == 1) return &_slots[0];
    if (side == 2) return &_slots[1];
    return nullptr;
}

Slot* AppDelegate::active() { return slotOfSide(_side); }

Slot* AppDelegate::shown() { return _side == 2 ? &_slots[1] : &_slots[0]; }

bool AppDelegate::aIsApp() const { return !_a.bundle().empty() && now() - _lastPlugin > kPluginAlive; }

void AppDelegate::pressButton(int index) {
    if (_abx.running()) abxPress(index);
    else setSide(RefTileSide(_map, _blind, index));
}

int AppDelegate::litButton() const { return _abx.running() ? _abxTile : RefLitTile(_map, _blind, _side); }

bool AppDelegate::refusedWithoutSource(int side) {
    const Slot* s = slotOfSide(side);
    if (!s || s->kind != Slot::kNone) return false;
    // A file chosen a moment ago is still being decoded: the user did choose.
    if (s->loading())
        flash(std::string(letter(side)) + "'s file is still loading.");
    else
        flash(std::string("Choose a source for ") + letter(side) + " first (under its tile).");
    return true;
}

void AppDelegate::setSide(int side) {
    if (side == _side || side < 0 || side > 2) return;
    if (refusedWithoutSource(side)) return;
    Slot* target = slotOfSide(side);
    Slot* old = active();

    // Two sides measured by one analyzer (one application on both): it
    // starts over for the side that comes on air.
    const AnaOut* liveNew = liveAnalysisOf(side);
    if (liveNew && liveNew == liveAnalysisOf(_side)) {
        if (target && target->kind != Slot::kFile) resetLiveAnalysis(target->bundle());
        else if (side == 0 && aIsApp()) resetLiveAnalysis(_a.bundle());
    }

    _side = side;
    Slot* entered = active();
    applyMute();
    if (_syncLead >= 0 && _syncLead != side) moveSide(side, posOfSide(_syncLead));
    enterSlot(entered);
    bool appIsA = aIsApp();
    if (side == 0 && appIsA) _a.setPlaying(true);
    if (old) {
        // One application serving both sides keeps playing: entering already
        // brought back the new side's track, or side A was just told to play.
        bool shared = entered && !entered->isFile() && !old->isFile() && entered->bundle() == old->bundle();
        bool sharedWithA = side == 0 && appIsA && !old->isFile() && old->bundle() == _a.bundle();
        if (!shared && !sharedWithA) leaveSlot(old);
    }
    if (side != 0 && appIsA && !(entered && !entered->isFile() && entered->bundle() == _a.bundle())) _a.setPlaying(false);
    refresh();
}

void AppDelegate::enterSlot(Slot* slot) {
    if (!slot) return;
    if (slot->kind == Slot::kFile) {
        if (!slot->hasFile()) return;
        FileSource& f = *slot->file;
        if (f.position() >= f.duration() - kFileEndSlack) f.seek(0);
        f.setLoop(slot->loopOn, slot->loopA, slot->loopB);
        f.setPlaying(true);
        return;
    }
    std::string b = slot->bundle();
    if (!RefIsScripted(b) && !hasNowPlayingInfo(b)) {
        flash(noSongMessage(b), 8.0);
        return;
    }
    expectStart(b);
    Slot& other = slot == &_slots[0] ? _slots[1] : _slots[0];
    std::string script;
    if (!slot->trackId.empty() && slot->isPlayerApp() && !other.isFile() && other.bundle() == b)
        script = RefPlayTrackScript(b, slot->trackId, slot->lastPos);
    if (!script.empty()) ScriptQ().async([b, script] { Tell(b, script); });
    else ScriptQ().async([b] { RefSetPlaying(b, true); });
}

void AppDelegate::leaveSlot(Slot* slot) {
    if (!slot) return;
    if (slot->kind == Slot::kFile) {
        if (slot->hasFile()) slot->file->setPlaying(false);
        return;
    }
    std::string b = slot->bundle();
    if (b == _startAskedFor) _startAskedAt = 0;
    ScriptQ().async([b] { RefSetPlaying(b, false); });
}

void AppDelegate::expectStart(const std::string& bundle) {
    // The scripted players' starts are not checked.
    if (bundle.empty() || RefIsScripted(bundle)) return;
    _startAskedFor = bundle;
    _startAskedAt = now();
}

void AppDelegate::seekSlot(int index, double x) {
    if (index < 0 || index > 1) return;
    Slot& slot = _slots[static_cast<std::size_t>(index)];
    if (slot.kind == Slot::kFile) {
        if (slot.hasFile()) slot.file->seek(x);
        return;
    }
    if (slot.kind == Slot::kNone) return;
    slot.lastPos = x;
    // The application plays the other side's song right now: only this
    // side's remembered position changes, entering it brings it back.
    Slot* on = active();
    Slot& other = _slots[static_cast<std::size_t>(1 - index)];
    if (on == &other && !other.isFile() && other.bundle() == slot.bundle()) return;
    slot.polledAt = now();
    std::string b = slot.bundle();
    ScriptQ().asyncLatest(RefLatestKey("seek", b), [b, x] { RefSeek(b, x); });
}

void AppDelegate::skip(int side, bool next) {
    if (side != 0) {
        Slot* slot = shown();
        if (slot->kind == Slot::kFile) {
            if (slot->hasFile() && !next) slot->file->seek(0);
            return;
        }
        if (slot->kind == Slot::kNone) return;
        std::string b = slot->bundle();
        ScriptQ().async([b, next] { RefSkip(b, next); });
        return;
    }
    if (!aIsApp()) return;
    std::string b = _a.bundle();
    ScriptQ().async([b, next] { RefSkip(b, next); });
}

void AppDelegate::setLoopSlot(int index, bool on, double from, double to) {
    // Sync start and loops exclude each other: the bounds are kept, the loop stays off.
    if (_syncLead >= 0) on = false;
    if (index == 0 || index == 1) {
        Slot& slot = _slots[static_cast<std::size_t>(index)];
        slot.loopOn = on;
        slot.loopA = from;
        slot.loopB = to;
        if (slot.isFile() && slot.file) slot.file->setLoop(on, from, to);
        if (on && slot.pos(now()) > to) seekSlot(index, from);
    } else if (index == 2) {
        _a.loopOn = on;
        _a.loopA = from;
        _a.loopB = to;
        if (on && _a.now() > to) _a.seek(from);
    }
}

double AppDelegate::posOfSide(int side) {
    if (Slot* s = slotOfSide(side)) return s->pos(now());
    if (side != 0) return -1;
    if (pluginAlive()) return _dawPos;
    if (aIsApp()) return _a.now();
    return -1;
}

double AppDelegate::syncTarget(double x, double len, bool on, double a, double b) {
    if (on && a < b) return a <= x && x < b - kSyncLoopEnd ? x : a;
    return len > 0 && x > len - kSyncTail ? -1 : x;
}

void AppDelegate::moveSide(int side, double x) {
    if (x < 0) return;
    if (Slot* s = slotOfSide(side)) {
        double len = s->length();
        if (len <= 0) return;
        double target = syncTarget(x, len, s->loopOn, s->loopA, s->loopB);
        if (target >= 0) seekSlot(side - 1, target);
        return;
    }
    if (side != 0 || pluginAlive() || !aIsApp() || _a.dur() <= 0) return;
    double target = syncTarget(x, _a.dur(), _a.loopOn, _a.loopA, _a.loopB);
    if (target >= 0) _a.seek(target);
}

void AppDelegate::syncPicked(int leader) {
    _syncLead = leader;
    if (leader >= 0 && leader <= 2) {
        for (Slot& s : _slots) {
            s.loopOn = false;
            if (s.isFile() && s.file) s.file->setLoop(false, s.file->loopA(), s.file->loopB());
        }
        _a.loopOn = false;
        double x = posOfSide(leader);
        // A plugin may send "nan" as its position: that is as unknown as -1.
        if (!(x >= 0)) {
            flash(std::string(letter(leader)) + " leads. Play it once, so Quorvel knows where it is.");
        } else {
            static const int others[3][2] = {{1, 2}, {0, 2}, {0, 1}};
            for (int side : others[leader]) moveSide(side, x);
            if (leader != 0 && pluginAlive()) {
                flash(std::string(letter(leader)) + " leads: " + letter(leader == 1 ? 2 : 1) +
                      " starts where it is. Your DAW stays where you put it.");
            } else {
                // A plugin may report any position; keep the conversion defined.
                long whole = static_cast<long>(std::min(x, 1.0e15));
                char at[64];
                std::snprintf(at, sizeof at, "%ld:%02ld", whole / 60, whole % 60);
                flash(std::string(letter(leader)) + " leads: the others start where it is (" + at + " now).");
            }
        }
    }
    refresh();
}

void AppDelegate::setChan(int chan, int band) {
    _chan = chan;
    _band = band;
    _mono = chan == 1;
    MonitorFx::select(chan, band);
    refresh();
}

void AppDelegate::toggleMono() { setChan(_chan != 1 ? 1 : 0, _band); }

void AppDelegate::toggleBlind() {
    if (!_blind) {
        std::random_device rd;
        _map = RefShuffle(static_cast<std::uint32_t>(rd()));
        _blind = true;
    } else {
        std::string text = RefRevealText(_map);
        _blind = false;
        _map = {0, 1, 2};
        flash("Revealed:  " + text, 15.0);
    }
    refresh();
}

void AppDelegate::toggleAuto() {
    _autoOn = !_autoOn;
    _autoAt = now();
    refresh();
}

void AppDelegate::autoTick() {
    double t = now();
    if (!_autoOn || t - _autoAt < kAutoPeriod) return;
    _autoAt = t;
    const Slot& c = _slots[1];
    bool withC = c.kind == Slot::kFile ? c.hasFile() : c.length() > 0;
    pressButton((litButton() + 1) % (withC ? 3 : 2));
}

}  // namespace qrvl
