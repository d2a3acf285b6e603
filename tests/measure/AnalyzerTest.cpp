// The analyzer's own behaviour: levels of known signals, the gates and their
// thresholds, true peak, the spectrum, resets.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "measure/Analyzer.h"
#include "measure/TestSignals.h"

using testsig::Stereo;

namespace {

constexpr float kNone = -200.0f;

std::unique_ptr<Analyzer> makeAnalyzer() {
    return std::make_unique<Analyzer>();
}

// Feeds frames [from, to) in blocks, as a capture cycle would.
void feed(Analyzer& an, const Stereo& s, std::size_t from = 0, std::size_t to = SIZE_MAX, int block = 512) {
    to = std::min(to, s.frames());
    for (std::size_t i = from; i < to; i += block) {
        const int n = int(std::min<std::size_t>(block, to - i));
        an.process(s.l.data() + i, s.r.data() + i, n, s.rate, 1);
    }
}

std::size_t subBlock(double rate) {
    return std::size_t(std::llround(rate / 10));
}

struct SineCase {
    double rate;
    bool bothChannels;
    double lufs;  // expected integrated and short-term loudness
};

class SineLevel : public testing::TestWithParam<SineCase> {};

TEST_P(SineLevel, ReadsTheKnownLoudness) {
    const SineCase c = GetParam();
    Stereo s {c.rate};
    testsig::sine(s, 1000.0, -20.0, 5.0, c.bothChannels);  // peak amplitude 0.1
    auto an = makeAnalyzer();
    feed(*an, s);
    EXPECT_NEAR(an->out.integrated, c.lufs, 0.03);
    EXPECT_NEAR(an->out.shortTerm, c.lufs, 0.03);
    EXPECT_NEAR(an->out.truePeak, -20.0, 0.05);
    EXPECT_NEAR(an->out.plr, an->out.truePeak - an->out.integrated, 1e-4);
    EXPECT_TRUE(an->out.valid);
    // A steady sine has no loudness range.
    EXPECT_NEAR(an->out.lra, 0.0, 0.15);
}

INSTANTIATE_TEST_SUITE_P(Rates, SineLevel,
                         testing::Values(SineCase {48000, true, -20.0}, SineCase {48000, false, -23.01},
                                         SineCase {44100, true, -20.0}, SineCase {44100, false, -23.01}));

TEST(Analyzer, DigitalSilenceHasNoValues) {
    Stereo s {48000};
    testsig::silence(s, 10.0);
    auto an = makeAnalyzer();
    feed(*an, s);
    EXPECT_EQ(an->out.integrated, kNone);
    EXPECT_EQ(an->out.shortTerm, kNone);
    EXPECT_EQ(an->out.lra, kNone);
    EXPECT_EQ(an->out.truePeak, kNone);
    EXPECT_EQ(an->out.plr, kNone);
    EXPECT_FALSE(an->out.valid);
    for (const auto& b : an->out.bands) EXPECT_EQ(b.load(), kNone);
}

TEST(Analyzer, ShortTermGoesBlankAfter31SilentSubBlocks) {
    // −120 dBFS: far below the −100 dB silence threshold of a sub-block, but
    // not digital zero, so short-term has a level until the rule cuts in.
    Stereo s {48000};
    testsig::sine(s, 1000.0, -120.0, 3.2);
    const std::size_t sub = subBlock(s.rate);
    auto an = makeAnalyzer();
    feed(*an, s, 0, 30 * sub, int(sub));
    EXPECT_NEAR(an->out.shortTerm, -120.0, 0.1);
    EXPECT_FALSE(an->out.valid);
    EXPECT_EQ(an->out.integrated, kNone);
    feed(*an, s, 30 * sub, 31 * sub, int(sub));
    EXPECT_EQ(an->out.shortTerm, kNone);
}

TEST(Analyzer, FirstSubBlocks) {
    Stereo s {48000};
    testsig::sine(s, 1000.0, -20.0, 1.0);
    const std::size_t sub = subBlock(s.rate);
    auto an = makeAnalyzer();
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        feed(*an, s, (k - 1) * sub, k * sub, int(sub));
        // Short-term is the mean of what there is so far.
        EXPECT_NEAR(an->out.shortTerm, -20.0, 0.05);
        if (k < 4) {
            EXPECT_EQ(an->out.integrated, kNone);
            EXPECT_FALSE(an->out.valid);
        } else {
            EXPECT_NEAR(an->out.integrated, -20.0, 0.05);
            EXPECT_TRUE(an->out.valid);
        }
    }
}

