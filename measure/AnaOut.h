#pragma once

#include <array>
#include <atomic>

// The published results of one Analyzer. The audio thread stores every field
// on its own; readers on other threads copy them one by one and may see a
// mix of two consecutive 100 ms updates. -200 means "no value".
struct AnaOut {
    static constexpr int kBands = 64;
    static constexpr float kNone = -200.0f;

    std::atomic<float> integrated {kNone};         // LUFS, gated
    std::atomic<float> shortTerm {kNone};          // LUFS, last 3 s
    std::atomic<float> truePeak {kNone};           // dBTP, largest since the last reset
    std::atomic<float> plr {kNone};                // LU, truePeak − integrated
    std::atomic<float> lra {kNone};                // LU, loudness range
    std::array<std::atomic<float>, kBands> bands;  // dB, smoothed spectrum
    std::atomic<bool> valid {false};               // a 400 ms block passed the −70 LUFS gate

    AnaOut();
    AnaOut(const AnaOut&) = delete;
    AnaOut& operator=(const AnaOut&) = delete;

    // Every level to -200, valid false.
    void clear();
    // Field by field, with atomic loads and stores.
    void copyFrom(const AnaOut& from);
};
