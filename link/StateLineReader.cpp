#include "link/StateLineReader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace qrvl {
namespace {

// The line's numeric head (up to the first tab) split at spaces, and the
// tab-separated texts after it.
struct Parts {
    std::vector<std::string_view> words;
    std::vector<std::string_view> texts;
    bool hasTab = false;
};

Parts split(std::string_view line) {
    Parts p;
    std::size_t tab = line.find('\t');
    std::string_view head = line.substr(0, tab);
    std::size_t at = 0;
    while (at <= head.size()) {
        std::size_t sp = head.find(' ', at);
        if (sp == std::string_view::npos) sp = head.size();
        // printf never writes two spaces in a row; tolerate them anyway.
        if (sp > at) p.words.push_back(head.substr(at, sp - at));
        at = sp + 1;
    }
    if (tab == std::string_view::npos) return p;
    p.hasTab = true;
    std::string_view rest = line.substr(tab + 1);
    for (;;) {
        std::size_t t = rest.find('\t');
        p.texts.push_back(rest.substr(0, t));
        if (t == std::string_view::npos) break;
        rest = rest.substr(t + 1);
    }
    return p;
}

bool toInt(std::string_view w, int& out) {
    const char* end = w.data() + w.size();
    auto r = std::from_chars(w.data(), end, out);
    return r.ec == std::errc() && r.ptr == end;
}

// Numbers on the link are printf's in the "C" locale; from_chars reads them
// the same way whatever locale this process runs in. A "nan" or "inf" is
// never a value the program means to show.
bool toNum(std::string_view w, double& out) {
    const char* end = w.data() + w.size();
    auto r = std::from_chars(w.data(), end, out);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}

// The numbers of a line's head after its kind letter: `ints` marks which of
// the first `count` must be integers. False unless all `count` are there.
template <std::size_t N>
bool numbers(const Parts& p, std::array<double, N>& out, std::size_t count, std::initializer_list<std::size_t> ints) {
    if (p.words.size() < count + 1) return false;
    for (std::size_t i = 0; i < count; ++i) {
        bool isInt = false;
        for (std::size_t k : ints) isInt = isInt || k == i;
        if (isInt) {
            int v = 0;
            if (!toInt(p.words[i + 1], v)) return false;
            out[i] = v;
        } else if (!toNum(p.words[i + 1], out[i])) {
            return false;
        }
    }
    return true;
}

std::string text(const Parts& p, std::size_t i) { return i < p.texts.size() ? std::string(p.texts[i]) : std::string(); }

}  // namespace

