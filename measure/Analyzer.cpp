#include "measure/Analyzer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// A stream that does not say its rate is taken to run at 48 kHz.
constexpr double kDefaultRate = 48000.0;

// Loudness of a mean square of K-weighted samples, summed over the two
// channels: L = −0.691 + 10·log10(ms). The offset makes a 1 kHz sine read
// its RMS level, since K-weighting lifts 1 kHz by 0.691 dB.
constexpr double kLoudnessOffset = -0.691;
// Mean squares at or below this carry no level (−200 dB).
constexpr double kNoEnergy = 1e-20;
// A sub-block below this mean square (−100 dB) counts as digital silence.
constexpr double kSilentSub = 1e-10;
// After this many silent sub-blocks in a row (3.1 s) short-term shows nothing.
constexpr int kSilentShortTerm = 31;

constexpr double kAbsoluteGate = -70.0;  // LUFS
constexpr double kRelativeGate = -10.0;  // LU below the mean above the absolute gate
constexpr double kRangeGate = -20.0;     // LU, the loudness range's relative gate
constexpr double kRangeLow = 0.10;       // percentiles of the loudness range
constexpr double kRangeHigh = 0.95;
constexpr std::uint64_t kRangeMinBlocks = 10;

// Peaks at or below this (−180 dBTP) carry no level.
constexpr double kNoPeak = 1e-9;

// Bands run from 20 Hz to 20 kHz, or to half the rate when that is lower.
constexpr double kBandLow = 20.0;
constexpr double kBandHigh = 20000.0;
// Band levels: the power of a band's bins scaled by 2^−22, with +3 dB per
// octave above 1 kHz (−3 dB below) so that pink noise lies flat.
constexpr double kBandScale = 1.0 / 4194304.0;
constexpr double kNoBandPower = 1e-14;
constexpr float kNoLevel = -200.0f;
// Smoothing: a band rises 60 % of the way at once and falls at most
// 1.5 dB a spectrum (every 2048 frames).
constexpr float kBandRise = 0.6f;
constexpr float kBandFall = 1.5f;

// Filter states below this hold nothing audible; zeroing them keeps the
// filters out of denormal arithmetic when the input falls silent.
constexpr double kTinyState = 1e-30;

double loudness(double meanSquare) {
    return kLoudnessOffset + 10.0 * std::log10(meanSquare);
}

void flushTiny(double& s) {
    if (std::fabs(s) < kTinyState) s = 0.0;
}

// Reverses the 12 bits of an index below 4096.
unsigned bitReverse12(unsigned v) {
    v = ((v >> 1) & 0x5555u) | ((v & 0x5555u) << 1);
    v = ((v >> 2) & 0x3333u) | ((v & 0x3333u) << 2);
    v = ((v >> 4) & 0x0F0Fu) | ((v & 0x0F0Fu) << 4);
    v = ((v >> 8) & 0x00FFu) | ((v & 0x00FFu) << 8);
    return v >> 4;
}

}  // namespace

Analyzer::Analyzer() {
    bandLevel_.fill(kNoLevel);
}

void Analyzer::setup(double rate) {
    if (!(rate > 0)) rate = kDefaultRate;
    rate_ = rate;
    subLength_ = int(std::clamp<double>(std::round(rate / 10.0), 1.0, double(INT_MAX / 2)));

    kw_ = KWeighting::forRate(rate);
    std::memset(kState_, 0, sizeof kState_);

    // True peak: four phases of a windowed-sinc interpolator between the 8th
    // and 9th newest samples, x = k − 8 + p/4, window 0.5 + 0.5·cos(πx/8.5);
    // each phase is scaled to unity gain at DC.
    constexpr double pi = std::numbers::pi;
    for (int p = 0; p < kPeakPhases; ++p) {
        double sum = 0;
        for (int k = 0; k < kPeakTaps; ++k) {
            const double x = k - 8 + p / 4.0;
            const double sinc = x == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
            peakTable_[p][k] = sinc * (0.5 + 0.5 * std::cos(pi * x / 8.5));
            sum += peakTable_[p][k];
        }
        for (int k = 0; k < kPeakTaps; ++k) peakTable_[p][k] /= sum;
    }

    // Hann window.
    for (int n = 0; n < kFftSize; ++n) window_[n] = float(0.5 - 0.5 * std::cos(2.0 * pi * n / (kFftSize - 1)));

    // 64 bands spaced evenly in log frequency.
    const double top = std::min(rate / 2.0, kBandHigh);
    const double ratio = top / kBandLow;
    const double binWidth = rate / kFftSize;
    for (int j = 0; j < kBands; ++j) {
        const double fl = kBandLow * std::pow(ratio, j / double(kBands));
        const double fh = kBandLow * std::pow(ratio, (j + 1) / double(kBands));
        const int first = std::max(1, int(std::min(std::floor(fl / binWidth), double(kFftHop - 1))));
        const int last = std::max(first, int(std::min(std::floor(fh / binWidth), double(kFftHop - 1))));
        bandFirst_[j] = first;
        bandLast_[j] = last;
        bandTilt_[j] = float(3.0 * std::log2(std::sqrt(fl * fh) / 1000.0));
    }

    reset();
}

