#include "plugin/PluginDsp.h"

#include <algorithm>
#include <cmath>

#include "audio/GainRamp.h"

namespace qrvl {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// A link thread that has not beaten for this long (in seconds of audio) is
// taken as gone: the DAW plays at unity, as it does when the link is down.
constexpr double kBeatTimeout = 1.0;
// The dial's peaks fall by this factor every 1024 frames without a higher
// one, as the program's taps do per cycle.
constexpr float kPeakDecay = 0.9f;
constexpr double kDecayFrames = 1024.0;
// Without a host transport the plugin's clock runs while sound passes: a
// cycle whose peak is above -80 dBFS counts as sound, and the DAW counts as
// stopped half a second after the last one.
constexpr float kSoundPeak = 0.0001f;
constexpr double kStoppedAfter = 0.5;
// Within this of its target (-80 dB) the gain counts as settled.
constexpr float kSettled = 0.0001f;
// A peak level at or below this reads as no level on the dial (-100 dB).
constexpr float kNoPeak = 0.00001f;

}  // namespace

PluginDsp::PluginDsp(double rate) : rate_(rate > 0 && std::isfinite(rate) ? rate : 48000.0) {
    // Tables and coefficients now, so the first cycle has nothing to set up.
    an.setup(rate_);
    bm.rate = rate_;
}

// Runs on the audio thread.
void PluginDsp::transport(bool hasFrame, double frame, bool hasSpeed, double speed) {
    if (hasFrame && std::isfinite(frame)) frame_ = std::max(0.0, frame);
    if (hasSpeed && std::isfinite(speed)) speed_ = speed;
    if (!hostTransport_.load(kRelaxed)) hostTransport_.store(true, kRelaxed);
    pos_.store(frame_ / rate_, kRelaxed);
    playing_.store(speed_ != 0, kRelaxed);
}

// Runs on the audio thread.
void PluginDsp::run(const float* inL, const float* inR, float* outL, float* outR, std::uint32_t frames) {
    cycles_.fetch_add(1, kRelaxed);
    if (frames == 0) return;
    // A mono host connection: the one input stands for both channels.
    if (!inL) inL = inR;
    if (!inR) inR = inL;
    const int n = static_cast<int>(std::min<std::uint32_t>(frames, 1u << 24));

    // The heartbeat: a link thread that stopped leaves the DAW at unity.
    const std::uint32_t beat = beat_.load(kRelaxed);
    if (beat != seenBeat_) {
        seenBeat_ = beat;
        sinceBeat_ = 0;
    } else if (sinceBeat_ <= kBeatTimeout * rate_) {
        sinceBeat_ += n;
    }
    float target = target_.load(kRelaxed);
    if (!(target >= 0) || sinceBeat_ > kBeatTimeout * rate_) target = 1.0f;

    // Measuring, on the mix as the DAW made it (before our gain, which
    // matching itself sets from these figures); first, so that in-place
    // buffers are read before they are written.
    float peak = 0;
    if (inL) {
        float p[2] = {0.0f, 0.0f};
        for (int i = 0; i < n; ++i) {
            p[0] = std::max(p[0], std::fabs(inL[i]));
            p[1] = std::max(p[1], std::fabs(inR[i]));
        }
        // NaN from a broken host buffer must not stick in the holds.
        for (float& v : p)
            if (!std::isfinite(v)) v = 0.0f;
        peak = std::max(p[0], p[1]);
        const float decay = std::pow(kPeakDecay, static_cast<float>(n / kDecayFrames));
        for (int c = 0; c < 2; ++c) {
            held_[c] = std::max(p[c], held_[c] * decay);
            chanPeak_[c].store(held_[c], kRelaxed);
        }
        km.process(inL, inR, n, rate_, 1, peak);
        bm.process(inL, inR, n, rate_, 1, peak);
        an.process(inL, inR, n, rate_, 1);
    }

    // The transport: the host's advances by its speed; the plugin's own
    // clock runs while sound passes.
    if (hostTransport_.load(kRelaxed)) {
        frame_ = std::max(0.0, frame_ + speed_ * n);
    } else {
        quietFrames_ = peak >= kSoundPeak ? 0 : std::min(quietFrames_ + n, kStoppedAfter * rate_ * 2);
        const bool sound = quietFrames_ < kStoppedAfter * rate_;
        if (sound) frame_ += n;
        playing_.store(sound, kRelaxed);
    }
    pos_.store(frame_ / rate_, kRelaxed);

    // The gain: the same one-pole ramp as the program's taps.
    float g = gain_.load(kRelaxed);
    if (!std::isfinite(g)) g = 1.0f;
    for (int i = 0; i < n; ++i) {
        g += (target - g) * kRampStep;
        const float l = inL ? inL[i] : 0.0f;
        const float r = inR ? inR[i] : 0.0f;
        if (outL) outL[i] = l * g;
        if (outR) outR[i] = r * g;
    }
    // Settled: exactly the target, so that unity is a bit-exact copy and
    // silence never sinks into denormals. A float ramp stalls short of its
    // target; the last step from there is far below hearing.
    if (std::fabs(g - target) < kSettled) g = target;
    gain_.store(g, kRelaxed);
}

DawSide::Levels PluginDsp::levels() const {
    DawSide::Levels l;
    l.mixDb = bm.full.load(kRelaxed);
    l.band[0] = bm.low.load(kRelaxed);
    l.band[1] = bm.mid.load(kRelaxed);
    l.band[2] = bm.high.load(kRelaxed);
    l.lufs = km.lufs.load(kRelaxed);
    float peak = 0;
    for (int c = 0; c < 2; ++c) {
        const float p = chanPeak_[c].load(kRelaxed);
        peak = std::max(peak, p);
        l.meter[c] = p > kNoPeak ? 20.0 * std::log10(static_cast<double>(p)) : -200.0;
    }
    l.peak = peak;
    return l;
}

}  // namespace qrvl
