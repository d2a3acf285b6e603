/*
 * Follows one player by polling it and estimates its position between reads. poll() copies what it
 * needs, reads the player on the script queue, jumps back there when a loop has run out, and posts
 * the result to the main loop, where take() stores it. now() extrapolates from the stored position
 * and its time stamp, while seek() and setPlaying() send their requests through the same script
 * queue.
 */
#include "sources/RefTrack.h"

#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "sources/RefScript.h"

namespace qrvl {

struct RefTrack::ReadResult {
    RefState state;
};

RefTrack::RefTrack(Clock& clock, MainLoop& loop)
    : clock_(clock), loop_(loop), self_(std::make_shared<RefTrack*>(this)) {}

RefTrack::~RefTrack() = default;

void RefTrack::init() {
    _bundle.clear();
    _pos = -1;
    _at = 0;
    _dur = 0;
    _playing = false;
    _song.clear();
    _busy = false;
    loopOn = false;
    loopA = loopB = 0;
}

double RefTrack::now() const {
    // With _pos 10 stamped at 100, a clock of 103 gives 13 while playing, and a _dur of 12 cuts
    // that to 12. A negative _pos means unknown and is not advanced.
    double p = _pos;
    if (p >= 0 && _playing) p += clock_.now() - _at;
    if (_dur > 0 && _dur < p) p = _dur;
    return p;
}

void RefTrack::poll() {
    if (_bundle.empty()) {
        _pos = -1;
        _dur = 0;
        _playing = false;
        return;
    }
    if (_busy) return;
    _busy = true;
    // The read gets copies: the main thread may change these meanwhile.
    std::string bundle = _bundle, song = _song;
    bool on = loopOn;
    double a = loopA, b = loopB;
    std::weak_ptr<RefTrack*> weak = self_;
    MainLoop* loop = &loop_;
    ScriptQ().async([bundle, song, on, a, b, weak, loop] {
        ReadResult r {RefRead(bundle)};
        bool sameSong = song.empty() || r.state.title.empty() || song == r.state.title;
        // Up to a second before the loop start is left alone: players land a
        // little early after a jump.
        if (r.state.ok && sameSong && r.state.playing && on && a < b && (r.state.pos >= b || r.state.pos < a - 1.0)) {
            RefLoopJump(bundle, a);
            // The result carries the jump's target, since the position read before the jump is out
            // of date.
            r.state.pos = a;
        }
        loop->post([bundle, r, weak] {
            if (auto self = weak.lock()) (*self)->take(bundle, r);
        });
    });
}

void RefTrack::take(const std::string& bundle, const ReadResult& r) {
    // Cleared before the bundle check: a result for a player since replaced is dropped, yet it
    // must still let the next poll() through.
    _busy = false;
    if (_bundle != bundle) return;
    const RefState& s = r.state;
    if (s.ok && !s.title.empty() && s.title != _song) {
        // A new song ends the loop; the first title ever read does not.
        if (!_song.empty()) loopOn = false;
        _song = s.title;
    }
    _pos = s.ok ? s.pos : -1;
    _dur = s.ok ? s.dur : 0;
    _playing = s.ok && s.playing;
    _at = clock_.now();
}

void RefTrack::seek(double seconds) {
    if (_bundle.empty()) return;
    _pos = seconds;
    // A fresh stamp keeps now() from adding the time since the last read to the new position.
    _at = clock_.now();
    std::string bundle = _bundle;
    ScriptQ().asyncLatest(RefLatestKey("seek", bundle), [bundle, seconds] { RefSeek(bundle, seconds); });
}

void RefTrack::setPlaying(bool play) {
    if (_bundle.empty()) return;
    std::string bundle = _bundle;
    ScriptQ().async([bundle, play] { RefSetPlaying(bundle, play); });
}

}  // namespace qrvl