// Runs on the audio thread.
void Analyzer::reset() {
    subSum_ = 0;
    subCount_ = 0;
    peak_ = 0;
    spectrumFill_ = 0;
    ringValid_ = 0;
    ringPos_ = 0;
    integratedHist_ = Histogram {};
    rangeHist_ = Histogram {};
    silentSubs_ = 0;
    // The samples of before the reset must not reach the new true peak.
    std::memset(peakRing_, 0, sizeof peakRing_);
    peakPos_ = 0;
    bandLevel_.fill(kNoLevel);
    out.clear();
}

// Runs on the audio thread.
template <typename T>
void Analyzer::process(const T* left, const T* right, int frames, double rate, int stride) {
    if (!(rate > 0)) rate = kDefaultRate;
    if (rate != rate_) setup(rate);
    if (resetRequest_.load(kRelaxed) && resetRequest_.exchange(false)) reset();
    if (frames <= 0 || left == nullptr || right == nullptr) return;

    // The loop keeps the running state in locals and stores it back before
    // anything that reads it (endSub, fft) and at the end.
    const Biquad sh = kw_.shelf;
    const Biquad hp = kw_.highPass;
    double lS1 = kState_[0][0][0], lS2 = kState_[0][0][1];
    double lH1 = kState_[0][1][0], lH2 = kState_[0][1][1];
    double rS1 = kState_[1][0][0], rS2 = kState_[1][0][1];
    double rH1 = kState_[1][1][0], rH2 = kState_[1][1][1];
    double sum = subSum_;
    int count = subCount_;
    int pos = peakPos_;
    double peak = peak_;
    int fill = spectrumFill_;
    const double(&h)[kPeakPhases][kPeakTaps] = peakTable_;

    const std::size_t step = std::size_t(stride > 0 ? stride : 1);
    for (int i = 0; i < frames; ++i) {
        const double l = double(left[std::size_t(i) * step]);
        const double r = double(right[std::size_t(i) * step]);

        // 1. K-weighting: shelf, then high-pass, transposed direct form II.
        const double ls = sh.b0 * l + lS1;
        lS1 = sh.b1 * l - sh.a1 * ls + lS2;
        lS2 = sh.b2 * l - sh.a2 * ls;
        const double lk = hp.b0 * ls + lH1;
        lH1 = hp.b1 * ls - hp.a1 * lk + lH2;
        lH2 = hp.b2 * ls - hp.a2 * lk;
        const double rs = sh.b0 * r + rS1;
        rS1 = sh.b1 * r - sh.a1 * rs + rS2;
        rS2 = sh.b2 * r - sh.a2 * rs;
        const double rk = hp.b0 * rs + rH1;
        rH1 = hp.b1 * rs - hp.a1 * rk + rH2;
        rH2 = hp.b2 * rs - hp.a2 * rk;
        sum += lk * lk + rk * rk;
        if (++count == subLength_) {
            if (!std::isfinite(sum)) {
                // A NaN or infinite sample would stay in the filters for good and
                // end all measuring; the sub-block is dropped as silence instead.
                lS1 = lS2 = lH1 = lH2 = rS1 = rS2 = rH1 = rH2 = 0.0;
                sum = 0.0;
            }
            for (double* s : {&lS1, &lS2, &lH1, &lH2, &rS1, &rS2, &rH1, &rH2}) flushTiny(*s);
            subSum_ = sum;
            subCount_ = count;
            peak_ = peak;
            endSub();
            sum = 0.0;
            count = 0;
        }

        // 2. True peak: the sample itself and three points between the 8th and
        // 9th newest samples (a delay of 7.5 samples does not matter for a
        // maximum).
        peakRing_[pos][0] = peakRing_[pos + kPeakTaps][0] = l;
        peakRing_[pos][1] = peakRing_[pos + kPeakTaps][1] = r;
        const double(*w)[2] = &peakRing_[pos + 1];  // oldest first, newest last
        pos = (pos + 1) & (kPeakTaps - 1);
        double p1[2] = {0, 0}, p2[2] = {0, 0}, p3[2] = {0, 0};  // [left, right]
        for (int k = 0; k < kPeakTaps; ++k) {
            for (int c = 0; c < 2; ++c) {
                p1[c] += h[1][k] * w[k][c];
                p2[c] += h[2][k] * w[k][c];
                p3[c] += h[3][k] * w[k][c];
            }
        }
        const double framePeak = std::max({std::fabs(l), std::fabs(r), std::fabs(p1[0]), std::fabs(p1[1]),
                                           std::fabs(p2[0]), std::fabs(p2[1]), std::fabs(p3[0]), std::fabs(p3[1])});
        if (framePeak > peak) peak = framePeak;

        // 3. Spectrum: a new one every 2048 frames, from the newest 4096.
        spectrumIn_[fill] = float((l + r) * 0.5);
        if (++fill == kFftSize) {
            fft();
            std::memmove(spectrumIn_.data(), spectrumIn_.data() + kFftHop, kFftHop * sizeof(float));
            fill = kFftHop;
        }
    }

    kState_[0][0][0] = lS1, kState_[0][0][1] = lS2;
    kState_[0][1][0] = lH1, kState_[0][1][1] = lH2;
    kState_[1][0][0] = rS1, kState_[1][0][1] = rS2;
    kState_[1][1][0] = rH1, kState_[1][1][1] = rH2;
    subSum_ = sum;
    subCount_ = count;
    peakPos_ = pos;
    peak_ = peak;
    spectrumFill_ = fill;
}

