// The reference poll: every 250 ms the reference the window shows is read on
// the script queue. The results keep its slot current, carry out an
// application's loop, notice a new song or track, and turn an application
// that stays silent, or plays without telling anyone what, into a message.

#include <memory>

#include "app/AppDelegate.h"
#include "audio/RefMuter.h"
#include "platform/MainLoop.h"
#include "sources/RefApps.h"
#include "sources/RefScript.h"
#include "tools/LoopRule.h"

namespace qrvl {
namespace {

// A capture whose decaying peak is above this is heard; below, or without a
// capture, the application is silent.
constexpr float kHeardPeak = 0.003f;
// An application heard this long without now-playing information is worth a word.
constexpr double kNoInfoAfter = 4.0;
constexpr double kNoInfoShown = 14.0;
// A start request not confirmed by then is checked once.
constexpr double kStartCheck = 2.5;
constexpr double kStartShown = 10.0;

}  // namespace

void AppDelegate::poll() {
    Slot* slot = shown();
    // Files are read directly, and an empty slot has nothing to read.
    if (slot->kind == Slot::kFile || slot->kind == Slot::kNone || _pollBusy) return;

    // The read gets copies: the slot may change while it runs.
    int index = slot == &_slots[0] ? 0 : 1;
    std::string bundle = slot->bundle();
    std::string trackScript = slot->isPlayerApp() ? RefTrackIdScript(bundle) : std::string();
    bool loop = RefLoopInForce(slot->loopOn, slot->loopA, slot->loopB);
    std::string song = slot->songTitle;
    double a = slot->loopA, b = slot->loopB;
    _pollBusy = true;

    std::weak_ptr<AppDelegate*> weak = self_;
    MainLoop* main = &p_.loop;
    ScriptQ().async([=] {
        RefState st = RefRead(bundle);
        std::string trackId;
        if (st.ok && !trackScript.empty())
            if (std::optional<std::string> id = Tell(bundle, trackScript)) trackId = *id;
        bool sameSong = song.empty() || st.title.empty() || song == st.title;
        // Sent from here, before the main thread sees the position.
        if (st.ok && sameSong && loop && st.playing && RefLoopDue(st.pos, a, b)) {
            RefLoopJump(bundle, a);
            st.pos = a;
        }
        main->post([weak, index, bundle, st, trackId] {
            if (auto self = weak.lock()) (*self)->pollDone(index, bundle, st, trackId);
        });
    });
}

void AppDelegate::pollDone(int index, const std::string& bundle, const RefState& st, const std::string& trackId) {
    _pollBusy = false;
    Slot& slot = _slots[static_cast<std::size_t>(index)];
    // The user switched or chose another source meanwhile: the next tick reads that.
    if (&slot != shown() || slot.kind == Slot::kFile || slot.bundle() != bundle) return;

    double t = now();
    if (st.ok) {
        slot.lastPos = st.pos;
        slot.dur = st.dur;
    }
    slot.appPlaying = st.ok && st.playing;
    slot.polledAt = t;

    bool heard = false;
    if (_muter) {
        auto it = _muter->taps.find(bundle);
        heard = it != _muter->taps.end() && it->second->peakHold.load() > kHeardPeak;
    }

    // An application that plays but publishes nothing about it can be
    // neither looped nor paused; say so once per run.
    if (!RefIsScripted(bundle)) {
        // The time counts for one application: another one starts it over.
        if (bundle != _noInfoFor) {
            _noInfoFor = bundle;
            _noInfoSince = 0;
        }
        if (st.ok || !heard) {
            _noInfoSince = 0;
        } else if (_noInfoSince == 0) {
            _noInfoSince = t;
        } else if (t - _noInfoSince > kNoInfoAfter && !_noInfoWarned.count(bundle)) {
            _noInfoWarned.insert(bundle);
            flash(RefAppName(bundle) + " gives the desktop no playing time: restart it for loop and pause.", kNoInfoShown);
        }
    }

    if (_startAskedAt > 0 && bundle == _startAskedFor) {
        if (st.ok && st.playing) {
            _startAskedAt = 0;
        } else if (t - _startAskedAt > kStartCheck) {
            _startAskedAt = 0;
            if (!heard) flash(RefAppName(bundle) + " didn't start: bring its window to the front and press play.", kStartShown);
        }
    }

    if (st.ok && !st.title.empty() && st.title != slot.songTitle) {
        // The first title ever read is no change of song.
        if (!slot.songTitle.empty() && slot.loopOn) {
            slot.loopOn = false;
            flash("New song: the loop is off.", 6.0);
        }
        slot.songTitle = st.title;
    }

    if (!trackId.empty() && trackId != slot.trackId && slot.appPlaying) {
        slot.trackId = trackId;
        slot.loopOn = false;
        save();
    }
}

}  // namespace qrvl
