// The state publisher: every 40 ms it carries out the view's requests, fills
// the UI state record, runs the window's commands and ticks the tools. The
// actions that want their effect seen at once call it too; such a nested
// run does the whole sequence, and finds the requests already taken.

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/AppDelegate.h"
#include "app/Timing.h"
#include "link/InboundLine.h"
#include "platform/Clock.h"
#include "platform/NowPlaying.h"
#include "platform/Services.h"
#include "sources/RefApps.h"
#include "sources/RefScript.h"

namespace qrvl {
namespace {

// The side-A tracker reads its player on every 6th run (about 0.24 s), the
// mute plan is checked on every 12th (about 0.48 s).
constexpr int kTrackEvery = 6;
constexpr int kMuteEvery = 12;
// Level matching follows the measurements once a second.
constexpr int kMatchEvery = 25;
// Titles are shown this many characters long at most.
constexpr std::size_t kTitleChars = 60;

double linear(double db) { return std::pow(10.0, db / 20.0); }

// Tabs and line breaks become spaces; a title the player did not give us as
// UTF-8 is not shown; long titles keep their first characters.
std::string displayTitle(std::string s) {
    if (!RefIsUtf8(s.data(), s.size())) return {};
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (chars++ == kTitleChars) {
            s.resize(i);
            break;
        }
    }
    return s;
}

std::string withoutExtension(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

bool AppDelegate::appGone(const Slot& s) const {
    return !s.isFile() && s.kind != Slot::kNone && !Running(s.bundle());
}

void AppDelegate::refresh() {
    RefClient& ui = *_ui;
    double t = now();

    // 1-3: the view's requests, each taken before its action runs.
    int seq = ui.pressSeq.load();
    if (seq != _uiSeq) {
        _uiSeq = seq;
        pressButton(ui.pressSide.load());
    }
    int seekSide = ui.takeSeekSide();
    if (seekSide == 1 || seekSide == 2) seekSlot(seekSide - 1, ui.seekTo.load());
    int k = ui.takeLoopReq();
    if (k >= 0 && k <= 2) setLoopSlot(k, ui.loopOn[k].load(), ui.loopA[k].load(), ui.loopB[k].load());

    // 4: loops, unless the user is dragging one.
    if (!ui.loopEditing.load()) {
        for (int i = 0; i < 2; ++i) {
            ui.loopOn[i].store(_slots[i].loopOn);
            ui.loopA[i].store(_slots[i].loopA);
            ui.loopB[i].store(_slots[i].loopB);
        }
        ui.loopOn[2].store(_a.loopOn);
        ui.loopA[2].store(_a.loopA);
        ui.loopB[2].store(_a.loopB);
    }

    // 5-7
    bool alive = t - _lastPlugin < kPluginAlive;
    ui.linkUp.store(alive ? 1 : 0);
    quietTick(alive);
    int toggle = ui.takeToggleReq();
    if (toggle >= 0) togglePlay(toggle);
    pressTick();

    // 8: the reference that is not on air follows its now-playing information.
    Slot* onAir = shown();
    for (Slot& s : _slots) {
        if (s.kind == Slot::kFile || s.kind == Slot::kNone || &s == onAir) continue;
        NowPlaying* np = QRVLServices().nowPlaying;
        double pos = -1, dur = 0;
        bool playing = false;
        if (np && np->infoFor(s.bundle(), pos, dur, playing)) {
            s.lastPos = pos;
            s.dur = dur;
            s.appPlaying = playing;
            s.polledAt = t;
        }
    }

    // 9
    int tick = _aTick;
    _aTick = tick + 1 == kTrackEvery * kMuteEvery ? 0 : tick + 1;  // wrapped, same rhythm
    if (tick % kTrackEvery == 0) _a.poll();
    if ((tick + 1) % kMuteEvery == 0) applyMute();

    // 10-11: side A as a player application.
    bool appIsA = aIsApp();
    ui.noPlugin.store(!alive);
    ui.setSlotName(2, alive || _a.bundle().empty() ? std::string("Your DAW") : RefAppName(_a.bundle()));
    if (appIsA) {
        ui.aDur.store(_a.dur());
        if (!ui.hasSeekA()) {
            std::weak_ptr<AppDelegate*> weak = self_;
            ui.setSeekA([weak](double x) {
                if (auto self = weak.lock()) (*self)->_a.seek(x);
                return true;
            });
        }
    } else {
        ui.aDur.store(0);
        ui.setSeekA(nullptr);
    }

    // 12-13
    ui.lit.store(litButton());
    ui.airSide.store(_side);
    Slot* on = active();
    // Without a sound server nothing plays: the clocks stand still where it went.
    const double clock = _soundDown ? std::min(t, _soundDownAt) : t;
    // A player application that was closed shows that it is gone, not its
    // last song as if it still played; it is picked up again when it is back.
    bool gone[2];
    for (int i = 0; i < 2; ++i) gone[i] = appGone(_slots[i]);
    const bool onGone = on && gone[on - &_slots[0]];
    ui.refPos.store(on && !onGone ? on->pos(clock) : -1.0);
    ui.refLen.store(on && !onGone ? on->length() : 0.0);
    ui.refPlaying.store(on && !onGone && !_soundDown && on->isPlaying());
    for (int i = 0; i < 2; ++i) {
        ui.slotPos[i].store(gone[i] ? -1.0 : _slots[i].pos(clock));
        ui.slotLen[i].store(gone[i] ? 0.0 : _slots[i].length());
    }
    Slot& ref = on ? *on : _slots[0];
    ui.set(&RefClient::refDisplay, _blind ? std::string("?") : ref.display());

    // 14-16: levels and analysis.
    ui.refLevel.store(_soundDown || onGone ? 0.0f : refLevel());
    ui.capBlocked.store(_capBlocked);
    for (int i = 0; i < 3; ++i) ui.lufs[i].store(i > 0 && gone[i - 1] ? -200.0 : lufsOf(i));
    int r = anaRef();
    ui.anaRef.store(r);
    ui.ana[1].store(analysisOf(r));
    ui.ana[0].store(analysisOf(0));
    ui.ana[2].store(analysisOf(1));
    ui.ana[3].store(analysisOf(2));
    ui.setSlotTitle(2, _blind ? std::string() : titleOf(0));
    ui.setSlotTitle(0, _blind ? std::string() : titleOf(1));
    ui.setSlotTitle(1, _blind ? std::string() : titleOf(2));

    // 17: side A's transport.
    if (appIsA) {
        ui.aPeak.store(tapPeakOf(_a.bundle()));
        double pos = _a.now();
        ui.aPos.store(pos);
        ui.aPlaying.store(_a.playing());
        ui.aPosKnown.store(pos >= 0);
    } else {
        ui.aPos.store(_dawPos);
        ui.aPlaying.store(_dawPlay);
        ui.aPosKnown.store(alive && _dawPos >= 0);
    }

    // 18-19
    ui.mono.store(_mono);
    ui.blind.store(_blind);
    ui.mixDb.store(_mixDb);
    for (int i = 0; i < 3; ++i) ui.mixBand[i].store(_mixBand[i]);
    std::array<double, 3> bands {-200.0, -200.0, -200.0};
    double db = rawDb(&ref, bands);
    if (db > -100) {
        db += ref.gainDb;
        for (double& b : bands) b += ref.gainDb;
    }
    ui.refDb.store(db);
    for (int i = 0; i < 3; ++i) ui.refBand[i].store(bands[i]);

    // 20: capture gains; side A's levels come from its tap while it is an
    // application (published by the next run).
    for (int i = 0; i < 2; ++i) {
        const Slot& s = _slots[i];
        const Slot& other = _slots[1 - i];
        if (s.kind == Slot::kFile) continue;
        if (&s == on || other.bundle() != s.bundle()) setTapGain(s.bundle(), static_cast<float>(linear(s.gainDb)));
    }
    if (appIsA) {
        setTapGain(_a.bundle(), static_cast<float>(_matchOn ? linear(_aGainDb) : 1.0));
        double full = -200;
        std::array<double, 3> b {-200.0, -200.0, -200.0};
        if (!tapLevels(_a.bundle(), full, b)) {
            full = -200;
            b = {-200.0, -200.0, -200.0};
        }
        _mixDb = full;
        _mixBand = b;
    } else if (!alive) {
        _mixDb = -200;
        _mixBand = {-200.0, -200.0, -200.0};
    }

    // 21-22
    ui.publishedAt.store(p_.clock.steady());
    for (int i = 0; i < 2; ++i) {
        const Slot& s = _slots[i];
        ui.setSlotName(i, s.name());
    }

    // 23-24
    holdLufs();
    // An ABX session keeps the gains it started with: a gain that followed
    // the side on air would move with it.
    if (_matchOn && !_abx.running()) {
        _matchTick = _matchTick + 1 == kMatchEvery * 1000000 ? 0 : _matchTick + 1;  // wrapped, same rhythm
        if (_matchTick % kMatchEvery == 0) applyMatch();
    }
    matchSummary();

    // 25: the window's commands; each runs its own nested refresh.
    for (std::string& text : ui.takeCommands()) {
        if (!RefIsUtf8(text.data(), text.size())) text.clear();
        handleCmd(text, kWindow);
    }

    // 26-27
    ui.syncLead.store(_syncLead);
    ui.matchOn.store(_matchOn);
    ui.autoOn.store(_autoOn);
    ui.chan.store(_chan);
    ui.band.store(_band);
    {
        std::lock_guard<std::mutex> g(ui.lock);
        ui.matchText = _matchText;
        ui.flashText = now() < _flashUntil ? _flashText : std::string();
    }
    if (_abx.running()) abxHide(ui);
    else ui.abxOn.store(false);
    autoTick();
    syncPollTimer();
}

std::string AppDelegate::titleOf(int side) {
    NowPlaying* np = QRVLServices().nowPlaying;
    std::string title;
    if (side == 0) {
        if (aIsApp() && np) title = np->titleFor(_a.bundle());
    } else if (Slot* s = slotOfSide(side)) {
        if (s->kind == Slot::kFile) {
            title = withoutExtension(s->filePath);
        } else if (s->kind != Slot::kNone) {
            if (appGone(*s)) return RefAppName(s->bundle()) + kRefNotOpen;
            if (np) title = np->titleFor(s->bundle());
            if (title.empty()) title = s->songTitle;
        }
    }
    return displayTitle(std::move(title));
}

}  // namespace qrvl
