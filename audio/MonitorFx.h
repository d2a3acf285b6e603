#pragma once

#include <atomic>

// Listen mode of every played reference: 0 Stereo, 1 Mono, 2 Left,
// 3 Right, 4 Sides. Written on the main thread, read once a cycle by each
// audio thread.
std::atomic<int>& MonChan();
// Band of every played reference: 0 All, 1 Low, 2 Mid, 3 High.
std::atomic<int>& MonBand();

// The names the controls show: "Stereo", "Mono", "Left", "Right", "Sides";
// "All", "Low", "Mid", "High". An unknown value gives "".
const char* MonChanName(int chan);
const char* MonBandName(int band);

// The monitor filter of one stereo stream: the listen-mode mix and the band
// filter (two cascaded biquads) applied to what is played, after measuring.
//
//   band 1 Low   low-pass 200 Hz twice (4th-order Linkwitz–Riley)
//   band 2 Mid   high-pass 200 Hz, then low-pass 4000 Hz
//   band 3 High  high-pass 4000 Hz twice (4th-order Linkwitz–Riley)
//
// Each tap and file player owns one and uses it only on its audio thread.
class MonitorFx {
public:
    static constexpr int kModes = 5;
    static constexpr int kBands = 4;

    // Main thread: the listen and band controls. Stores the mode (clamped to
    // 0–4) into MonChan() and the band (clamped to 0–3) into MonBand().
    static void select(int chan, int band);

    // Makes the coefficients for a band and a rate and clears every state.
    // Band 0 keeps the coefficients.
    void setup(int band, double rate);

    // Audio thread: one frame in place. Call it only while the mode or the
    // band is not 0; it remakes the filters when the band or the rate changed.
    void run(double& left, double& right, int chan, int band, double rate);

private:
    struct Stage {
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };

    static double filter(const Stage& c, double x, double& s1, double& s2);

    Stage s1_, s2_;
    double left_[2][2] = {};   // [stage][s1, s2]
    double right_[2][2] = {};  // [stage][s1, s2]
    double rate_ = 0;
    int band_ = -1;  // the band the coefficients were made for
};
