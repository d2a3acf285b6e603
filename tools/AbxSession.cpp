/*
 * Runs a blind listening test and works out how likely its score is by chance. start() fixes the
 * two sides and the trial count and draws the first hidden X; an accepted answer() files the
 * current trial in done_ and draws the next until the count is reached. The score, the p-value and
 * the written record are derived from done_, so a session stopped early is scored on the trials it
 * got through.
 */
#include "tools/AbxSession.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <random>

namespace qrvl {
namespace {

const char* letter(int side) { return side == 0 ? "A" : side == 1 ? "B" : "C"; }

// Below this chance of guessing the result counts as heard.
constexpr double kHeard = 0.05;

std::string clockTime(double t) {
    std::time_t s = static_cast<std::time_t>(t);
    std::tm local {};
    localtime_r(&s, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return buf;
}

}  // namespace

// Takes the low bit of one random byte: 128 of the 256 values are odd, so both results are equally
// likely. A call interrupted by a signal is tried again; other failures fall through to the next
// source.
int SystemPicks::next() {
    unsigned char b = 0;
    for (;;) {
        ssize_t n = ::getrandom(&b, 1, 0);
        if (n == 1) return b & 1;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    // A kernel without getrandom(2): the same generator through its device.
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = ::read(fd, &b, 1);
        ::close(fd);
        if (n == 1) return b & 1;
    }
    std::random_device rd;
    return static_cast<int>(rd() & 1u);
}

bool AbxSession::start(int first, int second, int trials, double now, AbxPicks& picks) {
    if (first < 0 || first > 2 || second < 0 || second > 2 || first == second) return false;
    first_ = first;
    second_ = second;
    trials_ = trials < 1 ? 1 : trials > kMaxTrials ? kMaxTrials : trials;
    startedAt_ = now;
    done_.clear();
    running_ = true;
    draw(now, picks);
    return true;
}

void AbxSession::draw(double now, AbxPicks& picks) {
    current_ = AbxTrial {};
    current_.x = picks.next() ? 1 : 0;
    current_.startedAt = now;
}

bool AbxSession::answer(int guess, double now, AbxPicks& picks) {
    // A refused guess returns false just as an accepted one before the last does, so the result
    // alone does not tell them apart.
    if (!running_ || (guess != 0 && guess != 1)) return false;
    current_.answer = guess;
    current_.answeredAt = now;
    done_.push_back(current_);
    // The trial just filed is counted here: with trials_ at 16 the 16th answer ends the session,
    // and no new X is drawn, so current_ keeps the last one.
    if (answered() >= trials_) {
        running_ = false;
        return true;
    }
    draw(now, picks);
    return false;
}

int AbxSession::tileSide(int tile) const {
    if (tile == 0) return first_;
    if (tile == 1) return second_;
    return current_.x == 0 ? first_ : second_;
}

int AbxSession::right() const {
    int n = 0;
    for (const AbxTrial& t : done_) n += t.right() ? 1 : 0;
    return n;
}

double RefAbxPValue(int k, int n) {
    if (k <= 0) return 1.0;
    if (n <= 0 || k > n) return 0.0;
    // C(n, i) / 2^n term by term, from 2^-n upwards; the tail is summed from
    // its smallest terms so that none is lost against a larger sum.
    std::vector<double> term(static_cast<std::size_t>(n) + 1);
    term[0] = std::ldexp(1.0, -n);
    // C(n, i + 1) is C(n, i) (n - i) / (i + 1), so no factorial is needed. For n = 4 the terms are
    // 1, 4, 6, 4 and 1 sixteenths, and k = 3 gives 5/16.
    for (int i = 0; i < n; ++i) term[i + 1] = term[i] * (n - i) / (i + 1);
    double p = 0;
    for (int i = n; i >= k; --i) p += term[static_cast<std::size_t>(i)];
    return p > 1.0 ? 1.0 : p;
}

std::string RefAbxScore(int right, int answered) {
    return std::to_string(right) + " of " + std::to_string(answered) + " correct";
}

std::string RefAbxResult(int right, int answered) {
    double p = RefAbxPValue(right, answered);
    char buf[32];
    if (p < 0.001) std::snprintf(buf, sizeof buf, "p < 0.001");
    else std::snprintf(buf, sizeof buf, "p = %.3f", p);
    // The verdict uses the unrounded p: 0.0498 prints as 0.050 and still counts as heard.
    return RefAbxScore(right, answered) + " · " + buf + " · " + (p < kHeard ? "you can hear it" : "could be guessing");
}

std::string AbxNote::stamp(std::time_t t) {
    std::tm local {};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H.%M.%S", &local);
    return buf;
}

std::string AbxNote::text(const AbxSession& s, const std::string& stampText) const {
    const int sides[2] = {s.first(), s.second()};
    std::string out = "Quorvel ABX test  ·  " + stampText + "\n\n";
    char buf[160];
    for (int i = 0; i < 2; ++i) {
        std::snprintf(buf, sizeof buf, "%d   %s   match gain %+.1f dB   ", i + 1, letter(sides[i]), gainDb[i]);
        out += buf + names[i] + "\n";
    }
    out += "\n" + RefAbxResult(s.right(), s.answered()) + "\n";
    if (s.answered() < s.trials()) {
        std::snprintf(buf, sizeof buf, "(Stopped after %d of %d trials.)\n", s.answered(), s.trials());
        out += buf;
    }
    out += "\nTrial   X   Answer   Result   Answered at   Listened\n";
    int n = 0;
    for (const AbxTrial& t : s.done()) {
        // x and answer index sides directly, which holds because answer() files a trial only with
        // a guess of 0 or 1.
        std::snprintf(buf, sizeof buf, "%-5d   %s   %-6s   %-6s   %-11s   %.1f s\n", ++n, letter(sides[t.x]),
                      letter(sides[t.answer]), t.right() ? "right" : "wrong", clockTime(t.answeredAt).c_str(),
                      t.answeredAt - t.startedAt);
        out += buf;
    }
    out += "\n(p is the chance of at least this many correct answers by guessing.)\n";
    return out;
}

}  // namespace qrvl
