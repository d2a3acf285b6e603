#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrvl {

// A whole audio file as two float channels at the file's own rate. The first
// channel of the file is left; the second is right, or left again for a
// one-channel file; further channels are dropped.
struct DecodedAudio {
    std::vector<float> left, right;  // `frames` samples each, nominally −1 … 1
    double rate = 0;                 // Hz
    std::int64_t frames = 0;
    // Why decoding failed, for the user: the decoder's own description of the
    // error, or "Can't open the file" / "Can't read the file".
    std::string error;
};

// Decodes audio files for the file players. The Linux implementation is
// FFmpeg; unit tests hand in generated signals.
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;

    // Reads the whole file. True with `out` filled and `out.error` empty, or
    // false with the channels empty and `out.error` set. Never throws: a file
    // too large for memory fails like any other.
    virtual bool decode(const std::string& path, DecodedAudio& out) = 0;
};

}  // namespace qrvl