TEST(Analyzer, LoudnessRangeNeedsTenShortTermBlocks) {
    // The first whole 3 s block closes with sub-block 30, the tenth with 39.
    Stereo s {44100};
    testsig::sine(s, 1000.0, -20.0, 4.0);
    const std::size_t sub = subBlock(s.rate);
    auto an = makeAnalyzer();
    feed(*an, s, 0, 38 * sub);
    EXPECT_EQ(an->out.lra, kNone);
    feed(*an, s, 38 * sub, 39 * sub);
    EXPECT_NEAR(an->out.lra, 0.0, 0.15);
}

class TruePeak : public testing::TestWithParam<double> {};

TEST_P(TruePeak, QuarterRateSineBetweenItsSamples) {
    // Samples at 45°, 135°, … of a sine at fs/4 lie 3 dB below its peak.
    Stereo s {GetParam()};
    const double a = 0.5;
    for (int n = 0; n < 48000; ++n) {
        const float v = float(a * std::sin(std::numbers::pi / 2 * n + std::numbers::pi / 4));
        s.l.push_back(v);
        s.r.push_back(v);
    }
    auto an = makeAnalyzer();
    feed(*an, s);
    // −6.02 dBTP, where the sample peak is −9.03 dBFS. A short interpolator
    // reads a little high near fs/4 (libebur128 reads −5.92 here); meters are
    // allowed +0.2 / −0.4 dB on this signal (EBU Tech 3341).
    const double peak = 20 * std::log10(a);
    EXPECT_LE(an->out.truePeak, peak + 0.2);
    EXPECT_GE(an->out.truePeak, peak - 0.4);
}

INSTANTIATE_TEST_SUITE_P(Rates, TruePeak, testing::Values(48000.0, 44100.0));

struct EdgeCase {
    double rate;
    int topBin;  // last bin of the top band
};

class BandEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(BandEdges, CoverTwentyHertzToTheTop) {
    const EdgeCase c = GetParam();
    auto an = makeAnalyzer();
    an->setup(c.rate);
    EXPECT_EQ(an->lastBin(63), c.topBin);
    EXPECT_GE(an->firstBin(0), 1);
    for (int j = 0; j < 64; ++j) {
        EXPECT_LE(an->firstBin(j), an->lastBin(j));
        EXPECT_LE(an->lastBin(j), 2047);
        if (j > 0) {  // ascending, without gaps
            EXPECT_GE(an->firstBin(j), an->firstBin(j - 1)) << j;
            EXPECT_LE(an->firstBin(j), an->lastBin(j - 1) + 1) << j;
        }
    }
}

// 48 kHz: 20 kHz is bin 1706.7; 44.1 kHz: 20 kHz is bin 1857.6; 32 kHz:
// 16 kHz is bin 2048, the top usable bin is 2047.
INSTANTIATE_TEST_SUITE_P(Rates, BandEdges,
                         testing::Values(EdgeCase {48000, 1706}, EdgeCase {44100, 1857}, EdgeCase {32000, 2047}));

TEST(Analyzer, SpectrumOfASineRisesQuicklyAndFallsSlowly) {
    const double rate = 48000;
    const int j = 40;  // 1499 Hz to 1670 Hz
    const double fl = 20 * std::pow(1000.0, j / 64.0), fh = 20 * std::pow(1000.0, (j + 1) / 64.0);
    const double centre = std::sqrt(fl * fh);
    const double tilt = 3 * std::log2(centre / 1000);
    Stereo s {rate};
    testsig::sine(s, centre, 20 * std::log10(0.5), 2048 * 40 / rate);
    auto an = makeAnalyzer();
    feed(*an, s);
    // A Hann-windowed sine of amplitude A: the positive bins hold
    // N²·A²·3/32, scaled by 2^−22 that is A²·3/8.
    const double expected = 10 * std::log10(0.25 * 3 / 8) + tilt;
    EXPECT_NEAR(an->out.bands[j], expected, 0.3);
    EXPECT_LT(an->out.bands[j - 1], expected - 20);
    EXPECT_LT(an->out.bands[j + 1], expected - 20);
    EXPECT_LT(an->out.bands[10], expected - 60);
    EXPECT_LT(an->out.bands[60], expected - 60);

    // Ten spectra later (2048 frames each) it has fallen by exactly 15 dB.
    const float before = an->out.bands[j];
    Stereo quiet {rate};
    testsig::silence(quiet, 2048 * 10 / rate);
    feed(*an, quiet);
    EXPECT_NEAR(an->out.bands[j], before - 15.0f, 1e-3);
}