std::string_view RefDropBrokenTail(std::string_view s) {
    // Look back at most three bytes for the lead byte of the last sequence.
    for (std::size_t back = 1; back <= 4 && back <= s.size(); ++back) {
        const unsigned char c = static_cast<unsigned char>(s[s.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        std::size_t need = 1;
        if ((c & 0xE0) == 0xC0) need = 2;
        else if ((c & 0xF0) == 0xE0) need = 3;
        else if ((c & 0xF8) == 0xF0) need = 4;
        return back < need ? s.substr(0, s.size() - back) : s;
    }
    return s;
}

char StateLineReader::read(std::string_view line, RefClient& c, double steadyNow) {
    line = RefDropBrokenTail(line);
    const Parts p = split(line);
    auto bad = [&] {
        ++rejected_;
        return '\0';
    };
    if (p.words.empty() || p.words[0].size() != 1) return bad();
    const char kind = p.words[0][0];
    switch (kind) {
    case 'S': {
        std::array<double, 20> v {};
        if (!p.hasTab || !numbers(p, v, 20, {0, 3, 4, 5, 14, 17})) return bad();
        if (v[0] < 0 || v[0] > 2) return bad();
        c.lit.store(static_cast<int>(v[0]));
        c.refPos.store(v[1]);
        c.refLen.store(v[2]);
        c.refPlaying.store(v[3] != 0);
        c.mono.store(v[4] != 0);
        c.blind.store(v[5] != 0);
        // Outside the blind test the lit side is the side on air.
        if (v[5] == 0) c.airSide.store(static_cast<int>(v[0]));
        c.refDb.store(v[6]);
        for (int i = 0; i < 3; ++i) c.refBand[i].store(v[7 + i]);
        c.slotPos[0].store(v[10]);
        c.slotLen[0].store(v[11]);
        c.slotPos[1].store(v[12]);
        c.slotLen[1].store(v[13]);
        // While the user drags a loop the view owns the loop fields, as it
        // does in the program's own window.
        if (!c.loopEditing.load()) {
            for (int i = 0; i < 2; ++i) {
                c.loopOn[i].store(v[14 + 3 * i] != 0);
                c.loopA[i].store(v[15 + 3 * i]);
                c.loopB[i].store(v[16 + 3 * i]);
            }
        }
        c.set(&RefClient::refDisplay, text(p, 0));
        if (!abxSeen_) c.abxOn.store(false);
        abxSeen_ = false;
        break;
    }
    case 'A': {
        std::array<double, 5> v {};
        if (p.hasTab || !numbers(p, v, 5, {0, 1, 2, 3, 4})) return bad();
        const int first = static_cast<int>(v[0]), second = static_cast<int>(v[1]), trials = static_cast<int>(v[2]);
        const int done = static_cast<int>(v[3]), right = static_cast<int>(v[4]);
        if (first < 0 || first > 2 || second < 0 || second > 2 || first == second || trials < 1 || done < 0 ||
            done > trials || right < 0 || right > done)
            return bad();
        c.abxFirst.store(first);
        c.abxSecond.store(second);
        c.abxTrials.store(trials);
        c.abxDone.store(done);
        c.abxRight.store(right);
        c.abxOn.store(true);
        abxSeen_ = true;
        break;
    }
    case 'P': {
        std::array<double, 2> v {};
        // Exactly two fields: a status line (three or more) echoed back is
        // not an answer and must not silence the DAW.
        if (p.hasTab || p.words.size() != 3 || !numbers(p, v, 2, {0, 1})) return bad();
        if (v[0] < -1 || v[0] > 2 || (v[1] != 0 && v[1] != 1)) return bad();
        c.airSide.store(static_cast<int>(v[0]));
        dawOn_ = static_cast<int>(v[1]);
        break;
    }
    case 'V': {
        std::array<double, 1> v {};
        if (p.hasTab || !numbers(p, v, 1, {})) return bad();
        c.refLevel.store(static_cast<float>(v[0]));
        break;
    }
    case 'U': {
        std::array<double, 3> v {};
        if (p.hasTab || !numbers(p, v, 3, {})) return bad();
        for (int i = 0; i < 3; ++i) c.lufs[i].store(v[i]);
        break;
    }
    case 'Z': {
        std::array<double, 4> v {};
        if (!p.hasTab || !numbers(p, v, 4, {0, 1, 2, 3})) return bad();
        if (v[0] < -1 || v[0] > 2) return bad();
        c.syncLead.store(static_cast<int>(v[0]));
        c.matchOn.store(v[1] != 0);
        c.autoOn.store(v[2] != 0);
        c.capBlocked.store(static_cast<int>(v[3]));
        {
            std::lock_guard<std::mutex> g(c.lock);
            c.matchText = text(p, 0);
            c.flashText = text(p, 1);
        }
        break;
    }
    case 'G': {
        std::array<double, 1> v {};
        if (p.hasTab || !numbers(p, v, 1, {}) || v[0] < 0) return bad();
        aGain_ = v[0];
        break;
    }
    case 'W': {
        std::array<double, 1> v {};
        if (p.hasTab || !numbers(p, v, 1, {0})) return bad();
        c.appBuild.store(static_cast<int>(v[0]));
        break;
    }
    case 'D': {
        if (!p.hasTab || p.words.size() != 1) return bad();
        // The diagnostic text may itself hold nothing but what follows the
        // first tab; the program turns its own tabs into spaces.
        c.set(&RefClient::diagText, std::string(line.substr(2)));
        break;
    }
    case 'M': {
        std::array<double, 2> v {};
        if (p.hasTab || !numbers(p, v, 2, {0, 1})) return bad();
        if (v[0] < 0 || v[0] > 4 || v[1] < 0 || v[1] > 3) return bad();
        c.chan.store(static_cast<int>(v[0]));
        c.band.store(static_cast<int>(v[1]));
        break;
    }
    case 'Y': {
        std::array<double, 7> v {};
        if (p.hasTab || !numbers(p, v, 7, {0, 1})) return bad();
        if (v[0] != 1 && v[0] != 2) return bad();
        RefClient::AnaValues a;
        for (int i = 0; i < RefClient::kSummary; ++i) a.value[i] = static_cast<float>(v[2 + i]);
        // A cut line carries fewer bands; the missing ones read as no level.
        const std::size_t bands = std::min<std::size_t>(p.words.size() - 8, RefClient::kBands);
        for (std::size_t i = 0; i < bands; ++i) {
            double b = 0;
            if (!toNum(p.words[8 + i], b)) return bad();
            a.band[i] = static_cast<float>(b);
        }
        // The line has no flag of its own: a side without a measurement
        // sends -200 throughout.
        a.valid = a.value[0] > -100 || a.value[1] > -100;
        const int side = static_cast<int>(v[0]);
        c.ana[side + 1].store(a);
        if (v[1] != 0) {
            c.ana[1].store(a);
            c.anaRef.store(side);
        }
        break;
    }
    case 'K':
    case 'N': {
        if (!p.hasTab || p.words.size() != 1) return bad();
        // Sides A, B, C on the line; the record's arrays are B, C, A.
        std::lock_guard<std::mutex> g(c.lock);
        auto& to = kind == 'K' ? c.slotName : c.slotTitle;
        to[2] = text(p, 0);
        to[0] = text(p, 1);
        to[1] = text(p, 2);
        break;
    }
    case 'O': {
        int side = 0, sel = 0;
        if (p.words.size() < 3 || !toInt(p.words[1], side) || !toInt(p.words[2], sel)) return bad();
        if (side < 0 || side > 2 || sel < -1) return bad();
        std::vector<std::string> items;
        for (std::string_view t : p.texts) items.emplace_back(t);
        c.setMenu(side, sel, std::move(items));
        break;
    }
    default:
        return bad();
    }
    c.publishedAt.store(steadyNow);
    ++accepted_;
    return kind;
}

}  // namespace qrvl
