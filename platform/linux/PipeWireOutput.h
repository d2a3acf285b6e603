#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/AudioOutput.h"

struct pw_stream;
struct spa_hook;

namespace qrvl {

// The program's one PipeWire client for file playback: a thread loop with a
// context, shared by every file player's stream. Made once at start; the
// streams it makes keep what they need of it alive, so the order in which
// they and it go away does not matter.
//
// When the sound server goes away (restarted, crashed) every stream of the
// lost connection fails; the next make() connects again, so reloading the
// file brings the sound back.
class PipeWireAudio final : public AudioOutputFactory {
public:
    // `remote`: the PipeWire socket name, empty for the default (tests run a
    // server of their own).
    explicit PipeWireAudio(std::string remote = "");
    ~PipeWireAudio() override;
    PipeWireAudio(const PipeWireAudio&) = delete;
    PipeWireAudio& operator=(const PipeWireAudio&) = delete;

    std::unique_ptr<AudioOutput> make() override;

    struct Loop;
    struct Connection;

private:
    std::shared_ptr<Loop> loop_;
};

// One file player's playback stream: planar stereo float at the file's rate,
// to the default sink, its process callback running the player's render
// procedure on PipeWire's real-time data thread.
class PipeWireOutput final : public AudioOutput {
public:
    explicit PipeWireOutput(std::shared_ptr<PipeWireAudio::Loop> loop);
    ~PipeWireOutput() override;
    PipeWireOutput(const PipeWireOutput&) = delete;
    PipeWireOutput& operator=(const PipeWireOutput&) = delete;

    bool open(double rate, const std::string& name, const std::string& description, Render render,
              std::string& error) override;
    bool failed() const override { return failed_.load(std::memory_order_relaxed); }

private:
    friend struct PipeWireOutputEvents;
    void close();

    std::shared_ptr<PipeWireAudio::Loop> loop_;
    std::shared_ptr<PipeWireAudio::Connection> conn_;
    pw_stream* stream_ = nullptr;
    std::unique_ptr<spa_hook> listener_;
    Render render_;
    std::string name_;
    int state_ = 0;  // pw_stream_state, written on the loop thread under its lock
    std::atomic<bool> failed_ {false};
};

}  // namespace qrvl
