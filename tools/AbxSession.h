#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace qrvl {

// Where the draws of X come from: 0 (X is the first) or 1 (the second), each
// equally likely and not predictable from the earlier ones. Tests hand in
// their own sequence.
class AbxPicks {
public:
    virtual ~AbxPicks() = default;
    virtual int next() = 0;
};

// The kernel's cryptographic generator (getrandom(2)).
class SystemPicks final : public AbxPicks {
public:
    int next() override;
};

// One trial of an ABX session.
struct AbxTrial {
    int x = 0;        // 0: X was the first side, 1: the second
    int answer = -1;  // 0 or 1; -1 while unanswered
    double startedAt = 0, answeredAt = 0;  // absolute seconds
    bool right() const { return answer == x; }
};

// An ABX session between two sides (0 A, 1 B, 2 C): in every trial X is
// drawn anew as one of the two; the listener hears the first, the second and
// X (tiles 0, 1, 2) as often as they like and answers which one X is.
class AbxSession {
public:
    static constexpr int kDefaultTrials = 16;
    static constexpr int kMaxTrials = 100;

    // False (and nothing changes) unless the sides are two different ones
    // of 0..2. The number of trials is clamped to 1..kMaxTrials.
    bool start(int first, int second, int trials, double now, AbxPicks& picks);
    // Answers the current trial (0: X is the first, 1: the second) and draws
    // the next one. True when that was the last trial: the session is over.
    bool answer(int guess, double now, AbxPicks& picks);
    void stop() { running_ = false; }

    bool running() const { return running_; }
    int first() const { return first_; }
    int second() const { return second_; }
    int trials() const { return trials_; }
    double startedAt() const { return startedAt_; }
    // The side a tile plays: the first, the second, or what X stands for.
    int tileSide(int tile) const;
    int answered() const { return static_cast<int>(done_.size()); }
    int right() const;
    const std::vector<AbxTrial>& done() const { return done_; }
    const AbxTrial& current() const { return current_; }

private:
    void draw(double now, AbxPicks& picks);

    bool running_ = false;
    int first_ = 0, second_ = 1, trials_ = kDefaultTrials;
    double startedAt_ = 0;
    AbxTrial current_;
    std::vector<AbxTrial> done_;
};

// The one-sided binomial p-value: the chance of at least `k` right answers
// out of `n` by guessing, sum over i >= k of C(n, i) / 2^n. 1 for k <= 0.
double RefAbxPValue(int k, int n);
// "7 of 10 correct".
std::string RefAbxScore(int right, int answered);
// "12 of 16 correct · p = 0.038 · you can hear it".
std::string RefAbxResult(int right, int answered);

// The record of a finished or stopped session, written as a level note.
struct AbxNote {
    std::string names[2];      // display names of the first and second side
    double gainDb[2] = {0, 0};  // their match gains

    // "2026-01-31 14.05.09" in local time: seconds too, so that two short
    // sessions in one minute keep a note each.
    static std::string stamp(std::time_t t);
    std::string text(const AbxSession& s, const std::string& stamp) const;
};

}  // namespace qrvl
