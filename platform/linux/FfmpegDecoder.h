#pragma once

#include "platform/AudioDecoder.h"

namespace qrvl {

// AudioDecoder on FFmpeg: libavformat reads the container, libavcodec decodes
// the first audio stream, libswresample turns it into planar float at the
// file's own rate. Stateless; decode() may run on any thread, one file a call.
//
// Long sources that are not held as 16-bit are streamed: the load decodes the
// whole file once (to check it, to know its length and to note what each
// block of it decodes to) and keeps only what decoding any block again
// needs; DecodedAudio::reader does that. A long file whose blocks, decoded
// on their own, differ from the whole-file decode (AAC with noise
// substitution) is decoded once into an unnamed file in the user's cache
// ($XDG_CACHE_HOME/tessaway-quorvel), which the reader then reads; where
// that file can't be written, it is held whole as float.
class FfmpegDecoder final : public AudioDecoder {
public:
    // `stream` false holds every file whole. `check` false streams without
    // the load's check that blocks decode alone as the whole file (for
    // tests of a block that does not).
    explicit FfmpegDecoder(bool stream = true, bool check = true);
    bool decode(const std::string& path, DecodedAudio& out) override;

private:
    bool stream_, check_;
};

}  // namespace qrvl
