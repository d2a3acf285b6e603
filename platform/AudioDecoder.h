#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrvl {

// A whole audio file as two channels at the file's own rate. The first
// channel of the file is left; the second is right; further channels are
// dropped. A one-channel file leaves `right` (or `right16`) empty and plays
// its left channel on both sides.
//
// Sources of 16 bits or fewer (16-bit WAV, AIFF, FLAC, ALAC; 8-bit PCM) are
// held as they are in `left16`/`right16`, half the memory of float and
// exactly the same samples (value / 32768); every other source is float in
// `left`/`right`. One of the two pairs is used, never both.
struct DecodedAudio {
    std::vector<float> left, right;              // nominally −1 … 1
    std::vector<std::int16_t> left16, right16;   // full scale 32768
    double rate = 0;                             // Hz
    std::int64_t frames = 0;
    // Why decoding failed, for the user: the decoder's own description of the
    // error, or "Can't open the file" / "Can't read the file".
    std::string error;

    bool is16() const { return !left16.empty(); }
    // Channel 0 or 1 as float, whatever the storage; a one-channel file
    // gives its only channel for both.
    std::vector<float> channel(int c) const;
    // Heap bytes the samples take.
    std::size_t bytes() const {
        return (left.capacity() + right.capacity()) * sizeof(float) +
               (left16.capacity() + right16.capacity()) * sizeof(std::int16_t);
    }
};

inline std::vector<float> DecodedAudio::channel(int c) const {
    if (is16()) {
        const std::vector<std::int16_t>& s = c == 1 && !right16.empty() ? right16 : left16;
        std::vector<float> out(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) out[i] = float(s[i]) * (1.0f / 32768.0f);
        return out;
    }
    return c == 1 && !right.empty() ? right : left;
}

// Files the players refuse, for memory and for sanity: a reference track is
// never anywhere near three hours long, and a rate outside these bounds is
// a damaged or hostile header (a WAV that claims 1 Hz would load as a
// 61-hour reference).
constexpr double kMostFileSeconds = 3 * 3600.0;
constexpr double kLeastFileRate = 8000.0;
constexpr double kMostFileRate = 768000.0;
// Held frames are capped as well, so that three hours at a very high rate
// cannot take gigabytes either (three hours at 96 kHz fit).
constexpr std::int64_t kMostFileFrames = std::int64_t(3 * 3600) * 96000;

// Decodes audio files for the file players. The Linux implementation is
// FFmpeg; unit tests hand in generated signals.
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;

    // Reads the whole file. True with `out` filled and `out.error` empty, or
    // false with the channels empty and `out.error` set. Never throws: a file
    // too large for memory fails like any other. Safe to call from a worker
    // thread, one file per call.
    virtual bool decode(const std::string& path, DecodedAudio& out) = 0;
};

}  // namespace qrvl
