#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qrvl {

// One block of 32-bit float samples, interleaved: `channels` samples a frame,
// `bytes` bytes in all. `data` is null when the block carries nothing.
struct CaptureBuffer {
    float* data = nullptr;
    std::uint32_t channels = 0;
    std::uint32_t bytes = 0;
};

// The blocks of one cycle, numbered as the sound server hands them over.
struct CaptureBuffers {
    CaptureBuffer* buffers = nullptr;
    std::uint32_t count = 0;
};

// What a capture runs once a cycle. The backend calls it on its real-time
// audio thread, never after stop() has returned for its capture.
class CaptureProcedure {
public:
    virtual ~CaptureProcedure() = default;
    // Audio thread: `in` holds the captured signal, `out` (null when the
    // playback has no buffer this cycle) is what goes to the output.
    virtual void cycle(const CaptureBuffers& in, const CaptureBuffers* out) = 0;
};

// The sound server's default output (the default sink).
struct OutputSink {
    bool ok = false;            // there is a default output
    std::string uid;            // stable identifier (the sink's node name)
    std::string name;           // human-readable name (its description)
    double rate = 0;            // Hz
    std::uint32_t channels = 0; // channels it plays
    // Zero-based channels of its channel map that are front left and front
    // right; -1 when the map does not name them.
    int left = -1;
    int right = -1;
};

// One playback stream of some application, as the sound server lists it.
struct PlaybackStream {
    std::uint32_t key = 0;  // unique for the life of the server (never reused)
    int pid = 0;            // its process on this host, 0 when unknown
    std::string binary;     // its executable's name, may be empty
    std::string appName;    // the name it gives itself, may be empty
    bool running = false;   // it is playing (its node is running)
    int reportedPid = 0;    // the process id it gives itself (inside a sandbox, the sandbox's own)
    std::string appId;      // Flatpak application id the server knows it by, may be empty
};

// Per-application capture through the sound server: the application keeps
// playing, but into a private sink of ours, and a playback stream of ours
// carries that signal, through a CaptureProcedure, to the default output.
//
// Everything but CaptureProcedure::cycle is called on the main thread.
// Failures return a negative errno-style status; nothing throws.
class AudioCapture {
public:
    using Handle = std::uint32_t;  // 0 is never a valid handle

    virtual ~AudioCapture() = default;

    // A sound server is running and we are connected to it.
    virtual bool connected() = 0;
    // The default output; ok false when there is none (or no server).
    virtual OutputSink defaultOutput() = 0;
    // Every application playback stream, ours excepted.
    virtual std::vector<PlaybackStream> playbackStreams() = 0;

    // Makes a private sink of `channels` channels for `app` and moves the
    // listed streams (keys of playbackStreams) into it, which takes them off
    // the speakers. Later streams of the same application follow it there.
    // Returns 0 and the new handle, or a negative status.
    virtual int openSink(const std::string& app, const std::vector<std::uint32_t>& streams, std::uint32_t channels,
                         Handle& handle) = 0;
    // Sample rate the sink runs at, 0 when unknown.
    virtual double sinkRate(Handle handle) = 0;
    // Creates the playback stream of a capture towards output `outputUid`,
    // with that output's channel layout. 0 or a negative status.
    virtual int openPlayback(Handle handle, const std::string& outputUid) = 0;
    // Starts the capture: from now on `procedure` runs once a cycle. It must
    // outlive the capture or a stop(). 0 or a negative status.
    virtual int start(Handle handle, CaptureProcedure* procedure) = 0;
    // The latest failure of a started capture (its stream broke or never
    // ran), 0 while it is fine.
    virtual int status(Handle handle) = 0;
    // Stops the procedure and removes the playback stream. When it returns,
    // the procedure is not running and never runs again.
    virtual void stop(Handle handle) = 0;
    // Removes the sink: its applications play on the default output again.
    // A sink opened again for the same application right away takes the
    // streams over without sending them to the speakers in between.
    virtual void closeSink(Handle handle) = 0;

    // Whether the sound server scales a multichannel output's signal down
    // when it mixes it into a stereo capture (then the engine compensates).
    virtual bool mixdownAttenuates() = 0;

    // `changed` runs on the backend's own thread whenever playback streams
    // come or go or the default output changes; it may only post work to the
    // main thread. An empty function removes it.
    virtual void setChangeListener(std::function<void()> changed) = 0;
};

}  // namespace qrvl
