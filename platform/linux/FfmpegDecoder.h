#pragma once

#include "platform/AudioDecoder.h"

namespace qrvl {

// AudioDecoder on FFmpeg: libavformat reads the container, libavcodec decodes
// the first audio stream, libswresample turns it into planar float at the
// file's own rate. Stateless; decode() may run on any thread, one file a call.
class FfmpegDecoder final : public AudioDecoder {
public:
    FfmpegDecoder();
    bool decode(const std::string& path, DecodedAudio& out) override;
};

}  // namespace qrvl
