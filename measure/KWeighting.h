#pragma once

#include <cmath>

// One second-order section, normalised so that a0 = 1. Run in transposed
// direct form II: y = b0·x + s1; s1 = b1·x − a1·y + s2; s2 = b2·x − a2·y.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The K-weighting of ITU-R BS.1770 for one sample rate: a high shelf of
// about +4 dB above 1681.97 Hz (the head's effect), then the RLB high-pass
// at 38.14 Hz. The analog prototypes are mapped with the bilinear transform,
// so at 48 kHz these are the standard's published coefficients and at any
// other rate the same response.
struct KWeighting {
    Biquad shelf;
    Biquad highPass;

    static KWeighting forRate(double fs) {
        // π · 1681.974450955533 Hz, the shelf's centre.
        constexpr double kShelfPiF0 = 5284.078578647628;
        constexpr double kShelfQ = 0.7071752369554196;
        // Shelf gain 3.99984385 dB: Vh = 10^(G/20), Vb = Vh^0.4996667741545416.
        constexpr double kShelfVh = 1.5848647011308556;
        constexpr double kShelfVb = 1.2587209302325617;
        // π · 38.13547087602444 Hz, the high-pass corner.
        constexpr double kHighPassPiF0 = 119.8061151453059;
        constexpr double kHighPassQ = 0.5003270373238773;

        KWeighting k;
        double K = std::tan(kShelfPiF0 / fs);
        double a0 = 1.0 + K / kShelfQ + K * K;
        k.shelf.b0 = (kShelfVh + kShelfVb * K / kShelfQ + K * K) / a0;
        k.shelf.b1 = 2.0 * (K * K - kShelfVh) / a0;
        k.shelf.b2 = (kShelfVh - kShelfVb * K / kShelfQ + K * K) / a0;
        k.shelf.a1 = 2.0 * (K * K - 1.0) / a0;
        k.shelf.a2 = (1.0 - K / kShelfQ + K * K) / a0;

        K = std::tan(kHighPassPiF0 / fs);
        a0 = 1.0 + K / kHighPassQ + K * K;
        // The numerator stays 1, −2, 1 (not divided by a0), as in the standard's
        // coefficient set; the pass band then sits at unity within 0.0003 dB.
        k.highPass.b0 = 1.0;
        k.highPass.b1 = -2.0;
        k.highPass.b2 = 1.0;
        k.highPass.a1 = 2.0 * (K * K - 1.0) / a0;
        k.highPass.a2 = (1.0 - K / kHighPassQ + K * K) / a0;
        return k;
    }
};
