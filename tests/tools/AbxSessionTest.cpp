// ABX sessions: the binomial p-value against exact integer arithmetic, the
// draw and scoring of trials, the result text and the note.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "tools/AbxSession.h"

namespace qrvl::test {
namespace {

// Draws handed out in the order given.
struct ScriptedPicks final : AbxPicks {
    // The front is the next draw. Once the list is empty every draw is 0, so a test that does not
    // care about X needs no script.
    std::deque<int> next_;
    int next() override {
        int v = next_.empty() ? 0 : next_.front();
        if (!next_.empty()) next_.pop_front();
        return v;
    }
};

// The p-value is the chance of k or more right out of n by guessing: the sum of C(n, i) for i from
// k to n, over 2^n. Walking k down from n lets `tail` grow by one term per score.
TEST(AbxPValue, IsExactForEveryScoreUpToAHundredTrials) {
    using u128 = unsigned __int128;
    for (int n = 1; n <= 100; ++n) {
        // Row n of Pascal's triangle in exact integers (C(100, 50) < 2^97).
        std::vector<u128> row(static_cast<std::size_t>(n) + 1, 0);
        row[0] = 1;
        // Builds the row in place. i runs downwards so that row[i - 1] still holds the previous
        // row's value when it is added.
        for (int r = 1; r <= n; ++r)
            for (int i = r; i > 0; --i) row[i] += row[i - 1];
        u128 tail = 0;
        for (int k = n; k >= 0; --k) {
            tail += row[static_cast<std::size_t>(k)];
            // Scaling by 2^-n changes only the exponent. The tolerance below is relative, so tiny
            // p-values are held as tightly as large ones.
            long double exact = std::ldexp(static_cast<long double>(tail), -n);
            double p = RefAbxPValue(k, n);
            ASSERT_NEAR(p, static_cast<double>(exact), 1e-13 * static_cast<double>(exact)) << k << " of " << n;
        }
    }
    // The ends outside the sum: a score of zero or less is certain to be reached, one above the
    // number of trials is impossible.
    EXPECT_EQ(RefAbxPValue(0, 0), 1.0);
    EXPECT_EQ(RefAbxPValue(-3, 10), 1.0);
    EXPECT_EQ(RefAbxPValue(11, 10), 0.0);
}

TEST(AbxResult, SaysWhetherTheScoreBeatsGuessing) {
    struct Case {
        int right, answered;
        const char* text;
    } cases[] = {
        {12, 16, "12 of 16 correct · p = 0.038 · you can hear it"},
        {11, 16, "11 of 16 correct · p = 0.105 · could be guessing"},
        {16, 16, "16 of 16 correct · p < 0.001 · you can hear it"},
        {0, 0, "0 of 0 correct · p = 1.000 · could be guessing"},
        {5, 5, "5 of 5 correct · p = 0.031 · you can hear it"},
    };
    // For 12 of 16 the tail is 1820 + 560 + 120 + 16 + 1 = 2517, over 65536 gives 0.038; one fewer
    // right adds 4368 and gives 0.105.
    for (const Case& c : cases) EXPECT_EQ(RefAbxResult(c.right, c.answered), c.text);
    EXPECT_EQ(RefAbxScore(7, 10), "7 of 10 correct");
}

TEST(AbxSession, DrawsXForEveryTrialScoresTheAnswersAndEndsAfterTheLast) {
    ScriptedPicks picks;
    // start() takes the first draw, and each accepted answer but the last takes another. 0 makes X
    // the first side, 1 the second. The fourth value stays unused: had the rejected answer drawn
    // too, X would be side 2 after the wrong one.
    picks.next_ = {1, 0, 0, 1};
    AbxSession s;
    ASSERT_TRUE(s.start(1, 2, 3, 100, picks));
    EXPECT_TRUE(s.running());
    // Tiles: the first, the second, and X standing for the drawn one.
    EXPECT_EQ(s.tileSide(0), 1);
    EXPECT_EQ(s.tileSide(1), 2);
    EXPECT_EQ(s.tileSide(2), 2);
    // The return value is true only for the answer that ends the session, not for a right one.
    EXPECT_FALSE(s.answer(1, 104, picks));  // right
    EXPECT_EQ(s.tileSide(2), 1);
    EXPECT_FALSE(s.answer(5, 105, picks));  // not an answer
    EXPECT_FALSE(s.answer(1, 106, picks));  // wrong
    EXPECT_EQ(s.tileSide(2), 1);
    EXPECT_EQ(s.answered(), 2);
    EXPECT_EQ(s.right(), 1);
    EXPECT_TRUE(s.answer(0, 109.5, picks));  // right, and the last
    EXPECT_FALSE(s.running());
    // Once the session has ended, a further answer is refused and adds no trial.
    EXPECT_FALSE(s.answer(0, 110, picks));
    ASSERT_EQ(s.done().size(), 3u);
    EXPECT_EQ(s.right(), 2);
    // A trial starts at the moment the previous one was answered. The rejected answer at 105 does
    // not restart the clock, so the third runs from 106 to 109.5.
    EXPECT_DOUBLE_EQ(s.done()[1].startedAt, 104);
    EXPECT_DOUBLE_EQ(s.done()[2].answeredAt - s.done()[2].startedAt, 3.5);
}

TEST(AbxSession, NeedsTwoDifferentSidesAndKeepsTheTrialsInRange) {
    ScriptedPicks picks;
    AbxSession s;
    // The same side twice, then a side below 0 and one above 2.
    for (auto [a, b] : {std::pair {1, 1}, std::pair {-1, 2}, std::pair {0, 3}}) EXPECT_FALSE(s.start(a, b, 16, 0, picks));
    EXPECT_FALSE(s.running());
    ASSERT_TRUE(s.start(0, 2, 500, 0, picks));
    EXPECT_EQ(s.trials(), AbxSession::kMaxTrials);
    // Starting again while a session runs replaces it, sides included; the trial count is raised
    // to 1.
    ASSERT_TRUE(s.start(2, 0, -4, 0, picks));
    EXPECT_EQ(s.trials(), 1);
    EXPECT_EQ(s.tileSide(0), 2);
}

TEST(AbxSession, SystemDrawsGiveBothAnswersAndNothingElse) {
    SystemPicks picks;
    int seen[2] = {0, 0};
    for (int i = 0; i < 400; ++i) {
        int v = picks.next();
        // Stops the test before a stray value could index outside `seen`.
        ASSERT_TRUE(v == 0 || v == 1) << v;
        ++seen[v];
    }
    // Both fail to show with a chance of 2^-399; a stuck or biased source
    // lands far outside this band (about 8 standard deviations wide).
    EXPECT_GT(seen[0], 120);
    EXPECT_GT(seen[1], 120);
}

TEST(AbxNote, HoldsTheSourcesTheirGainsTheResultAndEveryTrial) {
    ScriptedPicks picks;
    // X is A in the first trial and C in the second. Both are answered with A, so one is right and
    // one wrong: 1 of 2, with p = 3/4.
    picks.next_ = {0, 1};
    AbxSession s;
    ASSERT_TRUE(s.start(0, 2, 16, 1000, picks));
    s.answer(0, 1006.25, picks);
    s.answer(0, 1010, picks);
    AbxNote note;
    note.names[0] = "Your mix (DAW)";
    note.names[1] = "quiet.wav";
    // Rounded to -3.0 in the note; the second gain keeps its default and prints as +0.0.
    note.gainDb[0] = -3.04;
    std::string text = note.text(s, "2026-12-20 12.00.00");
    EXPECT_EQ(text.rfind("Quorvel ABX test  ·  2026-12-20 12.00.00\n\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n1   A   match gain -3.0 dB   Your mix (DAW)\n2   C   match gain +0.0 dB   quiet.wav\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n1 of 2 correct · p = 0.750 · could be guessing\n(Stopped after 2 of 16 trials.)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n1       A   A        right    "), std::string::npos) << text;
    // The times are exact halves in binary, 6.25 and 3.75 s, and rounding to the even digit prints
    // them as 6.2 and 3.8.
    EXPECT_NE(text.find("   6.2 s\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n2       C   A        wrong    "), std::string::npos) << text;
    EXPECT_NE(text.find("   3.8 s\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace qrvl::test
