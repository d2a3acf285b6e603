// Frames that would come out the same are not drawn again. A frame is a
// function of the record, of the view's own state and, in a few places, of
// the clock; when everything it reads is as it was after the last frame,
// and that frame neither moved the view's state on nor depended on the
// clock, drawing again would give the same pixels.

#include <cstring>

#include "ui/QRVLPremView.h"

namespace qrvl {

namespace {

// FNV-1a, 64 bits.
class Digest {
public:
    template <class T>
    void add(const T& v) {
        unsigned char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        bytes(b, sizeof(T));
    }
    template <class T>
    void add(const std::atomic<T>& v) {
        add(v.load(std::memory_order_relaxed));
    }
    template <class T, std::size_t N>
    void add(const std::array<T, N>& a) {
        for (const T& v : a) add(v);
    }
    void add(const std::string& s) {
        add(s.size());
        bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    }
    void add(const ui::Point& p) {
        add(p.x);
        add(p.y);
    }
    void add(const RefClient::Ana& a) {
        add(a.value);
        add(a.band);
        add(a.valid);
    }
    std::uint64_t value() const { return h_; }

private:
    void bytes(const unsigned char* b, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            h_ ^= b[i];
            h_ *= 1099511628211ull;
        }
    }
    std::uint64_t h_ = 1469598103934665603ull;
};

}  // namespace

// A field added to the record must be added to the digest below, or the view
// would not redraw when only that field changes: the size catches it (on
// 64-bit Linux, where the program is built).
static_assert(sizeof(void*) != 8 || sizeof(RefClient) == 2032,
              "the record changed: add the new fields to frameDigest(), then update this size");

std::uint64_t QRVLPremView::frameDigest() const {
    const RefClient& c = *_c;
    Digest d;
    // Everything of the record a frame may show. `publishedAt` moves on
    // every publication; what the frame makes of it is whether it is fresh.
    d.add(fresh());
    d.add(c.aPos), d.add(c.aPlaying), d.add(c.aPosKnown), d.add(c.lit), d.add(c.airSide);
    d.add(c.refPos), d.add(c.refLen), d.add(c.refPlaying), d.add(c.pressSeq), d.add(c.pressSide);
    d.add(c.mono), d.add(c.blind), d.add(c.refDb), d.add(c.refBand), d.add(c.mixDb), d.add(c.mixBand);
    d.add(c.linkUp), d.add(c.noPlugin), d.add(c.aDur), d.add(c.slotPos), d.add(c.slotLen);
    d.add(c.seekSide), d.add(c.seekTo), d.add(c.standalone), d.add(c.aPeak), d.add(c.refLevel);
    d.add(c.dawMeter), d.add(c.lufs);
    for (const RefClient::Ana& a : c.ana) d.add(a);
    d.add(c.anaRef), d.add(c.chan), d.add(c.band), d.add(c.syncLead), d.add(c.matchOn), d.add(c.autoOn);
    d.add(c.capBlocked), d.add(c.appBuild), d.add(c.linkConnects.load() == 0);
    // The link's counters move with every line; only the diagnostics show them.
    if (diagShown_) d.add(c.linkTries), d.add(c.linkConnects), d.add(c.linkLines), d.add(c.linkErr);
    d.add(c.loopOn), d.add(c.loopA), d.add(c.loopB), d.add(c.loopReq), d.add(c.toggleReq);
    d.add(c.loopEditing), d.add(c.abxOn), d.add(c.abxFirst), d.add(c.abxSecond), d.add(c.abxTrials);
    d.add(c.abxDone), d.add(c.abxRight);
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (diagShown_) d.add(c.linkLast);
        d.add(c.diagText), d.add(c.refDisplay), d.add(c.slotName), d.add(c.slotTitle);
        d.add(c.matchText), d.add(c.flashText), d.add(c.keysHint), d.add(c.menuItems.size());
        for (const std::string& item : c.menuItems) d.add(item);
        d.add(c.menuSlot), d.add(c.menuSel), d.add(c.menuSeq), d.add(static_cast<bool>(c.seekA));
    }
    // The view's own state, as the frames and the pointer leave it.
    d.add(frameW_), d.add(frameH_), d.add(anaOpen()), d.add(flashShown()), d.add(hostName()), d.add(inWindow_);
    d.add(_dawPeak), d.add(_silentSince), d.add(_why), d.add(_anaShown), d.add(_anaOn), d.add(_drag);
    d.add(_dragFrac), d.add(_dawSpan), d.add(_menuUp), d.add(_menuAt), d.add(_loopAnchor), d.add(_loopSaveA);
    d.add(_loopSaveB), d.add(_loopDownX), d.add(_loopMoved), d.add(_loopInside), d.add(_gripDown), d.add(_gripW);
    d.add(_v2Lvl), d.add(_v2Hold), d.add(_v2HoldSide), d.add(_v2HoldAt), d.add(_lPos), d.add(_lAt);
    d.add(_openTried), d.add(_lBusy), d.add(lastOpenFailed_);
    return d.value();
}

bool QRVLPremView::frameDue() const {
    // On its own the view reads its reference from a script queue and a
    // settings file as it draws: always drawn.
    if (!frameSettled_ || _c->standalone.load()) return true;
    return frameDigest() != lastDigest_;
}

}  // namespace qrvl
