#pragma once

#include <atomic>

#include "measure/KWeighting.h"

// The K-weighted loudness meter of a tap or a file player: the ITU-R
// BS.1770 K-weighting of both channels and an exponential average of the
// mean square over about 3 s, published in LUFS (-200: no level).
//
// The audio thread feeds it; `lufs` is read from any thread.
class KMeter {
public:
    // Audio thread, once a cycle (a tap): `frames` frames at i × stride;
    // blockPeak is the cycle's largest absolute sample.
    void process(const float* left, const float* right, int frames, double rate, int stride, float blockPeak);

    // Audio thread, the file player's way: weigh() each frame and add what it
    // returns (the two K-weighted squares) to the cycle's sum, then update()
    // once a cycle with that sum.
    double weigh(double left, double right, double rate);
    void update(double sum, int frames, double rate, float blockPeak);

    // The K-weighting states: shelf s1, s2 and high-pass s1, s2 of the left
    // channel, then the same four of the right.
    double state[8] = {};
    double ms = 0;   // smoothed mean square of both channels, linear
    int silent = 0;  // near-silent cycles in a row
    std::atomic<double> lufs {-200.0};

private:
    void setRate(double rate);

    KWeighting kw_ = KWeighting::forRate(48000.0);
    double kwRate_ = 48000.0;
};
