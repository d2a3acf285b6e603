#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "measure/AnaOut.h"
#include "measure/KWeighting.h"

// Loudness and spectrum analyzer of one stereo stream.
//
// Loudness follows ITU-R BS.1770: K-weighting, 400 ms blocks every 100 ms,
// an absolute gate at −70 LUFS and a relative gate 10 LU below the mean of
// the blocks above it. The loudness range follows EBU Tech 3342: 3 s blocks
// every 100 ms, a relative gate 20 LU down, the 10th to 95th percentile.
// Both gates work on histograms of 0.1 LU bins, so their cost does not grow
// with the length of the programme. True peak is found on a 4× oversampled
// signal; the spectrum is a 4096-point FFT cut into 64 bands.
//
// Units: loudness in LUFS, ranges in LU, true peak in dBTP, band levels in
// dB; inside, levels are linear mean squares. -200 means "no value".
//
// The owner's audio thread calls process(); everything else reads `out` or
// asks for a reset. All memory is part of the object: nothing is allocated
// after construction.
class Analyzer {
public:
    static constexpr int kBands = AnaOut::kBands;
    static constexpr int kSubBlocks = 30;  // 3 s of 100 ms sub-blocks
    static constexpr int kHistBins = 900;  // 0.1 LU from −70 to +20 LUFS
    static constexpr int kPeakTaps = 16;   // interpolation taps a phase
    static constexpr int kPeakPhases = 4;  // 4× oversampling
    static constexpr int kFftSize = 4096;
    static constexpr int kFftHop = kFftSize / 2;  // 50 % overlap

    Analyzer();
    Analyzer(const Analyzer&) = delete;
    Analyzer& operator=(const Analyzer&) = delete;

    // The published results.
    AnaOut out;

    // Any thread: ask the audio thread to start over at its next process().
    void requestReset() { resetRequest_.store(true, std::memory_order_relaxed); }

    // Coefficients and tables for a sample rate (48000 when it is not above
    // 0), then a reset. process() calls it whenever the rate changes; call it
    // directly only while no audio thread uses the analyzer.
    void setup(double rate);

    // Audio thread: feeds `frames` frames; sample i of each channel is at
    // index i × stride. Instantiated for float and double.
    template <typename T>
    void process(const T* left, const T* right, int frames, double rate, int stride);

    double rate() const { return rate_; }
    // Frequency bins that make up band j (0 to 63), both included.
    int firstBin(int j) const { return bandFirst_[j]; }
    int lastBin(int j) const { return bandLast_[j]; }

private:
    struct Histogram {
        std::array<std::uint32_t, kHistBins> count;
        std::array<double, kHistBins> energy;  // sum of the blocks' mean squares
        std::uint64_t total;
    };
    struct Cf {
        float re, im;
    };

    void reset();
    void endSub();
    void fft();
    static void addBlock(Histogram& h, double meanSquare);
    static int binOf(double lufs);

    std::atomic<bool> resetRequest_ {false};
    double rate_ = 0;  // 0 until the first process() sets the analyzer up
    KWeighting kw_;
    double kState_[2][2][2] = {};  // [channel][shelf, high-pass][s1, s2]

    double subSum_ = 0;  // K-weighted squares of both channels
    int subCount_ = 0;
    int subLength_ = 4800;  // frames in 100 ms

    std::array<double, kSubBlocks> ring_ {};  // sub-block mean squares
    int ringValid_ = 0;
    int ringPos_ = 0;

    Histogram integratedHist_ {};
    Histogram rangeHist_ {};
    int silentSubs_ = 0;

    double peak_ = 0;  // largest true peak since the reset, linear
    // The rings of the 16 newest left and right samples, as pairs, stored
    // twice so that the window ending at the newest sample is contiguous.
    double peakRing_[2 * kPeakTaps][2] = {};
    int peakPos_ = 0;
    double peakTable_[kPeakPhases][kPeakTaps] = {};

    std::array<float, kFftSize> spectrumIn_ {};  // mono
    int spectrumFill_ = 0;
    std::array<float, kFftSize> window_ {};
    std::array<Cf, kFftSize> work_ {};
    std::array<int, kBands> bandFirst_ {};
    std::array<int, kBands> bandLast_ {};
    std::array<float, kBands> bandTilt_ {};
    std::array<float, kBands> bandLevel_ {};
};