TEST(Analyzer, StartsOverOnResetAndOnRateChange) {
    for (bool byRate : {false, true}) {
        SCOPED_TRACE(byRate ? "rate change" : "reset request");
        Stereo s {48000};
        testsig::sine(s, 1000.0, -20.0, 5.0);
        auto an = makeAnalyzer();
        feed(*an, s);
        ASSERT_TRUE(an->out.valid);
        const double next = byRate ? 44100 : 48000;
        if (!byRate) an->requestReset();
        an->process<float>(nullptr, nullptr, 0, next, 1);
        EXPECT_EQ(an->rate(), next);
        EXPECT_EQ(an->out.integrated, kNone);
        EXPECT_EQ(an->out.shortTerm, kNone);
        EXPECT_EQ(an->out.truePeak, kNone);
        EXPECT_EQ(an->out.lra, kNone);
        EXPECT_EQ(an->out.bands[30], kNone);
        EXPECT_FALSE(an->out.valid);

        // Measuring starts from scratch: half the level shows at once.
        Stereo t {next};
        testsig::sine(t, 1000.0, -26.0, 5.0);
        feed(*an, t);
        EXPECT_NEAR(an->out.integrated, -26.0, 0.03);
        EXPECT_NEAR(an->out.truePeak, -26.0, 0.05);
    }
}

TEST(Analyzer, AnUnknownRateIsMeasuredAs48k) {
    Stereo s {48000};
    testsig::sine(s, 1000.0, -20.0, 5.0);
    auto an = makeAnalyzer();
    for (std::size_t i = 0; i < s.frames(); i += 512)
        an->process(s.l.data() + i, s.r.data() + i, int(std::min<std::size_t>(512, s.frames() - i)), 0.0, 1);
    EXPECT_EQ(an->rate(), 48000);
    EXPECT_NEAR(an->out.integrated, -20.0, 0.03);
}

TEST(Analyzer, RecoversFromANonFiniteSample) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        Stereo s {48000};
        testsig::sine(s, 1000.0, -20.0, 8.0);
        s.l[3 * 48000 + 17] = bad;
        auto an = makeAnalyzer();
        feed(*an, s);
        EXPECT_NEAR(an->out.shortTerm, -20.0, 0.03);
        EXPECT_NEAR(an->out.integrated, -20.0, 0.1);
    }
}

TEST(Analyzer, StrideBlockSizeAndSampleTypeDoNotMatter) {
    Stereo s {48000};
    testsig::Noise nl(1), nr(2);
    testsig::pink(s, nl, nr, 0.0, 4.0);
    testsig::sine(s, 440.0, -6.0, 1.0);

    // Interleaved float in 512-frame blocks.
    std::vector<float> inter(2 * s.frames());
    for (std::size_t i = 0; i < s.frames(); ++i) inter[2 * i] = s.l[i], inter[2 * i + 1] = s.r[i];
    auto a = makeAnalyzer();
    for (std::size_t i = 0; i < s.frames(); i += 512)
        a->process(inter.data() + 2 * i, inter.data() + 2 * i + 1, int(std::min<std::size_t>(512, s.frames() - i)),
                   s.rate, 2);

    // Planar double, one frame a call.
    std::vector<double> l(s.l.begin(), s.l.end()), r(s.r.begin(), s.r.end());
    auto b = makeAnalyzer();
    for (std::size_t i = 0; i < s.frames(); ++i) b->process(&l[i], &r[i], 1, s.rate, 1);

    EXPECT_TRUE(a->out.valid);
    EXPECT_EQ(a->out.integrated, b->out.integrated);
    EXPECT_EQ(a->out.shortTerm, b->out.shortTerm);
    EXPECT_EQ(a->out.truePeak, b->out.truePeak);
    EXPECT_EQ(a->out.lra, b->out.lra);
    EXPECT_EQ(a->out.plr, b->out.plr);
    for (int j = 0; j < 64; ++j) EXPECT_EQ(a->out.bands[j], b->out.bands[j]) << j;
}

TEST(AnaOut, CopiesAndClearsFieldByField) {
    Stereo s {48000};
    testsig::sine(s, 1000.0, -20.0, 5.0);
    auto an = makeAnalyzer();
    feed(*an, s);
    AnaOut held;
    held.copyFrom(an->out);
    EXPECT_EQ(held.integrated, an->out.integrated);
    EXPECT_EQ(held.truePeak, an->out.truePeak);
    EXPECT_EQ(held.bands[33], an->out.bands[33]);
    EXPECT_TRUE(held.valid);
    held.clear();
    EXPECT_EQ(held.integrated, kNone);
    EXPECT_EQ(held.bands[33], kNone);
    EXPECT_FALSE(held.valid);
}

}  // namespace
