#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qrvl {

// A streamed file is decoded in blocks of this many frames, block b holding
// frames [b × kStreamBlockFrames, (b + 1) × kStreamBlockFrames) (the last one
// fewer): 0.37 s at 44.1 kHz, a few milliseconds to decode.
constexpr std::int64_t kStreamBlockFrames = 1 << 14;
// The player keeps this much decoded ahead of its play position, which at
// `rate` is this many blocks (rounded up)...
constexpr double kStreamAheadSeconds = 3.0;
inline std::int64_t streamAheadBlocks(double rate) {
    return std::int64_t(kStreamAheadSeconds * rate / double(kStreamBlockFrames)) + 1;
}
// ...in a fixed pool of blocks: those ahead, the one playing, one behind,
// two at the loop's start, two at the start of the file and two spare.
inline std::int64_t streamPoolBlocks(double rate) { return streamAheadBlocks(rate) + 1 + 1 + 2 + 2 + 2; }
// Files shorter than this are held whole: streaming them would save little.
inline std::int64_t leastStreamedFrames(double rate) {
    return 2 * streamPoolBlocks(rate) * kStreamBlockFrames;
}

// Decodes any block of a loaded file again, giving exactly the samples the
// whole-file decode gives there, from what the load kept: an index of the
// file's packets, and the packets themselves when they are small (lossy
// files) or the file, kept open, when they are not. Every block is checked
// against what the load decoded there. Used by one thread at a time: the
// player's decoding thread.
class BlockReader {
public:
    virtual ~BlockReader() = default;
    // Block `block` of the first two channels (a one-channel file gives its
    // channel in both), kStreamBlockFrames frames or, for the last block,
    // what is left. False, with `error` set, when the file no longer holds
    // what was loaded (cut short, overwritten) or can't be read: the buffers
    // then hold silence.
    virtual bool readBlock(std::int64_t block, float* left, float* right, std::string& error) = 0;
    // Heap bytes the reader holds.
    virtual std::size_t bytes() const = 0;

    // Set from another thread, makes a read in progress give up soon (with
    // an error), and every later one at once: the player is going.
    std::atomic<bool> stop {false};
};

// A whole audio file as two channels at the file's own rate. The first
// channel of the file is left; the second is right; further channels are
// dropped. A one-channel file leaves `right` (or `right16`) empty and plays
// its left channel on both sides.
//
// Sources of 16 bits or fewer (16-bit WAV, AIFF, FLAC, ALAC; 8-bit PCM) are
// held as they are in `left16`/`right16`, half the memory of float and
// exactly the same samples (value / 32768). Every other source is either
// float in `left`/`right` or, when it is long, not held at all: `reader`
// decodes any stretch of it again on demand (or reads it from a decoded copy
// on disk), and the player keeps only the stretches around its play
// position. One of the three is used, never two.
struct DecodedAudio {
    std::vector<float> left, right;              // nominally −1 … 1
    std::vector<std::int16_t> left16, right16;   // full scale 32768
    std::shared_ptr<BlockReader> reader;         // streamed sources
    double rate = 0;                             // Hz
    std::int64_t frames = 0;
    // Why decoding failed, for the user: the decoder's own description of the
    // error, or "Can't open the file" / "Can't read the file".
    std::string error;

    bool is16() const { return !left16.empty(); }
    bool streamed() const { return reader != nullptr; }
    // Channel 0 or 1 as float, whatever the storage (a streamed source is
    // decoded again for it); a one-channel file gives its only channel for
    // both.
    std::vector<float> channel(int c) const;
    // Heap bytes the samples take (for a streamed source: what its reader
    // keeps).
    std::size_t bytes() const {
        return (left.capacity() + right.capacity()) * sizeof(float) +
               (left16.capacity() + right16.capacity()) * sizeof(std::int16_t) + (reader ? reader->bytes() : 0);
    }
};

inline std::vector<float> DecodedAudio::channel(int c) const {
    if (streamed()) {
        std::vector<float> out(static_cast<std::size_t>(frames)), other(static_cast<std::size_t>(kStreamBlockFrames));
        std::string error;
        for (std::int64_t b = 0; b * kStreamBlockFrames < frames; ++b) {
            float* at = out.data() + b * kStreamBlockFrames;
            reader->readBlock(b, c == 1 ? other.data() : at, c == 1 ? at : other.data(), error);
        }
        return out;
    }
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
