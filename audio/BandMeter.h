#pragma once

#include <atomic>

// Wide and low/mid/high levels of the mono signal (left + right) / 2 of a
// tap or a file player: plain power levels in dB (no weighting), averaged
// over about 3 s; -200 is no level. Low is a one-pole low-pass at 200 Hz,
// high the complement of a one-pole low-pass at 4 kHz, mid what remains.
//
// The audio thread feeds it; the four levels are read from any thread.
class BandMeter {
public:
    // The squares of one cycle, collected by add().
    struct Sums {
        double full = 0, low = 0, high = 0;
    };

    // Audio thread, once a cycle (a tap): `frames` frames at i × stride, with
    // the near-silence handling (blockPeak below 0.0001: 19 cycles still
    // count, up to 400 hold, then no level).
    void process(const float* left, const float* right, int frames, double rate, int stride, float blockPeak);

    // Audio thread, the file player's way: add() every frame at `rate`, then
    // update() once a cycle; no silence handling.
    void add(Sums& sums, double left, double right);
    void update(const Sums& sums, int frames);

    double lowState = 0;   // one-pole low-pass at 200 Hz
    double highState = 0;  // one-pole low-pass at 4 kHz
    double msFull = 0, msLow = 0, msHigh = 0;
    double rate = 48000.0;  // Hz, the owner sets it to its stream's rate
    std::atomic<double> full {-200.0};
    std::atomic<double> low {-200.0};
    std::atomic<double> mid {-200.0};
    std::atomic<double> high {-200.0};

private:
    void coefficients();
    void average(const Sums& sums, int frames);
    void publish();

    int silent_ = 0;  // near-silent cycles in a row
    double a200_ = 0, a4k_ = 0;
    double coefRate_ = 0;  // the rate a200_ and a4k_ were made for
};
