// Match Level: every measured side plays at the loudness of the quietest
// measured one, following the held levels once a second while it is on.

#include <cmath>

#include "app/AppDelegate.h"
#include "audio/FilePlayer.h"
#include "tools/LevelMatch.h"

namespace qrvl {
namespace {

void setPlayerGain(Slot& s, double db) {
    if (s.kind != Slot::kFile) return;
    if (auto* f = dynamic_cast<FilePlayer*>(s.file.get())) f->gain.store(static_cast<float>(std::pow(10.0, db / 20.0)));
}

}  // namespace

void AppDelegate::matchLevel() {
    if (_matchOn) {
        _matchOn = false;
        for (Slot& s : _slots) {
            s.gainDb = 0;
            setPlayerGain(s, 0);
        }
        _aGainDb = 0;
        save();
        flash("Match Level off: the references play at their own level.");
        return;
    }
    int count = 0;
    for (int side = 0; side < 3; ++side) count += measured(side) ? 1 : 0;
    if (count < 2) {
        flash("Measuring: play at least two of A, B and C for about 5 seconds each first.");
        return;
    }
    _matchOn = true;
    applyMatch();
    save();
}

void AppDelegate::applyMatch() {
    HeldLevels h {_held, _heldTicks};
    bool any = false;
    for (int side = 0; side < 3; ++side) any = any || measured(side);
    if (!any) return;
    std::array<double, 3> gains = RefMatchGains(h);
    _aGainDb = gains[0];
    for (int i = 0; i < 2; ++i) {
        _slots[i].gainDb = gains[i + 1];
        setPlayerGain(_slots[i], gains[i + 1]);
    }
}

void AppDelegate::matchSummary() {
    // The levels would tell the sides of an ABX session apart.
    _matchText = _abx.running() ? "Matched · levels hidden during the ABX test"
                                : RefMatchSummary(HeldLevels {_held, _heldTicks}, _matchOn, _blind, _map);
}

}  // namespace qrvl
