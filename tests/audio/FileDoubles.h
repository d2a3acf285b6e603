#pragma once

// Test doubles for the file player's platform: a decoder that hands out a
// prepared signal and an output that records how it was opened and lets the
// test pull cycles through the render function.

#include <algorithm>
#include <condition_variable>
#include <mutex>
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

// A streamed source whose frame i is i / 2^20 on the left and −i / 2^20 on
// the right. Its reads can be held back, to see the render procedure wait
// for a block, or made to fail, as for a file that went away.
class IndexedReader final : public BlockReader {
public:
    static constexpr double kCode = 1.0 / 1048576.0;
    explicit IndexedReader(std::int64_t frames) : frames_(frames) {}

    bool readBlock(std::int64_t block, float* left, float* right, std::string& error) override {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return !holding_; });
        ++reads_;
        const std::int64_t from = block * kStreamBlockFrames;
        const std::int64_t n = std::min(kStreamBlockFrames, frames_ - from);
        for (std::int64_t i = 0; i < n; ++i) {
            left[i] = failing_ ? 0.0f : float(double(from + i) * kCode);
            right[i] = failing_ ? 0.0f : float(-double(from + i) * kCode);
        }
        if (failing_) error = "the file went away";
        return !failing_;
    }
    std::size_t bytes() const override { return 0; }

    void hold(bool on) {
        {
            std::lock_guard<std::mutex> lock(m_);
            holding_ = on;
        }
        cv_.notify_all();
    }
    void fail(bool on) {
        std::lock_guard<std::mutex> lock(m_);
        failing_ = on;
    }
    int reads() {
        std::lock_guard<std::mutex> lock(m_);
        return reads_;
    }

private:
    std::int64_t frames_;
    std::mutex m_;
    std::condition_variable cv_;
    bool holding_ = false, failing_ = false;
    int reads_ = 0;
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
