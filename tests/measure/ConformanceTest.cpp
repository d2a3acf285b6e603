// Agreement with the published loudness tests (EBU Tech 3341 and 3342, the
// signals generated here) and with libebur128 on programme-like material.

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "measure/Analyzer.h"
#include "measure/KWeighting.h"
#include "measure/TestSignals.h"

using testsig::Stereo;

namespace {

// What the analyzer's outputs hold while there is no measurement.
constexpr float kNone = -200.0f;

struct Segment {
    double dbfs;  // peak level of the 1 kHz sine on both channels
    double seconds;
};

Stereo sines(double rate, const std::vector<Segment>& segments) {
    Stereo s {rate};
    for (const Segment& g : segments) testsig::sine(s, 1000.0, g.dbfs, g.seconds);
    return s;
}

std::string rateName(double rate) {
    return std::to_string(int(rate));
}

// The high-pass numerator sums to zero (1 − 2 + 1), which is what keeps a constant offset out of
// the loudness, so it is compared exactly. The other coefficients get a tolerance for rounding.
TEST(KWeighting, At48kHzIsTheStandardsCoefficientSet) {
    const KWeighting k = KWeighting::forRate(48000);
    EXPECT_NEAR(k.shelf.b0, 1.53512485958697, 1e-12);
    EXPECT_NEAR(k.shelf.b1, -2.69169618940638, 1e-12);
    EXPECT_NEAR(k.shelf.b2, 1.19839281085285, 1e-12);
    EXPECT_NEAR(k.shelf.a1, -1.69065929318241, 1e-12);
    EXPECT_NEAR(k.shelf.a2, 0.73248077421585, 1e-12);
    EXPECT_EQ(k.highPass.b0, 1.0);
    EXPECT_EQ(k.highPass.b1, -2.0);
    EXPECT_EQ(k.highPass.b2, 1.0);
    EXPECT_NEAR(k.highPass.a1, -1.99004745483398, 1e-12);
    EXPECT_NEAR(k.highPass.a2, 0.99007225036621, 1e-12);
}

// EBU Tech 3341: integrated loudness of stationary and gated sines, and
// short-term loudness that must hold its value at every update after 3 s.
struct LoudnessCase {
    // Becomes part of the test's name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<Segment> segments;
    double integrated;    // LUFS
    bool checkShortTerm;  // short-term equals `integrated` from 3 s on
};

// A sine's mean power lies 3 dB below its peak and the second channel adds 3 dB, so −23 dBFS reads
// −23 LUFS. In Case3 the ungated mean is about −24.2, which puts the relative gate near −34.2 and
// drops the −36 parts. Case4 adds −72 parts, which the absolute gate at −70 removes first. Case5
// gates nothing: its energies average to −23.0. In Case9 any 3 s window holds one whole cycle, so
// short-term stays at −23 as well.
const LoudnessCase kLoudnessCases[] = {
    {"Case1", {{-23, 20}}, -23.0, true},
    {"Case2", {{-33, 20}}, -33.0, true},
    {"Case3", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0, false},
    {"Case4", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0, false},
    {"Case5", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0, false},
    // A 3 s cycle of 1.34 s at −20 dBFS and 1.66 s at −30 dBFS, five times.
    {"Case9",
     {{-20, 1.34},
      {-30, 1.66},
      {-20, 1.34},
      {-30, 1.66},
      {-20, 1.34},
      {-30, 1.66},
      {-20, 1.34},
      {-30, 1.66},
      {-20, 1.34},
      {-30, 1.66}},
     -23.0,
     true},
};

class Tech3341 : public testing::TestWithParam<std::tuple<LoudnessCase, double>> {};

TEST_P(Tech3341, LoudnessWithinATenth) {
    const auto& [c, rate] = GetParam();
    const Stereo s = sines(rate, c.segments);
    auto an = std::make_unique<Analyzer>();
    const std::size_t sub = std::size_t(std::llround(rate / 10));
    double worst = 0;
    // One sub-block of 100 ms per call, so that short-term can be read after every update; larger
    // blocks would hide values in between.
    for (std::size_t i = 0; i < s.frames(); i += sub) {
        const int n = int(std::min(sub, s.frames() - i));
        an->process(s.l.data() + i, s.r.data() + i, n, rate, 1);
        // Short-term covers 3 s, so it is checked only once 30 sub-blocks are in, at 48 kHz from
        // frame 144000. Earlier, Case9 would still read the loud part alone, about −20.
        if (c.checkShortTerm && i + n >= 30 * sub) worst = std::max(worst, std::fabs(an->out.shortTerm - c.integrated));
    }
    EXPECT_NEAR(an->out.integrated, c.integrated, 0.1);
    if (c.checkShortTerm) {
        EXPECT_LE(worst, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(Ebu, Tech3341,
                         testing::Combine(testing::ValuesIn(kLoudnessCases), testing::Values(48000.0, 44100.0)),
                         [](const auto& info) {
                             // Gives names such as Case3_48000, so a failure shows both the signal
                             // and the rate.
                             return std::string(std::get<0>(info.param).name) + "_" + rateName(std::get<1>(info.param));
                         });

// EBU Tech 3342: loudness range of stepped sines.
struct RangeCase {
    const char* name;
    std::vector<Segment> segments;
    double lra;  // LU
};

// The range runs from the 10th to the 95th percentile of short-term loudness, after a gate 20 LU
// below the mean. In Case3 the mean is about −23 and the gate about −43, so −40 stays and the
// range is 20. In Case4 the gate lies near −46.7 and drops the −50 parts, which leaves −35 to −20,
// or 15.
const RangeCase kRangeCases[] = {
    {"Case1", {{-20, 20}, {-30, 20}}, 10.0},
    {"Case2", {{-20, 20}, {-15, 20}}, 5.0},
    {"Case3", {{-40, 20}, {-20, 20}}, 20.0},
    {"Case4", {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 15.0},
};

class Tech3342 : public testing::TestWithParam<std::tuple<RangeCase, double>> {};

TEST_P(Tech3342, LoudnessRangeWithinOne) {
    const auto& [c, rate] = GetParam();
    const Stereo s = sines(rate, c.segments);
    auto an = std::make_unique<Analyzer>();
    for (std::size_t i = 0; i < s.frames(); i += 1024)
        an->process(s.l.data() + i, s.r.data() + i, int(std::min<std::size_t>(1024, s.frames() - i)), rate, 1);
    EXPECT_NEAR(an->out.lra, c.lra, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Ebu, Tech3342,
                         testing::Combine(testing::ValuesIn(kRangeCases), testing::Values(48000.0, 44100.0)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + rateName(std::get<1>(info.param));
                         });

// libebur128 on the same material.
struct Reference {
    double integrated, lra, truePeak;
    // The loudness range from libebur128's short-term loudness every 100 ms,
    // gated and cut at the percentiles by sorting. libebur128's own range
    // steps its 3 s blocks by 1 s, which is too coarse where the level moves.
    double lraEvery100ms;
};

// Takes its own copy, since it erases from the list and sorts it.
double rangeBySorting(std::vector<double> st) {
    // Written as a negation so that NaN is dropped too; silence at −inf goes as well.
    std::erase_if(st, [](double v) { return !(v > -70.0); });
    if (st.empty()) return -200;
    double energy = 0;
    for (double v : st) energy += std::pow(10.0, v / 10.0);
    // The mean is taken over energies, not decibels. The loudest value can't lie below that mean,
    // so the gate never empties the list and size() - 1 below can't wrap.
    const double gate = 10.0 * std::log10(energy / double(st.size())) - 20.0;
    std::erase_if(st, [gate](double v) { return v < gate; });
    std::sort(st.begin(), st.end());
    // Picks the nearest rank without interpolating: of 101 values, 0.95 gives index 95 and 0.10
    // gives index 10.
    const auto at = [&st](double p) { return st[std::size_t(std::llround(double(st.size() - 1) * p))]; };
    return at(0.95) - at(0.10);
}

Reference ebur128Of(const Stereo& s) {
    // The mode flags decide which results the state can be asked for later.
    ebur128_state* st = ebur128_init(2, (unsigned long)s.rate,
                                     EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> inter(2 * s.frames());
    for (std::size_t i = 0; i < s.frames(); ++i) inter[2 * i] = s.l[i], inter[2 * i + 1] = s.r[i];
    const std::size_t sub = std::size_t(std::llround(s.rate / 10));
    std::vector<double> shortTerm;
    // Only whole 100 ms blocks are fed; a shorter rest at the end is left out. The count is in
    // frames, so the offset into the interleaved samples is twice i.
    for (std::size_t i = 0; i + sub <= s.frames(); i += sub) {
        ebur128_add_frames_float(st, inter.data() + 2 * i, sub);
        double v = 0;
        // The first value is taken when the 3 s window is full, with the 30th block. A signal of
        // 12 s has 120 blocks and gives 91 values.
        if (i + sub >= 30 * sub && ebur128_loudness_shortterm(st, &v) == EBUR128_SUCCESS) shortTerm.push_back(v);
    }
    Reference r {};
    double tl = 0, tr = 0;
    ebur128_loudness_global(st, &r.integrated);
    ebur128_loudness_range(st, &r.lra);
    ebur128_true_peak(st, 0, &tl);
    ebur128_true_peak(st, 1, &tr);
    // libebur128 returns true peak as a linear amplitude per channel; the higher one counts, and
    // 0.5 becomes −6.02 dB.
    r.truePeak = 20 * std::log10(std::max(tl, tr));
    r.lraEvery100ms = rangeBySorting(shortTerm);
    ebur128_destroy(&st);
    return r;
}

struct ProgrammeCase {
    const char* name;
    bool levelMovesSteadily;  // libebur128's 1 s steps make its own range too coarse
};

Stereo programme(const std::string& kind, double rate) {
    Stereo s {rate};
    // Different seeds make the channels differ, and fixed ones repeat the same signal on every
    // run. Both generators live across the calls below, so the gated parts continue one noise
    // stream.
    testsig::Noise nl(11), nr(12);
    if (kind == "PinkNoise") {
        testsig::pink(s, nl, nr, 0.0, 12.0);
    } else if (kind == "Sweep") {
        testsig::sweep(s, 20.0, 20000.0, -12.0, 12.0);
    } else if (kind == "Ramp") {  // levels spread evenly, so the percentiles show
        testsig::ramp(s, 1000.0, -45.0, -10.0, 40.0);
    } else {  // a gated sequence: loud, quiet, a pause, medium, very quiet
        testsig::pink(s, nl, nr, 4.0, 4.0);
        testsig::pink(s, nl, nr, -12.0, 4.0);
        testsig::silence(s, 2.0);
        testsig::pink(s, nl, nr, -4.0, 4.0);
        testsig::pink(s, nl, nr, -30.0, 4.0);
    }
    return s;
}

class Libebur128 : public testing::TestWithParam<std::tuple<ProgrammeCase, double>> {};

TEST_P(Libebur128, AgreesOnProgramme) {
    const auto& [c, rate] = GetParam();
    const Stereo s = programme(c.name, rate);
    const Reference ref = ebur128Of(s);
    auto an = std::make_unique<Analyzer>();
    for (std::size_t i = 0; i < s.frames(); i += 512)
        an->process(s.l.data() + i, s.r.data() + i, int(std::min<std::size_t>(512, s.frames() - i)), rate, 1);
    // Stops here if nothing was measured, as the comparisons below would then only add noise.
    ASSERT_NE(an->out.integrated, kNone);
    EXPECT_NEAR(an->out.integrated, ref.integrated, 0.1);
    EXPECT_NEAR(an->out.truePeak, ref.truePeak, 0.5);
    EXPECT_NEAR(an->out.lra, ref.lraEvery100ms, 0.5);
    // The ramp climbs 35 dB in 40 s, nearly 0.9 dB for each 1 s step of libebur128's own range,
    // which is more than the tolerance of 0.5.
    if (!c.levelMovesSteadily) {
        EXPECT_NEAR(an->out.lra, ref.lra, 0.5);
    }
    // Kept in the test report as the analyzer's value first, then libebur128's, so that drift
    // within the tolerances can be seen.
    RecordProperty("integrated", std::to_string(an->out.integrated) + " / " + std::to_string(ref.integrated));
    RecordProperty("lra", std::to_string(an->out.lra) + " / " + std::to_string(ref.lra) + " / " +
                              std::to_string(ref.lraEvery100ms));
    RecordProperty("truePeak", std::to_string(an->out.truePeak) + " / " + std::to_string(ref.truePeak));
}

// The names also choose the signal in programme(), where any unknown name falls through to the
// gated sequence; renaming "Sweep" only here would quietly test another signal.
INSTANTIATE_TEST_SUITE_P(Programme, Libebur128,
                         testing::Combine(testing::Values(ProgrammeCase {"PinkNoise", false},
                                                          ProgrammeCase {"Sweep", false},
                                                          ProgrammeCase {"Gated", false}, ProgrammeCase {"Ramp", true}),
                                          testing::Values(48000.0, 44100.0)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + rateName(std::get<1>(info.param));
                         });

}  // namespace
