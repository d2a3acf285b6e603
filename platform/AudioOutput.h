#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qrvl {

// One stereo float playback stream to the default output. The sound server
// converts the stream's rate to the device's, so a player hands over its
// samples at the file's own rate.
class AudioOutput {
public:
    // Runs on the audio thread once a cycle: fill `frames` frames of `left`
    // and, when it is not null, `right`. It must not lock, allocate, log or
    // wait.
    using Render = std::function<void(float* left, float* right, int frames)>;

    // Stops the stream; once the destructor has returned, the render function
    // is never called again, so its owner may free what it reads.
    virtual ~AudioOutput() = default;

    // Main thread: creates the stream at `rate` Hz under a node name and a
    // description that the user sees in the desktop's sound settings, and
    // starts calling `render`. The stream runs until destruction; its owner
    // plays silence while it has nothing to play. False with `error` set when
    // no stream could be made.
    virtual bool open(double rate, const std::string& name, const std::string& description, Render render,
                      std::string& error) = 0;

    // The stream stopped for good after it was opened (the sound server went
    // away); the owner has to be made again to be heard.
    virtual bool failed() const = 0;
};

// Makes unopened outputs: one for each loaded file. The program installs the
// PipeWire one at start; unit tests install a recording double.
class AudioOutputFactory {
public:
    virtual ~AudioOutputFactory() = default;
    virtual std::unique_ptr<AudioOutput> make() = 0;
};

}  // namespace qrvl
