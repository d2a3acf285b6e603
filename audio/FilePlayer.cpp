#include "audio/FilePlayer.h"

#include <algorithm>
#include <cmath>

namespace qrvl {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// The shown peak falls by this factor each cycle once the signal is quieter.
constexpr float kPeakDecay = 0.9f;

const char* const kCantStart = "Can't start audio";

std::string fileName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string FilePlayer::streamName(const std::string& side, const std::string& path) {
    std::string name = "Tessaway Quorvel";
    if (!side.empty()) name += " · " + side;
    return name + " · " + fileName(path);
}

std::shared_ptr<FilePlayer> FilePlayer::initWithPath(const std::string& path, std::string& error, AudioDecoder& decoder,
                                                     AudioOutputFactory& outputs, const std::string& side) {
    std::shared_ptr<FilePlayer> player = decodeFile(path, error, decoder);
    if (!player || !player->openStream(outputs, side, error)) return nullptr;
    return player;
}

std::shared_ptr<FilePlayer> FilePlayer::decodeFile(const std::string& path, std::string& error,
                                                   AudioDecoder& decoder) {
    error.clear();
    DecodedAudio audio;
    if (!decoder.decode(path, audio)) {
        error = audio.error.empty() ? "Can't read the file" : audio.error;
        return nullptr;
    }
    auto player = std::make_shared<FilePlayer>(path, std::move(audio));
    if (!player->loaded()) {
        error = "Can't read the file";
        return nullptr;
    }
    return player;
}

bool FilePlayer::openStream(AudioOutputFactory& outputs, const std::string& side, std::string& error) {
    std::unique_ptr<AudioOutput> out = outputs.make();
    const std::string name = streamName(side, _path);
    if (!out || !start(std::move(out), name, name, error)) {
        if (error.empty()) error = kCantStart;
        return false;
    }
    return true;
}

FilePlayer::FilePlayer(std::string path, DecodedAudio&& audio)
    : _L(std::move(audio.left)),
      _R(std::move(audio.right)),
      _L16(std::move(audio.left16)),
      _R16(std::move(audio.right16)),
      _path(std::move(path)) {
    _narrow = !_L16.empty();
    if (_narrow) _L.clear(), _R.clear();
    _frames = std::int64_t(_narrow ? _L16.size() : _L.size());
    // A single channel plays on both sides; a short right one too, rather
    // than reading past its end.
    if (_narrow ? _R16.size() != _L16.size() : _R.size() != _L.size()) {
        _R.clear();
        _R16.clear();
    }
    if (audio.rate > 0) _rate = audio.rate;
    if (audio.reader && audio.frames > 0 && _L.empty() && _L16.empty()) {
        _frames = audio.frames;
        _cache = std::make_unique<BlockCache>(std::move(audio.reader), _frames, _rate, _path, [this] {
            BlockCache::Want w;
            const double at = idx.load(kRelaxed);
            w.pos = at > 0 ? std::int64_t(at) : 0;
            w.playing = playing_.load(kRelaxed);
            w.loop = loopOn_.load(kRelaxed);
            w.loopA = std::int64_t(std::max(0.0, loopA_.load(kRelaxed) * _rate));
            w.loopB = std::int64_t(std::max(0.0, loopB_.load(kRelaxed) * _rate));
            return w;
        });
    }
    _duration = double(_frames) / _rate;
    meter.rate = _rate;
    // The analyzer's tables for this rate are made here, not on the first
    // cycle of the audio thread.
    an.setup(_rate);
}

bool FilePlayer::start(std::unique_ptr<AudioOutput> output, const std::string& name, const std::string& description,
                       std::string& error) {
    error.clear();
    _eng.reset();
    if (!output || !loaded()) {
        error = kCantStart;
        return false;
    }
    if (!output->open(
            _rate, name, description, [this](float* l, float* r, int n) { render(l, r, n); }, error)) {
        if (error.empty()) error = kCantStart;
        return false;
    }
    _eng = std::move(output);
    return true;
}

FilePlayer::~FilePlayer() {
    playing_.store(false, kRelaxed);
    _eng.reset();  // no render call after this, so the samples may go
    _cache.reset();
}

void FilePlayer::setPlaying(bool play) {
    playing_.store(play, kRelaxed);
    if (_cache) _cache->poke();
}

void FilePlayer::seek(double seconds) {
    // NaN lands on 0 as well.
    const double to = std::min(_duration, std::max(0.0, seconds));
    idx.store(to * _rate, kRelaxed);
    if (_cache) _cache->poke();
}

void FilePlayer::setLoop(bool on, double from, double to) {
    // The bounds first: the audio thread reads the flag, then the bounds.
    loopA_.store(from, kRelaxed);
    loopB_.store(to, kRelaxed);
    loopOn_.store(on, kRelaxed);
    if (_cache) _cache->poke();
}

// Runs on the audio thread.
void FilePlayer::render(float* left, float* right, int count) {
    if (count < 0) count = 0;
    const double start = idx.load(kRelaxed);
    const bool play = playing_.load(kRelaxed);
    const bool loopSet = loopOn_.load(kRelaxed);
    // A bound before the start of the file would send the position outside
    // the samples.
    const double la = std::max(0.0, loopA_.load(kRelaxed) * _rate);
    const double lb = loopB_.load(kRelaxed) * _rate;
    const double g = gain.load(kRelaxed);
    const bool looping = loopSet && lb > la;
    const int chan = MonChan().load(kRelaxed);
    const int band = MonBand().load(kRelaxed);
    const bool filtered = chan != 0 || band != 0;

    const std::size_t frames = std::size_t(_frames);
    const double end = double(frames);
    // A position stored from outside may be negative or NaN; both play from 0.
    double pos = start >= 0.0 ? start : 0.0;

    if (!play && !filtered) {
        // Stopped: silence, and nothing to measure (the meters are only
        // updated while playing). A stopped player's stream still runs every
        // cycle, so this is most of what a loaded file costs at rest.
        std::fill(left, left + count, 0.0f);
        if (right) std::fill(right, right + count, 0.0f);
        peak.store(peak.load(kRelaxed) * kPeakDecay, kRelaxed);
        double expected = start;
        idx.compare_exchange_strong(expected, pos, kRelaxed);
        return;
    }

    double kSum = 0;  // K-weighted squares of both channels, before gain
    BandMeter::Sums bands;
    float rawPeak = 0, outPeak = 0;
    // Streamed: the block being played, and whether the position waits for
    // one that is not decoded yet (then the rest of the call is silence).
    if (_cache) _cache->enter();
    std::int64_t blockAt = -1;
    const float* block = nullptr;
    bool waiting = false;

    for (int i = 0; i < count; ++i) {
        double l = 0, r = 0;
        bool have = play && pos < end && !waiting;
        float fl = 0, fr = 0;
        if (have && _cache) {
            const auto at = std::int64_t(pos);
            const std::int64_t b = at / kStreamBlockFrames;
            if (b != blockAt) block = _cache->find(blockAt = b);
            if (block) {
                fl = block[at - b * kStreamBlockFrames];
                fr = block[kStreamBlockFrames + at - b * kStreamBlockFrames];
            } else {
                have = false;
                waiting = true;
            }
        } else if (have) {
            sampleAt(std::size_t(pos), fl, fr);
        }
        if (have) {
            l = fl;
            r = fr;
            kSum += km.weigh(l, r, _rate);
            an.process(&fl, &fr, 1, _rate, 1);
            l *= g;
            r *= g;
            rawPeak = std::max(rawPeak, std::fabs(fl));
            pos += 1.0;
            // Sample-exact: the frame just before the loop's end is the last
            // one played, the loop's first frame follows it.
            if (looping && pos >= lb) pos = la;
        }
        meter.add(bands, l, r);
        if (filtered) fx.run(l, r, chan, band, _rate);
        left[i] = float(l);
        if (right) right[i] = float(r);
        outPeak = std::max(outPeak, std::fabs(float(l)));
    }

    if (_cache) _cache->leave();
    if (waiting) held_.fetch_add(1, kRelaxed);

    if (play) {
        meter.update(bands, count);
        if (count > 0) km.update(kSum, count, _rate, rawPeak);
        if (pos >= end) playing_.store(false, kRelaxed);
    }

    const float held = peak.load(kRelaxed);
    peak.store(outPeak > held ? outPeak : held * kPeakDecay, kRelaxed);

    // A seek stored while this cycle ran wins over where the cycle ended.
    double expected = start;
    idx.compare_exchange_strong(expected, pos, kRelaxed);
}

}  // namespace qrvl
