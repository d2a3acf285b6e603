#pragma once

// The plugin's audio path on the host's real-time thread: passes the DAW's
// mix, ramps it towards the gain the link asks for (silence while a
// reference is on air, side A's match gain while it is), and measures the
// mix for the status line: loudness, band levels, peaks and the analysis.
//
// The link thread and the audio thread share single atomics only. The link
// thread sets the target gain and beats a heartbeat; when the heartbeat
// stops for a second of audio (a link thread that hangs), the audio thread
// goes back to unity by itself. Nothing here locks, allocates or calls the
// system after construction.

#include <atomic>
#include <cstdint>

#include "audio/BandMeter.h"
#include "audio/KMeter.h"
#include "measure/Analyzer.h"
#include "pluginview/DawSide.h"

namespace qrvl {

class PluginDsp {
public:
    explicit PluginDsp(double rate);
    PluginDsp(const PluginDsp&) = delete;
    PluginDsp& operator=(const PluginDsp&) = delete;

    // --- link thread ---------------------------------------------------------
    // The gain the DAW ramps to: 1 unity, 0 silent (linear).
    void setTarget(float gain) { target_.store(gain, std::memory_order_relaxed); }
    // The link thread is alive; call it at least every few hundred ms.
    void heartbeat() { beat_.fetch_add(1, std::memory_order_relaxed); }
    // Start the analysis over (the view's "areset").
    void resetAnalysis() { an.requestReset(); }

    // --- audio thread --------------------------------------------------------
    // The host's transport from a time:Position: its frame and speed, each
    // when the host gave it.
    void transport(bool hasFrame, double frame, bool hasSpeed, double speed);
    // One cycle. Input and output may be the same buffers; a port the host
    // left unconnected is null.
    void run(const float* inL, const float* inR, float* outL, float* outR, std::uint32_t frames);

    // --- any thread ----------------------------------------------------------
    double rate() const { return rate_; }
    // Seconds into the DAW's song, and whether it plays. Without a host
    // transport the plugin's own clock runs while sound passes.
    double pos() const { return pos_.load(std::memory_order_relaxed); }
    bool playing() const { return playing_.load(std::memory_order_relaxed); }
    bool hostTransport() const { return hostTransport_.load(std::memory_order_relaxed); }
    float gainNow() const { return gain_.load(std::memory_order_relaxed); }
    float target() const { return target_.load(std::memory_order_relaxed); }
    // The measured mix (before the gain), as the status line reports it.
    DawSide::Levels levels() const;
    std::int64_t cycles() const { return cycles_.load(std::memory_order_relaxed); }

    KMeter km;
    BandMeter bm;
    Analyzer an;

private:
    const double rate_;
    // Link thread -> audio thread.
    std::atomic<float> target_ {1.0f};
    std::atomic<std::uint32_t> beat_ {0};
    // Audio thread -> readers.
    std::atomic<float> gain_ {1.0f};
    std::atomic<double> pos_ {0};
    std::atomic<bool> playing_ {false};
    std::atomic<bool> hostTransport_ {false};
    std::atomic<float> chanPeak_[2] = {0.0f, 0.0f};  // decaying peaks, linear
    std::atomic<std::int64_t> cycles_ {0};
    // Audio thread only.
    std::uint32_t seenBeat_ = 0;
    double sinceBeat_ = 0;  // frames since the heartbeat last moved
    double frame_ = 0, speed_ = 0;
    double quietFrames_ = 0;  // without a host transport: frames since sound last passed
    float held_[2] = {0.0f, 0.0f};
};

}  // namespace qrvl
