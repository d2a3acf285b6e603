#pragma once

// Test doubles for the file player's platform: a decoder that hands out a
// prepared signal and an output that records how it was opened and lets the
// test pull cycles through the render function.

#include <string>
#include <utility>
#include <vector>

#include "platform/AudioDecoder.h"
#include "platform/AudioOutput.h"

namespace qrvl::test {

class ScriptedDecoder final : public AudioDecoder {
public:
    DecodedAudio next;  // what the next decode() returns
    bool ok = true;
    std::vector<std::string> asked;

    bool decode(const std::string& path, DecodedAudio& out) override {
        asked.push_back(path);
        out = next;
        if (!ok) {
            out.left.clear();
            out.right.clear();
            out.frames = 0;
        }
        return ok;
    }
};

// What the outputs of one factory were asked to do.
struct OutputLog {
    int made = 0;
    int opened = 0;
    int destroyed = 0;
    double rate = 0;
    std::string name, description;
};

class RecordingOutput final : public AudioOutput {
public:
    RecordingOutput(OutputLog& log, bool refuse, std::string refusal)
        : log_(log), refuse_(refuse), refusal_(std::move(refusal)) {}
    ~RecordingOutput() override { ++log_.destroyed; }

    bool open(double rate, const std::string& name, const std::string& description, Render render,
              std::string& error) override {
        log_.rate = rate;
        log_.name = name;
        log_.description = description;
        if (refuse_) {
            error = refusal_;
            return false;
        }
        ++log_.opened;
        render_ = std::move(render);
        return true;
    }
    bool failed() const override { return false; }

    // One cycle as the sound server would ask for it.
    void pull(std::vector<float>& left, std::vector<float>& right, int frames) {
        left.assign(std::size_t(frames), 99.0f);  // anything not written shows up
        right.assign(std::size_t(frames), 99.0f);
        render_(left.data(), right.data(), frames);
    }

private:
    OutputLog& log_;
    bool refuse_;
    std::string refusal_;
    Render render_;
};

class RecordingOutputs final : public AudioOutputFactory {
public:
    OutputLog log;
    bool refuse = false;
    std::string refusal;
    RecordingOutput* last = nullptr;

    std::unique_ptr<AudioOutput> make() override {
        ++log.made;
        auto out = std::make_unique<RecordingOutput>(log, refuse, refusal);
        last = out.get();
        return out;
    }
};

}  // namespace qrvl::test
