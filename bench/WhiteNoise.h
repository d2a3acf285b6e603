#pragma once

#include <cstdint>

// White noise in [-1, 1) from a fixed seed (xorshift*): every run of a
// benchmark measures the same signal.
class WhiteNoise {
public:
    double operator()() {
        x_ ^= x_ >> 12, x_ ^= x_ << 25, x_ ^= x_ >> 27;
        return double((x_ * 2685821657736338717ull) >> 11) / 4503599627370496.0 - 1.0;
    }

private:
    std::uint64_t x_ = 0x9E3779B97F4A7C15ull;
};
