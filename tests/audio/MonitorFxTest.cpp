// Listen modes and band filters.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "audio/MonitorFx.h"

namespace {

struct MixCase {
    int chan, band;
    double l, r;        // in
    double outL, outR;  // out
};

class Mix : public testing::TestWithParam<MixCase> {};

TEST_P(Mix, ListenModes) {
    const MixCase c = GetParam();
    MonitorFx fx;
    double l = c.l, r = c.r;
    fx.run(l, r, c.chan, c.band, 48000);
    EXPECT_DOUBLE_EQ(l, c.outL);
    EXPECT_DOUBLE_EQ(r, c.outR);
}

INSTANTIATE_TEST_SUITE_P(Modes, Mix,
                         testing::Values(MixCase {0, 0, 0.3, -0.1, 0.3, -0.1},   // Stereo
                                         MixCase {1, 0, 0.3, -0.1, 0.1, 0.1},    // Mono
                                         MixCase {2, 0, 0.3, -0.1, 0.3, 0.3},    // Left
                                         MixCase {3, 0, 0.3, -0.1, -0.1, -0.1},  // Right
                                         MixCase {4, 0, 0.3, -0.1, 0.2, 0.2},    // Sides
                                         MixCase {4, 0, 0.4, 0.4, 0.0, 0.0},     // Sides of a mono signal
                                         MixCase {1, 0, 0.4, -0.4, 0.0, 0.0},    // Mono of opposite channels
                                         MixCase {9, 0, 0.3, -0.1, 0.3, -0.1},   // an unknown mode plays stereo
                                         MixCase {0, 7, 0.3, -0.1, 0.3, -0.1}    // an unknown band plays unfiltered
                                         ));

// Level in dB of a steady sine after the filter, relative to its input.
double gainDb(MonitorFx& fx, int chan, int band, double freq, double rate) {
    const int settle = int(rate / 2), measure = int(rate / 2);
    double in = 0, outL = 0, outR = 0;
    for (int n = 0; n < settle + measure; ++n) {
        const double x = std::sin(2 * std::numbers::pi * freq * n / rate);
        double l = x, r = x;
        fx.run(l, r, chan, band, rate);
        if (n >= settle) in += x * x, outL += l * l, outR += r * r;
    }
    EXPECT_NEAR(outL, outR, 1e-9 * in);  // the same signal on both sides here
    return 10 * std::log10(outL / in);
}

struct BandCase {
    int band;
    double freq;
    double minDb, maxDb;
};

class Bands : public testing::TestWithParam<std::tuple<BandCase, double>> {};

TEST_P(Bands, PassAndStop) {
    const auto& [c, rate] = GetParam();
    for (int chan : {0, 1}) {
        SCOPED_TRACE(chan);
        MonitorFx fx;
        const double g = gainDb(fx, chan, c.band, c.freq, rate);
        EXPECT_GE(g, c.minDb);
        EXPECT_LE(g, c.maxDb);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, Bands,
                         testing::Combine(testing::Values(BandCase {1, 100, -1, 0.01},      // Low passes 100 Hz
                                                          BandCase {1, 1000, -200, -40},    // and stops 1 kHz
                                                          BandCase {1, 200, -6.2, -5.8},    // −6 dB at the split
                                                          BandCase {3, 10000, -1, 0.01},    // High passes 10 kHz
                                                          BandCase {3, 1000, -200, -40},    // and stops 1 kHz
                                                          BandCase {3, 100, -200, -60},     // and 100 Hz
                                                          BandCase {3, 4000, -6.2, -5.8},   // −6 dB at the split
                                                          BandCase {2, 1000, -1, 0.01},     // Mid passes 1 kHz
                                                          BandCase {2, 50, -200, -20},      // and stops 50 Hz
                                                          BandCase {2, 16000, -200, -20}),  // and 16 kHz
                                          testing::Values(48000.0, 44100.0)));

TEST(MonitorFx, ChangingTheBandClearsTheStates) {
    MonitorFx fx;
    gainDb(fx, 0, 1, 100, 48000);
    // The low band's filters are full of a 100 Hz tone; after the switch to
    // the high band, silence in gives exact silence out.
    double l = 0, r = 0;
    fx.run(l, r, 0, 3, 48000);
    EXPECT_EQ(l, 0.0);
    EXPECT_EQ(r, 0.0);
    // Without a switch the tail would ring on.
    MonitorFx same;
    gainDb(same, 0, 1, 100, 48000);
    l = r = 0;
    same.run(l, r, 0, 1, 48000);
    EXPECT_NE(l, 0.0);
}

TEST(MonitorFx, ARateChangeRemakesTheCoefficients) {
    MonitorFx fx;
    gainDb(fx, 0, 1, 100, 8000);
    // With the 8 kHz coefficients the split would sit at 1.2 kHz at 48 kHz.
    EXPECT_LT(gainDb(fx, 0, 1, 1000, 48000), -40);
}

TEST(MonitorFx, SelectClampsIntoTheSharedSettings) {
    MonitorFx::select(9, -3);
    EXPECT_EQ(MonChan().load(), 4);
    EXPECT_EQ(MonBand().load(), 0);
    MonitorFx::select(1, 2);
    EXPECT_EQ(MonChan().load(), 1);
    EXPECT_EQ(MonBand().load(), 2);
    EXPECT_STREQ(MonChanName(MonChan()), "Mono");
    EXPECT_STREQ(MonBandName(MonBand()), "Mid");
    EXPECT_STREQ(MonChanName(5), "");
    MonitorFx::select(0, 0);
}

}  // namespace
