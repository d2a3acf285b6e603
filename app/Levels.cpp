// Level reading: the loudness of each side held per song, the on-air
// reference's level and bands, and the analysis of each side for the
// analyzer panel and the link.

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/AppDelegate.h"
#include "app/Timing.h"
#include "audio/FilePlayer.h"
#include "audio/RefMuter.h"
#include "link/AnaCopy.h"
#include "link/StateLines.h"
#include "measure/AnaOut.h"
#include "tools/LevelMatch.h"

namespace qrvl {
namespace {

FilePlayer* playerOf(const Slot& s) {
    if (s.kind != Slot::kFile) return nullptr;
    return dynamic_cast<FilePlayer*>(s.file.get());
}

RefMuter::Tap* tapOf(RefMuter* muter, const std::string& bundle) {
    if (!muter || bundle.empty()) return nullptr;
    auto it = muter->taps.find(bundle);
    return it == muter->taps.end() ? nullptr : it->second.get();
}


}  // namespace

double AppDelegate::rawLufs(int side) {
    if (side == 0) {
        if (pluginAlive()) return _pluginLufs;
        if (!aIsApp()) return -200;
        RefMuter::Tap* tap = tapOf(_muter.get(), _a.bundle());
        return tap ? tap->km.lufs.load() : -200;
    }
    Slot* s = slotOfSide(side);
    if (!s) return -200;
    if (s->kind == Slot::kFile) {
        FilePlayer* f = playerOf(*s);
        return f && f->playing() ? f->km.lufs.load() : -200;
    }
    RefMuter::Tap* tap = tapOf(_muter.get(), s->bundle());
    return tap ? tap->km.lufs.load() : -200;
}

void AppDelegate::holdLufs() {
    RefHoldStep(_held[0], _heldTicks[0], rawLufs(0));
    // A reference application that also serves another side is measured
    // only while this side is on air: otherwise its meter hears that side.
    for (int side = 1; side <= 2; ++side) {
        const Slot& s = _slots[side - 1];
        const Slot& other = _slots[2 - side];
        std::string b = s.bundle();
        if (_side == side || s.kind == Slot::kFile || (b != other.bundle() && b != _a.bundle()))
            RefHoldStep(_held[side], _heldTicks[side], rawLufs(side));
    }

    // A held value belongs to one song: a new file, application or title
    // starts it over.
    for (int side = 0; side < 3; ++side) {
        std::string key;
        if (side == 0) {
            key = _a.bundle().empty() ? "daw" : _a.bundle();
        } else {
            const Slot& s = _slots[side - 1];
            key = (s.kind == Slot::kFile ? s.filePath : s.bundle()) + "|" + s.songTitle;
        }
        if (key == _heldKey[side]) continue;
        resetAnalysis(side);
        if (!_heldKey[side].empty()) {
            _held[side] = -200;
            _heldTicks[side] = 0;
            if (side > 0 && _matchOn) {
                Slot& s = _slots[side - 1];
                s.gainDb = 0;
                // A file loaded meanwhile took the old gain: it plays unmatched at once.
                if (FilePlayer* f = playerOf(s)) f->gain.store(1.0f);
            }
        }
        _heldKey[side] = key;
    }
}

double AppDelegate::lufsOf(int side) const {
    if (side < 0 || side > 2 || _held[side] < -100) return -200;
    return _held[side] + (side == 0 ? _aGainDb : _slots[side - 1].gainDb);
}

bool AppDelegate::measured(int side) const {
    return side >= 0 && side <= 2 && RefMeasured(_held[side], _heldTicks[side]);
}

float AppDelegate::refLevel() {
    const Slot& s = *shown();
    if (s.kind == Slot::kFile) {
        FilePlayer* f = playerOf(s);
        return f ? f->peak.load() : 0.0f;
    }
    RefMuter::Tap* tap = tapOf(_muter.get(), s.bundle());
    return tap ? tap->peakHold.load() : 0.0f;
}

double AppDelegate::rawDb(Slot* slot, std::array<double, 3>& bands) {
    bands = {-200.0, -200.0, -200.0};
    if (!slot) return -200;
    if (slot->kind == Slot::kFile) {
        // The file player measures after its gain; the slot's gain comes off.
        FilePlayer* f = playerOf(*slot);
        if (!f || !f->playing()) return -200;
        double g = slot->gainDb;
        bands = {f->meter.low.load() - g, f->meter.mid.load() - g, f->meter.high.load() - g};
        return f->meter.full.load() - g;
    }
    // A tap measures before its gain.
    RefMuter::Tap* tap = tapOf(_muter.get(), slot->bundle());
    if (!tap) return -200;
    bands = {tap->meter.low.load(), tap->meter.mid.load(), tap->meter.high.load()};
    return tap->meter.full.load();
}

const AnaOut* AppDelegate::liveAnalysisOf(int side) {
    if (side == 0) {
        if (!aIsApp()) return nullptr;
        RefMuter::Tap* tap = tapOf(_muter.get(), _a.bundle());
        return tap ? &tap->an.out : nullptr;
    }
    Slot* s = slotOfSide(side);
    if (!s || s->kind == Slot::kNone) return nullptr;
    if (s->kind == Slot::kFile) {
        FilePlayer* f = playerOf(*s);
        return f ? &f->an.out : nullptr;
    }
    RefMuter::Tap* tap = tapOf(_muter.get(), s->bundle());
    return tap ? &tap->an.out : nullptr;
}

RefClient::AnaValues AppDelegate::analysisOf(int side) {
    if (side < 0 || side > 2) return RefClient::AnaValues {};
    // An off-air side keeps what it showed when it was last on air.
    if (side == _side)
        if (const AnaOut* live = liveAnalysisOf(side)) RefCopyAnalysis(*live, _anaHeld[side]);
    return _anaHeld[side];
}

void AppDelegate::resetAnalysis(int side) {
    if (side < 0 || side > 2) return;
    _anaHeld[side] = RefClient::AnaValues {};
    if (side == 0) {
        if (aIsApp() && _muter) _muter->resetAnalysis(_a.bundle());
        return;
    }
    const Slot& s = _slots[side - 1];
    if (s.kind == Slot::kFile) {
        if (FilePlayer* f = playerOf(s)) f->an.requestReset();
    } else if (s.kind != Slot::kNone && _muter) {
        _muter->resetAnalysis(s.bundle());
    }
}

int AppDelegate::anaRef() {
    if (_side == 1 || _side == 2) _anaRef = _side;
    else if (_anaRef != 1 && _anaRef != 2) _anaRef = 1;
    const Slot& mine = _slots[_anaRef - 1];
    const Slot& other = _slots[2 - _anaRef];
    if (mine.kind == Slot::kNone && other.kind != Slot::kNone) _anaRef = 3 - _anaRef;
    return _anaRef;
}

std::size_t AppDelegate::analysisLine(char* buf, std::size_t size, int side) {
    if (!buf || size == 0) return 0;
    RefClient::AnaValues a = analysisOf(side);
    return RefFormatY(buf, size, side, side == anaRef() ? 1 : 0, a);
}

}  // namespace qrvl
