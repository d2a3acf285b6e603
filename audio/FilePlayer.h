#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/BandMeter.h"
#include "audio/BlockCache.h"
#include "audio/KMeter.h"
#include "audio/MonitorFx.h"
#include "measure/Analyzer.h"
#include "platform/AudioDecoder.h"
#include "platform/AudioOutput.h"
#include "sources/FileSource.h"

namespace qrvl {

// A reference audio file in slot B or C. The file is decoded at load; a
// short one, or one of 16 bits or fewer (held as 16-bit, a one-channel file
// once), is then held whole, so that playback never reads the disk. A long
// one of more bits, or a lossy one, is streamed: a thread of the player
// decodes the blocks around the play position into a fixed pool (see
// BlockCache), and when a seek lands on a block not decoded yet the render
// procedure holds the new position in silence until it is in (a few
// milliseconds). A playback stream runs from load to destruction and the
// render procedure plays silence while the player is stopped. What it plays
// is measured like a captured application: the K-weighted meter and the
// analyzer before the gain, the band meter after it, the monitor filter
// last.
//
// Threads: the render procedure runs on the output's audio thread; all else
// on the main thread, but for the decoding thread of a streamed file, which
// reads the position, the loop and the playing flag. They share only the
// single atomics below and the block cache's.
class FilePlayer final : public FileSource {
public:
    // Decodes `path`, makes the player and opens its stream, labelled with
    // the slot's side letter ("B", "C") so that the user can tell the
    // streams apart in the sound settings. On failure: no player, and
    // `error` holds the reason ("Can't start audio" when no stream opens).
    static std::shared_ptr<FilePlayer> initWithPath(const std::string& path, std::string& error, AudioDecoder& decoder,
                                                    AudioOutputFactory& outputs, const std::string& side);
    // The two halves of initWithPath(). decodeFile() does the slow part and
    // may run on a worker thread; openStream() makes the stream from the
    // main thread, and is what a stream that must be made again calls.
    static std::shared_ptr<FilePlayer> decodeFile(const std::string& path, std::string& error, AudioDecoder& decoder);
    bool openStream(AudioOutputFactory& outputs, const std::string& side, std::string& error);

    // A player around decoded samples, not yet heard; start() opens its
    // stream. initWithPath() does both.
    FilePlayer(std::string path, DecodedAudio&& audio);
    bool start(std::unique_ptr<AudioOutput> output, const std::string& name, const std::string& description,
               std::string& error);
    // Stops playing and closes the stream before the samples (and the
    // decoding thread) go.
    ~FilePlayer() override;
    FilePlayer(const FilePlayer&) = delete;
    FilePlayer& operator=(const FilePlayer&) = delete;

    // The stream's node name and description: "Tessaway Quorvel · B · song.wav".
    static std::string streamName(const std::string& side, const std::string& path);

    // FileSource
    bool loaded() const override { return _frames > 0; }
    double position() const override { return idx.load(std::memory_order_relaxed) / _rate; }
    double duration() const override { return _duration; }
    void seek(double seconds) override;
    bool playing() const override { return playing_.load(std::memory_order_relaxed); }
    void setPlaying(bool play) override;
    bool loopOn() const override { return loopOn_.load(std::memory_order_relaxed); }
    double loopA() const override { return loopA_.load(std::memory_order_relaxed); }
    double loopB() const override { return loopB_.load(std::memory_order_relaxed); }
    void setLoop(bool on, double from, double to) override;

    const std::string& path() const { return _path; }
    double rate() const { return _rate; }
    std::int64_t frames() const { return _frames; }
    // Heap bytes the samples take (streamed: the block pool and what the
    // reader keeps).
    std::size_t sampleBytes() const {
        return (_L.capacity() + _R.capacity()) * sizeof(float) +
               (_L16.capacity() + _R16.capacity()) * sizeof(std::int16_t) + (_cache ? _cache->bytes() : 0);
    }
    bool streamed() const { return _cache != nullptr; }
    // Streamed: every block wanted around the position is decoded (a seek
    // made now would sound at once).
    bool blocksReady() const { return !_cache || _cache->settled(); }
    // Render calls that held the position because its block was not in.
    std::uint64_t heldCycles() const { return held_.load(std::memory_order_relaxed); }
    // The stream stopped for good (the sound server went away): load the
    // file again to hear it.
    bool outputFailed() const { return _eng && _eng->failed(); }
    // No working stream: openStream() again once the sound server is back;
    // the samples, position and playing flag stay as they were.
    bool needsOutput() const { return !_eng || _eng->failed(); }

    // Runs on the audio thread: `count` frames to `left` and, when it is not
    // null, `right`.
    void render(float* left, float* right, int count);

    // Play position in frames. Seeks store it from the main thread; the
    // render procedure stores it back with a compare-and-swap, so a seek
    // made during a cycle is never overwritten.
    std::atomic<double> idx {0.0};
    std::atomic<float> gain {1.0f};  // linear, set by level matching
    std::atomic<float> peak {0.0f};  // decaying peak of the played left channel
    KMeter km;                       // the file's loudness before gain
    Analyzer an;                     // the file's loudness, peak and spectrum before gain
    MonitorFx fx;                    // listen mode and band of what is played
    BandMeter meter;                 // band levels after gain

private:
    std::unique_ptr<AudioOutput> _eng;  // the stream; its render function is this player's render()
    // The frame at `at` of the file, both channels.
    void sampleAt(std::size_t at, float& l, float& r) const {
        if (_narrow) {
            l = float(_L16[at]) * (1.0f / 32768.0f);
            r = float(_R16.empty() ? _L16[at] : _R16[at]) * (1.0f / 32768.0f);
        } else {
            l = _L[at];
            r = _R.empty() ? _L[at] : _R[at];
        }
    }

    // The whole file, float or 16-bit (`_narrow`); an empty right channel
    // plays the left one. Read-only once the stream runs.
    std::vector<float> _L, _R;
    std::vector<std::int16_t> _L16, _R16;
    bool _narrow = false;
    std::int64_t _frames = 0;
    double _rate = 48000.0;
    std::atomic<bool> playing_ {false};
    std::atomic<bool> loopOn_ {false};
    std::atomic<double> loopA_ {0.0}, loopB_ {0.0};  // seconds
    std::string _path;
    double _duration = 0;
    std::atomic<std::uint64_t> held_ {0};
    // Streamed files only; made last, so that its thread sees the rest made.
    std::unique_ptr<BlockCache> _cache;
};

}  // namespace qrvl
