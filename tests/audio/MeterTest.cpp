// The loudness meter and the band meter of taps and file players.

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/BandMeter.h"
#include "audio/KMeter.h"
#include "measure/TestSignals.h"

using testsig::Stereo;

namespace {

constexpr int kCycle = 512;  // frames a capture cycle

float blockPeak(const Stereo& s, std::size_t from, int n) {
    float p = 0;
    for (int i = 0; i < n; ++i) p = std::max({p, std::fabs(s.l[from + i]), std::fabs(s.r[from + i])});
    return p;
}

void feed(KMeter& km, const Stereo& s) {
    for (std::size_t i = 0; i + kCycle <= s.frames(); i += kCycle)
        km.process(&s.l[i], &s.r[i], kCycle, s.rate, 1, blockPeak(s, i, kCycle));
}

double ebur128Integrated(const Stereo& s) {
    ebur128_state* st = ebur128_init(2, (unsigned long)s.rate, EBUR128_MODE_I);
    std::vector<float> inter(2 * s.frames());
    for (std::size_t i = 0; i < s.frames(); ++i) inter[2 * i] = s.l[i], inter[2 * i + 1] = s.r[i];
    ebur128_add_frames_float(st, inter.data(), s.frames());
    double v = 0;
    ebur128_loudness_global(st, &v);
    ebur128_destroy(&st);
    return v;
}

class KMeterRate : public testing::TestWithParam<double> {};

// Steady pink noise: after 20 s the 3 s average has settled on the
// programme's loudness, which libebur128 measures on the same samples.
TEST_P(KMeterRate, ReadsLikeABs1770Meter) {
    Stereo s {GetParam()};
    testsig::Noise nl(5), nr(6);
    testsig::pink(s, nl, nr, -6.0, 20.0);
    KMeter km;
    feed(km, s);
    EXPECT_NEAR(km.lufs, ebur128Integrated(s), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Rates, KMeterRate, testing::Values(44100.0, 48000.0, 96000.0));

TEST(KMeter, FilePlayerWayMatchesTheTapWay) {
    Stereo s {44100};
    testsig::sine(s, 1000.0, -20.0, 20.0);  // the 3 s average settles in about 15 s
    KMeter tap, file;
    // The tap hands over its interleaved buffer; the file player one frame at a time.
    std::vector<float> inter(2 * s.frames());
    for (std::size_t i = 0; i < s.frames(); ++i) inter[2 * i] = s.l[i], inter[2 * i + 1] = s.r[i];
    for (std::size_t i = 0; i + kCycle <= s.frames(); i += kCycle)
        tap.process(&inter[2 * i], &inter[2 * i + 1], kCycle, s.rate, 2, blockPeak(s, i, kCycle));
    for (std::size_t i = 0; i + kCycle <= s.frames(); i += kCycle) {
        double sum = 0;
        for (int k = 0; k < kCycle; ++k) sum += file.weigh(s.l[i + k], s.r[i + k], s.rate);
        file.update(sum, kCycle, s.rate, blockPeak(s, i, kCycle));
    }
    EXPECT_NEAR(tap.lufs, -20.0, 0.05);
    EXPECT_DOUBLE_EQ(file.lufs, tap.lufs);
}

// A sequence of cycles and what the meter must show after each.
enum class Show { Moves, Holds, Nothing };

// After a loud passage the input drops below 0.0001: 19 quiet cycles still
// count, the 20th to the 400th hold, the 401st shows nothing. Sound brings
// the meter back at once.
TEST(KMeter, QuietCyclesCountThenHoldThenShowNothing) {
    Stereo loud {48000}, quiet {48000};
    testsig::sine(loud, 1000.0, -20.0, 3.0 * kCycle / 48000.0 * 100);
    testsig::sine(quiet, 1000.0, -90.0, double(kCycle) / 48000.0);
    KMeter km;
    feed(km, loud);
    const struct {
        int cycles;
        Show show;
    } steps[] = {{19, Show::Moves}, {1, Show::Holds}, {380, Show::Holds}, {1, Show::Nothing}, {50, Show::Nothing}};
    const float qp = blockPeak(quiet, 0, kCycle);
    int n = 0;
    for (const auto& step : steps) {
        for (int c = 0; c < step.cycles; ++c) {
            const double before = km.lufs;
            km.process(quiet.l.data(), quiet.r.data(), kCycle, quiet.rate, 1, qp);
            ++n;
            SCOPED_TRACE(n);
            switch (step.show) {
                case Show::Moves:
                    EXPECT_LT(km.lufs, before);
                    break;
                case Show::Holds:
                    EXPECT_EQ(km.lufs, before);
                    break;
                case Show::Nothing:
                    EXPECT_EQ(km.lufs, -200.0);
                    break;
            }
        }
    }
    km.process(loud.l.data(), loud.r.data(), kCycle, loud.rate, 1, blockPeak(loud, 0, kCycle));
    EXPECT_GT(km.lufs, -60.0);
}

TEST(KMeter, ExactZerosShowNothing) {
    Stereo s {48000};
    testsig::silence(s, 2.0);
    KMeter km;
    feed(km, s);
    EXPECT_EQ(km.lufs, -200.0);
}

TEST(KMeter, RecoversFromANonFiniteSample) {
    Stereo s {48000};
    testsig::sine(s, 1000.0, -20.0, 20.0);
    s.l[48000] = std::nanf("");
    KMeter km;
    feed(km, s);
    EXPECT_NEAR(km.lufs, -20.0, 0.05);
}

struct BandCase {
    double freq;
    // Allowed range of the low, mid and high levels relative to the wide
    // level, dB. The one-pole splits are gentle: a 10 kHz tone is half high,
    // half mid.
    double min[3], max[3];
};

class BandMeterTone : public testing::TestWithParam<BandCase> {};

TEST_P(BandMeterTone, PutsAToneInItsBand) {
    const BandCase c = GetParam();
    Stereo s {48000};
    testsig::sine(s, c.freq, -10.0, 20.0);
    BandMeter m;
    BandMeter file;
    file.rate = s.rate;
    for (std::size_t i = 0; i + kCycle <= s.frames(); i += kCycle) {
        m.process(&s.l[i], &s.r[i], kCycle, s.rate, 1, blockPeak(s, i, kCycle));
        BandMeter::Sums sums;
        for (int k = 0; k < kCycle; ++k) file.add(sums, s.l[i + k], s.r[i + k]);
        file.update(sums, kCycle);
    }
    // The mono power of a sine of peak 10^(−10/20) is −13.01 dB.
    EXPECT_NEAR(m.full, -13.01, 0.05);
    const double bands[3] = {m.low, m.mid, m.high};
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        EXPECT_GE(bands[b] - m.full, c.min[b]);
        EXPECT_LE(bands[b] - m.full, c.max[b]);
    }
    // The file player's way gives the same levels.
    EXPECT_DOUBLE_EQ(file.full, m.full);
    EXPECT_DOUBLE_EQ(file.low, m.low);
    EXPECT_DOUBLE_EQ(file.mid, m.mid);
    EXPECT_DOUBLE_EQ(file.high, m.high);
}

INSTANTIATE_TEST_SUITE_P(Tones, BandMeterTone,
                         testing::Values(BandCase {50.0, {-0.5, -200, -200}, {0, -10, -30}},
                                         BandCase {1000.0, {-200, -1, -200}, {-10, 0, -10}},
                                         BandCase {10000.0, {-200, -200, -3.5}, {-30, -2, -2}}));

TEST(BandMeter, QuietCyclesCountThenHoldThenShowNothing) {
    Stereo loud {48000}, quiet {48000};
    testsig::sine(loud, 1000.0, -20.0, 3.0 * kCycle / 48000.0 * 100);
    testsig::sine(quiet, 1000.0, -90.0, double(kCycle) / 48000.0);
    BandMeter m;
    for (std::size_t i = 0; i + kCycle <= loud.frames(); i += kCycle)
        m.process(&loud.l[i], &loud.r[i], kCycle, loud.rate, 1, blockPeak(loud, i, kCycle));
    const float qp = blockPeak(quiet, 0, kCycle);
    for (int n = 1; n <= 450; ++n) {
        SCOPED_TRACE(n);
        const double before[4] = {m.full, m.low, m.mid, m.high};
        m.process(quiet.l.data(), quiet.r.data(), kCycle, quiet.rate, 1, qp);
        const double after[4] = {m.full, m.low, m.mid, m.high};
        for (int b = 0; b < 4; ++b) {
            if (n <= 19) {
                EXPECT_LT(after[b], before[b]);
            } else if (n <= 400) {
                EXPECT_EQ(after[b], before[b]);
            } else {
                EXPECT_EQ(after[b], -200.0);
            }
        }
    }
}

TEST(BandMeter, ExactZerosShowNothing) {
    Stereo s {48000};
    testsig::silence(s, 1.0);
    BandMeter m;
    for (std::size_t i = 0; i + kCycle <= s.frames(); i += kCycle) m.process(&s.l[i], &s.r[i], kCycle, s.rate, 1, 0.0f);
    EXPECT_EQ(m.full, -200.0);
    EXPECT_EQ(m.low, -200.0);
    EXPECT_EQ(m.mid, -200.0);
    EXPECT_EQ(m.high, -200.0);
}

}  // namespace