template void Analyzer::process<float>(const float*, const float*, int, double, int);
template void Analyzer::process<double>(const double*, const double*, int, double, int);

int Analyzer::binOf(double lufs) {
    const double b = std::floor((lufs - kAbsoluteGate) * 10.0);
    if (!(b > 0)) return 0;
    return b >= kHistBins - 1 ? kHistBins - 1 : int(b);
}

void Analyzer::addBlock(Histogram& h, double meanSquare) {
    const int b = binOf(loudness(meanSquare));
    ++h.count[b];
    h.energy[b] += meanSquare;
    ++h.total;
}

// Runs on the audio thread: closes a 100 ms sub-block and publishes.
void Analyzer::endSub() {
    const double e = subSum_ / subCount_;
    subSum_ = 0;
    subCount_ = 0;
    ring_[ringPos_] = e;
    ringPos_ = (ringPos_ + 1) % kSubBlocks;
    if (ringValid_ < kSubBlocks) ++ringValid_;

    if (e < kSilentSub) {
        if (silentSubs_ < INT_MAX) ++silentSubs_;
    } else {
        silentSubs_ = 0;
    }

    // The 400 ms block: the four newest sub-blocks.
    if (ringValid_ >= 4) {
        double m = 0;
        for (int i = 1; i <= 4; ++i) m += ring_[(ringPos_ - i + kSubBlocks) % kSubBlocks];
        m /= 4.0;
        if (m > kNoEnergy && loudness(m) > kAbsoluteGate) addBlock(integratedHist_, m);
    }

    // Short-term loudness: the 3 s block, or all there is of it so far. Only
    // whole 3 s blocks count for the loudness range. After a reset the valid
    // entries are the first ones of the ring.
    double st = 0;
    for (int i = 0; i < ringValid_; ++i) st += ring_[i];
    st /= ringValid_;
    if (ringValid_ == kSubBlocks && st > kNoEnergy && loudness(st) > kAbsoluteGate) addBlock(rangeHist_, st);
    const double shortTerm = st > kNoEnergy ? loudness(st) : kNoLevel;

    // Integrated loudness: the blocks above the relative gate.
    double integrated = kNoLevel;
    if (integratedHist_.total > 0) {
        const Histogram& h = integratedHist_;
        double energy = 0;
        for (int b = 0; b < kHistBins; ++b) energy += h.energy[b];
        const double mean = energy / double(h.total);
        const int start = mean > kNoEnergy ? binOf(loudness(mean) + kRelativeGate) : 0;
        double gatedEnergy = 0;
        std::uint64_t gatedCount = 0;
        for (int b = start; b < kHistBins; ++b) {
            gatedEnergy += h.energy[b];
            gatedCount += h.count[b];
        }
        if (gatedCount > 0) integrated = loudness(gatedEnergy / double(gatedCount));
    }

    // Loudness range: from the 10th to the 95th percentile of the 3 s blocks
    // above its relative gate.
    double range = kNoLevel;
    if (rangeHist_.total >= kRangeMinBlocks) {
        const Histogram& h = rangeHist_;
        double energy = 0;
        for (int b = 0; b < kHistBins; ++b) energy += h.energy[b];
        const double mean = energy / double(h.total);
        const int start = mean > kNoEnergy ? binOf(loudness(mean) + kRangeGate) : 0;
        std::uint64_t total = 0;
        for (int b = start; b < kHistBins; ++b) total += h.count[b];
        if (total > 0) {
            std::uint64_t running = 0;
            int lo = -1, hi = -1;
            for (int b = start; b < kHistBins && hi < 0; ++b) {
                running += h.count[b];
                if (lo < 0 && double(running) >= kRangeLow * double(total)) lo = b;
                if (double(running) >= kRangeHigh * double(total)) hi = b;
            }
            range = (hi - lo) * 0.1;
        }
    }

    const double tp = peak_ > kNoPeak ? 20.0 * std::log10(peak_) : kNoLevel;

    out.shortTerm.store(silentSubs_ >= kSilentShortTerm ? kNoLevel : float(shortTerm), kRelaxed);
    out.integrated.store(float(integrated), kRelaxed);
    out.lra.store(float(range), kRelaxed);
    out.truePeak.store(float(tp), kRelaxed);
    out.plr.store(tp > -100 && integrated > -100 ? float(tp - integrated) : kNoLevel, kRelaxed);
    out.valid.store(integratedHist_.total > 0, kRelaxed);
}

