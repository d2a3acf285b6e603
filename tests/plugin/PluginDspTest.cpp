// The plugin's audio path on its own: the gain ramp towards what the link
// asks, the fall-back to unity when the link thread stops, the meters the
// status line reports, the transport, and what a host may throw at run().

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio/GainRamp.h"
#include "plugin/PluginDsp.h"

namespace qrvl {
namespace {

constexpr double kRate = 48000;

struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(std::size_t n, float value = 0) : l(n, value), r(n, value) {}
};

// A sine of `amp` on both channels, continuing from `phase` (in frames).
Stereo sine(std::size_t n, double hz, double amp, std::size_t& phase) {
    Stereo s(n);
    for (std::size_t i = 0; i < n; ++i, ++phase) {
        s.l[i] = s.r[i] = static_cast<float>(amp * std::sin(2 * M_PI * hz * static_cast<double>(phase) / kRate));
    }
    return s;
}

// Runs `frames` frames of a constant 0.5 through the DSP in blocks of
// `block`, and returns the output's left channel.
std::vector<float> runConstant(PluginDsp& d, std::size_t frames, std::size_t block, bool beat = true) {
    std::vector<float> out;
    Stereo in(block, 0.5f), o(block);
    for (std::size_t done = 0; done < frames; done += block) {
        if (beat) d.heartbeat();
        const auto n = static_cast<std::uint32_t>(std::min(block, frames - done));
        d.run(in.l.data(), in.r.data(), o.l.data(), o.r.data(), n);
        out.insert(out.end(), o.l.begin(), o.l.begin() + n);
    }
    return out;
}

TEST(PluginDsp, UnityIsABitExactCopyAndASwitchRampsLikeTheTaps) {
    PluginDsp d(kRate);
    std::vector<float> out = runConstant(d, 4096, 512);
    for (float v : out) ASSERT_EQ(v, 0.5f);

    // Off air: the same one-pole ramp as the program's taps, frame by frame.
    d.setTarget(0);
    out = runConstant(d, 9600, 256);
    float g = 1;
    for (std::size_t i = 0; i < 2000; ++i) {
        g += (0.0f - g) * kRampStep;
        ASSERT_NEAR(out[i], 0.5f * g, 1e-6f) << "frame " << i;
    }
    EXPECT_LT(std::fabs(out[48 * 75]), 0.5f * 0.001f) << "below -60 dB within 75 ms";
    EXPECT_EQ(out.back(), 0.0f) << "settled silence is silence";

    // Back on air at A's match gain.
    d.setTarget(0.5012f);
    out = runConstant(d, 9600, 256);
    EXPECT_NEAR(out.back(), 0.5f * 0.5012f, 1e-6f);
    EXPECT_FLOAT_EQ(d.gainNow(), 0.5012f);
}

TEST(PluginDsp, TheRampDoesNotDependOnTheHostsBlockSize) {
    PluginDsp a(kRate), b(kRate);
    a.setTarget(0);
    b.setTarget(0);
    std::vector<float> big = runConstant(a, 3000, 3000);
    // Odd sizes, a single frame and empty cycles in between.
    std::vector<float> small;
    Stereo in(1024, 0.5f), o(1024);
    const std::uint32_t sizes[] = {1, 0, 17, 1024, 0, 5, 953};
    std::size_t done = 0;
    for (int round = 0; done < 3000; ++round) {
        const std::uint32_t n = std::min<std::uint32_t>(sizes[round % 7], static_cast<std::uint32_t>(3000 - done));
        b.heartbeat();
        b.run(in.l.data(), in.r.data(), o.l.data(), o.r.data(), n);
        small.insert(small.end(), o.l.begin(), o.l.begin() + n);
        done += n;
    }
    ASSERT_EQ(small.size(), big.size());
    for (std::size_t i = 0; i < big.size(); ++i) ASSERT_NEAR(small[i], big[i], 1e-6f) << "frame " << i;
}

TEST(PluginDsp, ALinkThreadThatStopsBeatingLeavesTheDawAtUnity) {
    PluginDsp d(kRate);
    d.setTarget(0);
    runConstant(d, 9600, 480);
    ASSERT_EQ(d.gainNow(), 0.0f);
    // No heartbeat from here: silent for a second of audio, then unity.
    std::vector<float> out = runConstant(d, 48000 + 9600, 480, false);
    EXPECT_EQ(out[47000], 0.0f) << "still the program's choice just under a second on";
    EXPECT_EQ(out.back(), 0.5f);
    // A heartbeat again: the program's choice holds again.
    out = runConstant(d, 9600, 480);
    EXPECT_EQ(out.back(), 0.0f);
}

TEST(PluginDsp, TheMetersReadTheMixBeforeTheGain) {
    PluginDsp d(kRate);
    d.setTarget(0);  // off air: measured all the same
    std::size_t phase = 0;
    Stereo o(1024);
    // A stereo 1 kHz sine at -20 dBFS reads -20 LUFS (EBU Tech 3341).
    for (int i = 0; i < 15 * 48000 / 1024; ++i) {
        Stereo in = sine(1024, 1000, 0.1, phase);
        d.heartbeat();
        d.run(in.l.data(), in.r.data(), o.l.data(), o.r.data(), 1024);
    }
    DawSide::Levels l = d.levels();
    EXPECT_NEAR(l.lufs, -20.0, 0.1);
    EXPECT_NEAR(l.peak, 0.1, 0.001);
    EXPECT_NEAR(l.meter[0], -20.0, 0.1);
    EXPECT_NEAR(l.meter[1], -20.0, 0.1);
    EXPECT_NEAR(l.mixDb, -23.0, 0.2);  // the mean square of a sine: half its peak squared
    EXPECT_NEAR(l.band[1], -23.2, 1.0) << "1 kHz is in the middle band";
    EXPECT_LT(l.band[0], -30.0);
    EXPECT_TRUE(d.an.out.valid.load());
    EXPECT_NEAR(d.an.out.integrated.load(), -20.0, 0.2);
}

TEST(PluginDsp, TheTransportIsTheHostsOrElseTheSoundsOwnClock) {
    {
        PluginDsp d(kRate);
        runConstant(d, 48000, 1000);
        EXPECT_TRUE(d.playing()) << "no host transport: sound passing counts as playing";
        EXPECT_NEAR(d.pos(), 1.0, 0.001);
        Stereo quiet(1000), o(1000);
        for (int i = 0; i < 30; ++i) d.run(quiet.l.data(), quiet.r.data(), o.l.data(), o.r.data(), 1000);
        EXPECT_FALSE(d.playing()) << "half a second of silence is a stop";
        EXPECT_LT(d.pos(), 1.6);
    }
    PluginDsp d(kRate);
    d.transport(true, 96000, true, 1);
    EXPECT_DOUBLE_EQ(d.pos(), 2.0);
    EXPECT_TRUE(d.playing());
    runConstant(d, 24000, 1000);
    EXPECT_NEAR(d.pos(), 2.5, 1e-9);
    d.transport(false, 0, true, 0);  // stopped where it is
    runConstant(d, 24000, 1000);
    EXPECT_NEAR(d.pos(), 2.5, 1e-9);
    EXPECT_FALSE(d.playing());
    d.transport(true, -500, false, 0);  // a position before the start reads as the start
    EXPECT_EQ(d.pos(), 0.0);
    d.transport(true, std::numeric_limits<double>::quiet_NaN(), true, std::numeric_limits<double>::infinity());
    EXPECT_EQ(d.pos(), 0.0);
    EXPECT_FALSE(d.playing());
}

TEST(PluginDsp, WhatAHostMayHandOverNeverBreaksIt) {
    PluginDsp d(kRate);
    Stereo in(256, 0.5f), o(256, 9.0f);
    d.run(in.l.data(), in.r.data(), o.l.data(), o.r.data(), 0);
    EXPECT_EQ(o.l[0], 9.0f) << "zero frames: nothing written";
    // A mono connection: the one input on both outputs.
    d.run(in.l.data(), nullptr, o.l.data(), o.r.data(), 256);
    EXPECT_EQ(o.r[10], 0.5f);
    // Nothing connected at all: silence out, and no crash.
    d.run(nullptr, nullptr, o.l.data(), o.r.data(), 256);
    EXPECT_EQ(o.l[10], 0.0f);
    d.run(in.l.data(), in.r.data(), nullptr, nullptr, 256);
    // NaN and infinity from a broken source: the meters recover.
    Stereo broken(256, std::numeric_limits<float>::quiet_NaN());
    broken.r.assign(256, std::numeric_limits<float>::infinity());
    d.run(broken.l.data(), broken.r.data(), o.l.data(), o.r.data(), 256);
    std::size_t phase = 0;
    Stereo big(1024);
    for (int i = 0; i < 200; ++i) {
        Stereo s = sine(1024, 1000, 0.1, phase);
        d.heartbeat();
        d.run(s.l.data(), s.r.data(), big.l.data(), big.r.data(), 1024);
    }
    EXPECT_TRUE(std::isfinite(d.levels().lufs));
    EXPECT_GT(d.levels().lufs, -40.0);
    EXPECT_NEAR(d.levels().peak, 0.1, 0.01);
    // Not a rate at all: the instance runs at 48 kHz.
    PluginDsp odd(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(odd.rate(), 48000.0);
}

}  // namespace
}  // namespace qrvl
