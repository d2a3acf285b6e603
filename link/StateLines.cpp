/*
 * Builds the state lines that StateLineReader takes apart: a kind letter, then numbers split by
 * spaces and texts split by tabs, with no newline at the end. The functions share no state, so
 * they can be called in any order. Most numbers go through a printf helper, while the long Y line
 * is written into a caller's buffer by a cheaper path. Free text passes through RefLineText first,
 * and size limits are applied to the finished line, so a cut falls on its tail.
 */
#include "link/StateLines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdarg>
#include <cstdio>

namespace qrvl {
namespace {

constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// printf into a string, then cut to `limit` bytes.
__attribute__((format(printf, 2, 3))) std::string fmt(std::size_t limit, const char* format, ...) {
    // Formats on the stack first; only a result of 1024 bytes or more takes the second pass. The
    // argument list is used up by the first vsnprintf, hence the second va_start.
    char small[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return {};
    std::string out;
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else {
        // One byte extra for the terminator vsnprintf writes, taken off again below.
        out.resize(static_cast<std::size_t>(n) + 1);
        va_start(args, format);
        std::vsnprintf(out.data(), out.size(), format, args);
        va_end(args);
        out.resize(static_cast<std::size_t>(n));
    }
    // The cut counts bytes and can split a UTF-8 character; the reader drops such a broken tail.
    if (out.size() > limit) out.resize(limit);
    return out;
}

std::string cut(std::string s, std::size_t limit) {
    if (s.size() > limit) s.resize(limit);
    return s;
}

}  // namespace

// Swaps one byte for one space, so the length stays the same. A tab left in a text would shift the
// fields after it, and a newline would end the line early.
std::string RefLineText(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return out;
}

// The order and the %d places must match the reader, which wants 20 numbers with whole ones at
// indexes 0, 3, 4, 5, 14 and 17, and rejects the line otherwise.
std::string RefLineS(const SValues& v) {
    return fmt(kMaxS, "S %d %.2f %.2f %d %d %d %.1f %.1f %.1f %.1f %.2f %.2f %.2f %.2f %d %.2f %.2f %d %.2f %.2f\t%s",
               v.lit, v.refPos, v.refLen, v.refPlaying, v.mono, v.blind, v.refDb, v.refBand[0], v.refBand[1],
               v.refBand[2], v.slotPos[0], v.slotLen[0], v.slotPos[1], v.slotLen[1], v.loopOn[0], v.loopA[0],
               v.loopB[0], v.loopOn[1], v.loopA[1], v.loopB[1], RefLineText(v.display).c_str());
}

// Folds any nonzero dawOn to 1, as the reader refuses values other than 0 and 1.
std::string RefLineP(int airSide, int dawOn) { return fmt(kNoLimit, "P %d %d", airSide, dawOn ? 1 : 0); }

std::string RefLineV(double refLevel) { return fmt(kNoLimit, "V %.3f", refLevel); }

std::string RefLineU(const std::array<double, 3>& l) { return fmt(kNoLimit, "U %.1f %.1f %.1f", l[0], l[1], l[2]); }

std::string RefLineZ(int syncLead, int matchOn, int autoOn, int capBlocked, const std::string& matchText,
                     const std::string& flash) {
    return fmt(kMaxZ, "Z %d %d %d %d\t%s\t%s", syncLead, matchOn, autoOn, capBlocked, RefLineText(matchText).c_str(),
               RefLineText(flash).c_str());
}

std::string RefLineG(double gain) { return fmt(kNoLimit, "G %.4f", gain); }

std::string RefLineW(int build) { return fmt(kNoLimit, "W %d", build); }

std::string RefLineD(const std::string& diag) { return cut("D\t" + RefLineText(diag), kMaxD); }

std::string RefLineM(int chan, int band) { return fmt(kNoLimit, "M %d %d", chan, band); }

std::string RefLineA(int first, int second, int trials, int answered, int right) {
    return fmt(kNoLimit, "A %d %d %d %d %d", first, second, trials, answered, right);
}

namespace {

// printf's "%d" and "%.Nf" digits, from std::to_chars, which gives exactly
// the same text (negative zero, ties to even, nan and inf included) at a
// fraction of the cost: an answer carries 138 of these numbers.
std::size_t numberTo(char* out, char* end, int v) { return std::size_t(std::to_chars(out, end, v).ptr - out); }
std::size_t numberTo(char* out, char* end, double v, int precision) {
    // "%.0f" of an everyday value is its nearest integer (ties to even, as
    // printf rounds in the default rounding mode), signed as the value is.
    if (precision == 0 && std::fabs(v) < 1e15) {
        // 0.5 gives "0", 1.5 gives "2" and -0.4 gives "-0": the sign is written apart because fabs
        // removes it. Below 1e15 the cast to long long cannot overflow.
        double r = std::nearbyint(v);
        char* p = out;
        if (std::signbit(r) && p < end) *p++ = '-';
        return std::size_t(std::to_chars(p, end, static_cast<long long>(std::fabs(r))).ptr - out);
    }
    std::to_chars_result r = std::to_chars(out, end, v, std::chars_format::fixed, precision);
    // A number that does not fit counts as no characters.
    return r.ec == std::errc() ? std::size_t(r.ptr - out) : 0;
}

}  // namespace

std::size_t RefFormatY(char* buf, std::size_t size, int side, int isRef, const RefClient::AnaValues& a) {
    if (!buf || size == 0) return 0;
    std::size_t len = 0;
    // As snprintf into the rest of the buffer: what does not fit is cut.
    auto put = [&](const char* s, std::size_t n) {
        // One byte stays reserved for the terminator, so len never passes size - 1 and the
        // subtraction cannot wrap.
        std::size_t k = std::min(n, size - 1 - len);
        std::memcpy(buf + len, s, k);
        len += k;
    };
    char head[320];  // room for every value at its widest
    char* const end = head + sizeof head;
    char* p = head;
    auto space = [&] {
        if (p < end) *p++ = ' ';
    };
    *p++ = 'Y';
    space();
    p += numberTo(p, end, side);
    space();
    p += numberTo(p, end, isRef);
    for (float v : a.value) {
        space();
        p += numberTo(p, end, double(v), 1);
    }
    put(head, std::size_t(p - head));
    // A band starts only with more than 8 bytes left, so one of up to 8 bytes, space included,
    // goes in whole: with size 100 the last can start at 91, and " -200" ends at 96. Testing size
    // > 8 first keeps size - 8 from wrapping.
    for (int i = 0; i < RefClient::kBands && size > 8 && len < size - 8; ++i) {
        // Also turns minus infinity into -200, which the reader accepts as a finite number.
        float v = a.band[i] < -200.0f ? -200.0f : a.band[i];
        char one[64];
        one[0] = ' ';
        put(one, 1 + numberTo(one + 1, one + sizeof one, double(v), 0));
    }
    buf[len] = 0;
    return len;
}

std::string RefLineY(int side, int isRef, const RefClient::AnaValues& a) {
    char buf[kYBuffer];
    return std::string(buf, RefFormatY(buf, sizeof buf, side, isRef, a));
}

std::string RefLineK(const std::string& a, const std::string& b, const std::string& c) {
    return cut("K\t" + RefLineText(a) + "\t" + RefLineText(b) + "\t" + RefLineText(c), kMaxK);
}

std::string RefLineN(const std::string& a, const std::string& b, const std::string& c) {
    return cut("N\t" + RefLineText(a) + "\t" + RefLineText(b) + "\t" + RefLineText(c), kMaxN);
}

// An empty list adds no tab and reads back as no items, while a single empty text adds one tab and
// reads back as one empty item.
std::string RefLineO(int side, int selected, const std::vector<std::string>& texts) {
    std::string out = fmt(kNoLimit, "O %d %d", side, selected);
    for (const std::string& t : texts) {
        out += '\t';
        out += RefLineText(t);
        // Stops once the limit is passed, since later texts would be cut off anyway.
        if (out.size() > kMaxO) break;
    }
    return cut(std::move(out), kMaxO);
}

}  // namespace qrvl
