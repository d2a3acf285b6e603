#pragma once

#include <memory>

#include "platform/AudioCapture.h"

namespace qrvl {

// Per-application capture on PipeWire.
//
// A capture is a private sink (an Audio/Sink stream of this program's own
// connection, so the server removes it when the program goes, however it
// goes) and a playback stream to the default sink in the same node group.
// An application is moved into the sink by pointing "target.object" of its
// playback streams, in the "default" metadata, at the sink's object.serial;
// WirePlumber links it there, and back to the default sink as soon as the
// sink is gone. The sink's process callback runs the capture's procedure and
// triggers the playback stream, as PipeWire's own loopback does.
//
// It runs its own pw_thread_loop; without a server it keeps trying to
// connect once a second, and after a server restart it starts afresh.
class PipeWireCapture final : public AudioCapture {
public:
    PipeWireCapture();
    ~PipeWireCapture() override;
    PipeWireCapture(const PipeWireCapture&) = delete;
    PipeWireCapture& operator=(const PipeWireCapture&) = delete;

    bool connected() override;
    OutputSink defaultOutput() override;
    std::vector<PlaybackStream> playbackStreams() override;
    int openSink(const std::string& app, const std::vector<std::uint32_t>& streams, std::uint32_t channels,
                 Handle& handle) override;
    double sinkRate(Handle handle) override;
    int openPlayback(Handle handle, const std::string& outputUid) override;
    int start(Handle handle, CaptureProcedure* procedure) override;
    int status(Handle handle) override;
    void stop(Handle handle) override;
    void closeSink(Handle handle) override;
    bool mixdownAttenuates() override { return false; }
    void setChangeListener(std::function<void()> changed) override;

    // Waits up to `seconds` until the first look at the server is complete
    // (connected, streams and metadata listed, leftovers cleared) or it is
    // clear that there is no server. True when connected.
    bool waitReady(double seconds);

    struct Impl;

private:
    std::unique_ptr<Impl> d_;
};

}  // namespace qrvl
