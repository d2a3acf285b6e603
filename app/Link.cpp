// The plugin's lines: what each kind does, and the full state that answers
// every status line.

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/AppDelegate.h"
#include "app/Timing.h"
#include "qrvl/BuildInfo.h"
#include "link/InboundLine.h"
#include "link/RefServer.h"
#include "link/StateLines.h"
#include "platform/Log.h"
#include "sources/RefApps.h"


namespace qrvl {
namespace {

// Only the first few unreadable lines are logged: a misbehaving peer must
// not fill the log.
constexpr int kLoggedUnreadable = 5;
// The DAW connection keeps side A unless it has been silent this long.
constexpr double kDawHandOver = 1.0;
// Names and titles go out on one status line in this many.
constexpr int kTitleEvery = 20;
constexpr int kTitleWrap = 2000000000;

}  // namespace

bool AppDelegate::pluginAlive() const { return now() - _lastPlugin < kPluginAlive; }

void AppDelegate::dispatchLine(int fd, const char* line, std::size_t len) {
    InboundLine l = RefScanLine(line);
    switch (l.kind) {
    case InboundLine::Command: {
        std::size_t n = len >= 2 ? len - 2 : 0;
        handleCmd(RefIsUtf8(l.rest, n) ? std::string(l.rest, n) : std::string(), fd);
        return;
    }
    case InboundLine::Toggle:
        togglePlay(l.side);
        return;
    case InboundLine::Seek:
        if (l.side == 1 || l.side == 2) seekSlot(l.side - 1, l.a);
        return;
    case InboundLine::Loop:
        if (l.side >= 1 && l.side <= 3) setLoopSlot(l.side - 1, l.on != 0, l.a, l.b);
        return;
    case InboundLine::Status:
        handleStatus(fd, l);
        answerStatus(fd);
        return;
    case InboundLine::Unreadable:
        if (_unreadable < kLoggedUnreadable) {
            char text[128];
            std::snprintf(text, sizeof text, "link: unreadable line: %.80s", line);
            RefMuteLog(text);
        }
        if (_unreadable < INT_MAX) ++_unreadable;
        return;
    }
}

void AppDelegate::handleStatus(int fd, const InboundLine& l) {
    // A connection's first status line only records its counter: the plugin
    // may have counted presses long before it connected.
    std::string key = std::to_string(fd);
    auto it = _seqs.find(key);
    if (it == _seqs.end()) {
        _seqs.emplace(key, l.seq);
    } else if (it->second != l.seq) {
        it->second = l.seq;
        if (l.n != 3 && l.btn >= 0 && l.btn <= 2) pressButton(l.btn);
    }

    double t = now();
    _lastPlugin = t;

    // Side A follows the plugin whose DAW plays; a silent one keeps the role
    // until another plays or it has stopped sending for a second.
    bool daw = fd == _dawFd || t - _dawFdAt > kDawHandOver || (l.play != 0 && !_dawPlay);
    if (!daw) return;
    _dawFd = fd;
    _dawFdAt = t;
    _dawPos = l.pos;
    _dawPlay = l.play != 0;
    // The DAW's meters rise and fall as side A comes on and off air: an
    // ABX test keeps them out of the record.
    if (l.n2 >= 1) {
        if (!_abx.running()) _ui->aPeak.store(l.peak);
        _pluginLufs = l.n2 >= 2 ? l.lufs : -200.0;
    }
    if (l.n2 == 4 && !_abx.running()) {
        _ui->dawMeter[0].store(l.meter1);
        _ui->dawMeter[1].store(l.meter2);
    }
    if (l.n == 8) {
        _mixDb = l.mixDb;
        _mixBand = {l.low, l.mid, l.high};
    }
}

void AppDelegate::answerStatus(int fd) {
    double t = now();
    Slot* on = active();
    Slot& ref = on ? *on : _slots[0];  // what the level and name fields describe
    // In an ABX session nothing that differs between the sides goes out.
    const bool abx = _abx.running(), hidden = _blind || abx;

    SValues s;
    s.lit = litButton();
    s.refPos = on ? on->pos(t) : -1.0;
    s.refLen = on ? on->length() : 0.0;
    s.refPlaying = on && on->isPlaying() ? 1 : 0;
    s.mono = _mono;
    s.blind = hidden;
    std::array<double, 3> bands {-200.0, -200.0, -200.0};
    s.refDb = rawDb(&ref, bands);
    if (s.refDb > -100) {
        s.refDb += ref.gainDb;
        for (double& b : bands) b += ref.gainDb;
    }
    s.refBand = bands;
    for (int i = 0; i < 2; ++i) {
        const Slot& sl = _slots[i];
        s.slotPos[i] = sl.pos(t);
        s.slotLen[i] = sl.length();
        s.loopOn[i] = sl.loopOn;
        s.loopA[i] = sl.loopA;
        s.loopB[i] = sl.loopB;
    }
    s.display = hidden ? "?" : ref.display();
    if (abx) {
        SValues none;
        none.lit = s.lit;
        none.mono = s.mono;
        none.blind = 1;
        none.loopOn = s.loopOn;
        none.loopA = s.loopA;
        none.loopB = s.loopB;
        none.display = "?";
        s = none;
    }
    // The whole answer leaves in one send: a segment, and one wake-up of
    // the plugin's link thread, instead of one for each line.
    answer_.clear();
    auto put = [this](const std::string& line) {
        answer_ += line;
        answer_ += '\n';
    };
    put(RefLineS(s));
    put(RefLineP(_ui->airSide.load(), _side == 0));

    put(RefLineV(abx ? 0.0 : refLevel()));
    if (abx) put(RefLineU({-200.0, -200.0, -200.0}));
    else put(RefLineU({lufsOf(0), lufsOf(1), lufsOf(2)}));
    put(RefLineZ(_syncLead, _matchOn, _autoOn, _capBlocked, _matchText, t < _flashUntil ? _flashText : std::string()));
    put(RefLineG(_matchOn ? std::pow(10.0, _aGainDb / 20.0) : 1.0));
    put(RefLineW(QRVL_BUILD_NUMBER));
    put(RefLineD(abx ? std::string() : _ui->get(&RefClient::diagText)));
    put(RefLineM(_chan, _band));
    for (int side = 1; side <= 2; ++side) {
        if (abx) {
            put(RefLineY(side, 0, RefClient::AnaValues()));
            continue;
        }
        char y[kYBuffer];
        answer_.append(y, analysisLine(y, sizeof y, side));
        answer_ += '\n';
    }
    if (abx) put(RefLineA(_abx.first(), _abx.second(), _abx.trials(), _abx.answered(), _abx.right()));

    if (_titleTick % kTitleEvery == kTitleEvery / 2) {
        auto nameOf = [&](const Slot& sl) {
            if (hidden) return std::string("?");
            return sl.name();
        };
        std::string a = abx ? "?" : _a.bundle().empty() ? std::string("Your DAW") : RefAppName(_a.bundle());
        put(RefLineK(a, nameOf(_slots[0]), nameOf(_slots[1])));
    }
    // Wrapped at a multiple of the period, so the rhythm never changes.
    if (++_titleTick == kTitleWrap) _titleTick = 0;
    if (_titleTick % kTitleEvery == 0) {
        if (hidden) put(RefLineN("", "", ""));
        else put(RefLineN(titleOf(0), titleOf(1), titleOf(2)));
    }
    RefServer::sendLines(fd, answer_.data(), answer_.size());
}

}  // namespace qrvl
