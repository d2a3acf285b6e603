/*
 * Answers from public fields that a test sets beforehand, and logs opens, stops and closes in
 * `calls` so that their order can be checked. Handles come from one counter, so a number in the
 * log stands for a single successful open. Clearing `up` empties the output and stream queries and
 * makes openSink() fail, but the remaining calls go on answering as before.
 */
#pragma once

// A double of the sound server's capture, for the engine's and the
// controller's tests: streams, a default output and captures whose steps can
// be made to fail.

#include <functional>
#include <string>
#include <vector>

#include "platform/AudioCapture.h"

namespace qrvl::test {

class FakeCapture final : public AudioCapture {
public:
    bool up = true;
    OutputSink out {true, "speakers", "Speakers", 48000, 2, 0, 1};
    std::vector<PlaybackStream> streams;
    int sinkResult = 0, playResult = 0, startResult = 0, laterStatus = 0;
    bool attenuates = false;
    std::uint32_t lastChannels = 0;
    std::vector<std::string> calls;  // "open 1", "stop 1", "close 1", ...
    Handle next = 1;

    bool connected() override { return up; }
    OutputSink defaultOutput() override { return up ? out : OutputSink {}; }
    std::vector<PlaybackStream> playbackStreams() override { return up ? streams : std::vector<PlaybackStream> {}; }
    int openSink(const std::string&, const std::vector<std::uint32_t>&, std::uint32_t channels,
                 Handle& handle) override {
        // Noted before the failure checks, so a refused open still shows the channel count asked
        // for, while `handle`, `next` and `calls` stay untouched.
        lastChannels = channels;
        if (!up) return -107;
        if (sinkResult) return sinkResult;
        handle = next++;
        calls.push_back("open " + std::to_string(handle));
        return 0;
    }
    double sinkRate(Handle) override { return 44100; }
    int openPlayback(Handle, const std::string&) override { return playResult; }
    // The procedure is not kept, so no audio callback ever runs from here.
    int start(Handle, CaptureProcedure*) override { return startResult; }
    int status(Handle) override { return laterStatus; }
    void stop(Handle h) override { calls.push_back("stop " + std::to_string(h)); }
    void closeSink(Handle h) override { calls.push_back("close " + std::to_string(h)); }
    bool mixdownAttenuates() override { return attenuates; }
    void setChangeListener(std::function<void()>) override {}

    // Keys are not checked: the same key twice lists two streams.
    void play(std::uint32_t key, int pid, const std::string& binary, bool running = true) {
        PlaybackStream s;
        s.key = key;
        s.pid = pid;
        s.binary = binary;
        s.running = running;
        streams.push_back(s);
    }
};

}  // namespace qrvl::test