// Runs on the audio thread: one spectrum from the 4096 newest mono samples.
void Analyzer::fft() {
    for (int n = 0; n < kFftSize; ++n) work_[bitReverse12(unsigned(n))] = Cf {spectrumIn_[n] * window_[n], 0.0f};

    // Radix-2 decimation in time. Each stage's twiddle factor advances by
    // repeated multiplication, carried in double so that its error does not
    // build up over the 2048 steps of the last stage.
    for (int half = 1; half < kFftSize; half *= 2) {
        const double theta = -std::numbers::pi / half;
        const double stepRe = std::cos(theta), stepIm = std::sin(theta);
        double wRe = 1.0, wIm = 0.0;
        for (int j = 0; j < half; ++j) {
            const float cr = float(wRe), ci = float(wIm);
            for (int k = j; k < kFftSize; k += 2 * half) {
                Cf& a = work_[k];
                Cf& b = work_[k + half];
                const float tr = cr * b.re - ci * b.im;
                const float ti = cr * b.im + ci * b.re;
                b.re = a.re - tr;
                b.im = a.im - ti;
                a.re += tr;
                a.im += ti;
            }
            const double nRe = wRe * stepRe - wIm * stepIm;
            wIm = wRe * stepIm + wIm * stepRe;
            wRe = nRe;
        }
    }

    for (int j = 0; j < kBands; ++j) {
        double power = 0;
        for (int k = bandFirst_[j]; k <= bandLast_[j]; ++k)
            power += double(work_[k].re) * work_[k].re + double(work_[k].im) * work_[k].im;
        const double scaled = power * kBandScale;
        const float level = scaled > kNoBandPower ? float(10.0 * std::log10(scaled)) + bandTilt_[j] : kNoLevel;
        float& s = bandLevel_[j];
        s = level > s ? s + (level - s) * kBandRise : std::max(s - kBandFall, level);
        out.bands[j].store(s, kRelaxed);
    }
}
