// Pointer input: a press is routed by position through the rectangles the
// last frame stored; drags are previewed in the view and committed on
// release as requests in the state record.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/Log.h"
#include "ui/Layout.h"
#include "ui/QRVLPremView.h"

namespace qrvl {

using namespace ui;

namespace {

constexpr double kPi = std::numbers::pi;

// The slider bar a loop strip belongs to: B's loop lies over tile B, C's
// over tile C, A's over tile A.
int tileOfLoop(int li) { return li == 0 ? 1 : li == 1 ? 2 : 0; }

}  // namespace

Point QRVLPremView::framePoint(double x, double y) const {
    return {x * frameW_ / kDesignWidth, y * frameH_ / designHeight()};
}

double QRVLPremView::dialFracAt(Point p) const {
    double a = std::atan2(p.x - _dialC.x, -(p.y - _dialC.y));
    if (a < 0) a += 2 * kPi;
    return a / (2 * kPi);
}

void QRVLPremView::mouseDown(double x, double y) {
    RefClient& c = *_c;
    // A press while a drag is still open (its release was lost, for example
    // when the pointer left the window): that drag ends without effect, so
    // the record is never left with a loop being edited.
    if (_drag >= 0) endDrag(false);
    const Point p {x, y - 12};

    if (menuClick(p)) return;
    if (_capRect.contains(p.x, p.y)) {
        captureAction(_why);
        setNeedsDisplay();
        return;
    }
    if (canPick()) {
        for (int i = 0; i < 3; ++i) {
            if (_pickRect[i].contains(x, y)) {
                openSourceMenu(i);
                return;
            }
        }
    }
    if (y < 58) return;
    // The grip before the tools: the tools take every press below their
    // rule (the analyzer bar's band runs under the grip), so a grip tested
    // after them could never be dragged. Its corner lies right of the bar.
    if (c.linkUp.load() == -1 && x > 600 && y > designHeight() - 20) {
        _drag = 40;
        _gripDown = framePoint(x, y);
        _gripW = frameW_;
        return;
    }
    if (toolsClick(p)) {
        setNeedsDisplay();
        return;
    }
    for (int b = 0; b < 2; ++b) {
        if (_skipRect[b].contains(p.x, p.y)) {
            c.cmd("skip " + std::to_string(_dialSide) + (b == 0 ? " -1" : " 1"));
            setNeedsDisplay();
            return;
        }
    }
    if (_ppRect.contains(p.x, p.y)) {
        if (c.standalone.load())
            localPlayPause();
        else
            c.toggleReq.store(_dialSide);
        // The glyph changes at once; the next publication brings the truth.
        c.refPlaying.store(!c.refPlaying.load());
        setNeedsDisplay();
        return;
    }
    const Display d = displayFor(fresh(), c.standalone.load(), c.linkUp.load(), c.lit.load(), c.blind.load());
    if (_dialDur > 0 && !d.hidden) {
        const double dist = std::hypot(p.x - _dialC.x, p.y - _dialC.y);
        if (dist > 55 && dist < 81) {
            _drag = 10;
            mouseDragged(x, y);
            return;
        }
    }
    for (int li = 0; li < 3; ++li) {
        if (_loopStrip[li].contains(p.x, p.y)) {
            startLoopDrag(li, x);
            setNeedsDisplay();
            return;
        }
    }
    if (_rowBar[0].contains(p.x, p.y) && c.hasSeekA()) {
        _drag = 0;
        mouseDragged(x, y);
        return;
    }
    for (int i = 1; i < 3; ++i) {
        if (_rowBar[i].contains(p.x, p.y) && !d.hidden && c.slotLen[i - 1].load() > 0) {
            _drag = i;
            mouseDragged(x, y);
            return;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (!_tileRect[i].contains(p.x, p.y)) continue;
        // An empty reference whose source box is on screen: choosing its
        // source is what the user needs first.
        if (i > 0 && !c.standalone.load() && c.slotNameAt(i - 1).empty() && !_pickRect[i].empty())
            openSourceMenu(i);
        else
            pickSide(i);
        setNeedsDisplay();
        return;
    }
}

void QRVLPremView::mouseDragged(double x, double y) {
    if (_drag < 0) return;
    RefClient& c = *_c;
    const int kind = _drag;
    if (kind == 10) {
        _dragFrac = dialFracAt({x, y - 12});
    } else if (kind == 40) {
        const Point now = framePoint(x, y);
        const double dx = now.x - _gripDown.x;
        const double dy = (now.y - _gripDown.y) * kDesignWidth / designHeight();
        setUiScale((_gripW + std::max(dx, dy)) / kDesignWidth);
        return;
    } else if (kind >= 0 && kind <= 2) {
        const Rect& bar = _barRect[kind];
        _dragFrac = bar.w > 0 ? std::clamp((x - bar.x) / bar.w, 0.0, 1.0) : 0;
    } else if (kind >= 20 && kind <= 22) {
        const int li = kind - 20;
        const double t = loopTimeAt(li, x);
        if (std::fabs(x - _loopDownX) > 3) _loopMoved = true;
        if (_loopMoved) {
            c.loopA[li].store(std::min(_loopAnchor, t));
            c.loopB[li].store(std::max(_loopAnchor, t));
        }
    }
    setNeedsDisplay();
}

void QRVLPremView::mouseUp(double, double) {
    if (_drag < 0) return;
    endDrag(true);
    setNeedsDisplay();
}

double QRVLPremView::loopTimeAt(int li, double x) const {
    const RefClient& c = *_c;
    const Rect& bar = _barRect[tileOfLoop(li)];
    const double span = li == 2 ? c.aDur.load() : c.slotLen[li].load();
    if (!(bar.w > 0)) return 0;
    return span * std::clamp((x - bar.x) / bar.w, 0.0, 1.0);
}

void QRVLPremView::startLoopDrag(int li, double x) {
    RefClient& c = *_c;
    const Rect& bar = _barRect[tileOfLoop(li)];
    const double span = li == 2 ? c.aDur.load() : c.slotLen[li].load();
    const bool on = c.loopOn[li].load();
    const double a = c.loopA[li].load(), b = c.loopB[li].load();
    _loopMoved = false;
    _loopDownX = x;
    const double t = loopTimeAt(li, x);
    // Six design units either side of an edge grab that edge.
    const double near = bar.w > 0 ? 6 * span / bar.w : 0;
    const bool nearStart = std::fabs(t - a) < near, nearEnd = std::fabs(t - b) < near;
    if (on && nearStart) {
        _loopAnchor = b;
        _loopInside = false;
    } else if (on && nearEnd) {
        _loopAnchor = a;
        _loopInside = false;
    } else {
        _loopAnchor = t;
        _loopInside = on && a < t && t < b;
    }
    _loopSaveA = a;
    _loopSaveB = b;
    _drag = 20 + li;
    c.loopEditing.store(true);
}

void QRVLPremView::endDrag(bool commit) {
    RefClient& c = *_c;
    const int kind = _drag;
    _drag = -1;
    if (kind >= 20 && kind <= 22) {
        const int li = kind - 20;
        const double a = c.loopA[li].load(), b = c.loopB[li].load();
        if (commit && _loopMoved && b - a >= 1) {
            c.loopOn[li].store(true);
            c.loopReq.store(li);
        } else {
            // Too short, a plain click, or a drag that never ended: the loop
            // is what it was.
            c.loopA[li].store(_loopSaveA);
            c.loopB[li].store(_loopSaveB);
            if (commit && !_loopMoved && _loopInside) {
                c.loopOn[li].store(false);
                c.loopReq.store(li);
            }
        }
        // Cleared after the request is in place, so that a publisher on
        // another thread never republishes the old loop in between.
        c.loopEditing.store(false);
        return;
    }
    if (!commit) return;
    if (kind == 10) {
        seekSide(_dialSide, _dragFrac * _dialDur);
    } else if (kind == 1 || kind == 2) {
        seekSide(kind, _dragFrac * c.slotLen[kind - 1].load());
    } else if (kind == 0) {
        if (c.hasSeekA()) c.callSeekA(_dragFrac * _dawSpan);
    }
}

void QRVLPremView::pickSide(int side) {
    if (side < 0 || side > 2) return;
    RefClient& c = *_c;
    if (c.standalone.load()) {
        localPick(side);
        return;
    }
    const int lit = c.lit.load();
    if ((side == 1 || side == 2) && side != lit && !c.blind.load() && c.slotNameAt(side - 1).empty()) {
        // The program answers a press on an empty side with its message.
        c.press(side);
        return;
    }
    if (side == lit) return;
    c.press(side);
    c.lit.store(side);
}

void QRVLPremView::seekSide(int side, double t) {
    RefClient& c = *_c;
    if (side == 1 || side == 2) {
        if (c.standalone.load()) {
            localSeek(t);
            return;
        }
        c.seekTo.store(t);
        c.seekSide.store(side);
        c.slotPos[side - 1].store(t);
    } else if (side == 0) {
        c.callSeekA(t);
    }
}

void QRVLPremView::captureAction(int code) {
    if (code == 9) {
        openApp(false);
        return;
    }
    if (code == 12) {
        const int n = actions_ ? actions_->quitOldCopies() : 0;
        RefMuteLog("view: quit " + std::to_string(n) + " old copies of the app");
        // The stand-alone mode starts the current one at its next tick.
        _openTried = 0;
        return;
    }
    // A refused control is granted where the desktop keeps app permissions;
    // every other problem is looked at in the sound settings.
    std::string why = code == 6 ? "Nothing here can show app permissions: install gnome-control-center or Flatseal."
                                : "Nothing here can open the sound settings: install pavucontrol.";
    const bool opened = actions_ && (code == 6 ? actions_->openAppPermissions(why) : actions_->openSoundSettings(why));
    if (!opened) {
        RefMuteLog("view: " + why);
        flash(why);
    }
}

void QRVLPremView::openApp(bool background) {
    std::string why = "Nothing here can start Tessaway Quorvel: install the tessaway-quorvel program.";
    const bool ok = actions_ && actions_->launchApp(background, why);
    // The background start is retried every 8 s: one log line when it starts
    // failing, not one per try.
    if (!ok && (!background || !lastOpenFailed_)) RefMuteLog("view: " + why);
    if (!ok && !background) flash(why);
    if (background) lastOpenFailed_ = !ok;
}

void QRVLPremView::flash(const std::string& text, double seconds) {
    flashText_ = text;
    flashUntil_ = now() + seconds;
    setNeedsDisplay();
}

std::string QRVLPremView::flashShown() const { return now() < flashUntil_ ? flashText_ : std::string(); }

}  // namespace qrvl
