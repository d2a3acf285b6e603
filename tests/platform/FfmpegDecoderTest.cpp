// Decoding reference files with FFmpeg: every type the file chooser offers,
// generated here by the ffmpeg program from one known signal, and the kinds
// of broken file users actually have.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/FilePlayer.h"
#include "platform/linux/FfmpegDecoder.h"
#include "support/TempHome.h"

namespace qrvl {
namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 2.0;

// The known signal: a sweep up from 300 Hz on the left and one down from
// 2 kHz on the right, at −6 and −10 dBFS. Neither repeats, so a lossy
// decoder's delay is found without doubt, and a swapped or mixed channel
// cannot pass for the right one.
double knownLeft(double t) {
    return 0.5 * std::sin(2 * std::numbers::pi * (300.0 * t + 200.0 * t * t));
}
double knownRight(double t) {
    return 0.316 * std::sin(2 * std::numbers::pi * (2000.0 * t - 300.0 * t * t));
}

class Files : public testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new test::TempHome;
        ::setenv("HOME", home_->dir.c_str(), 1);  // the decoder's log lines go here
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }

    static fs::path dir() { return home_->dir; }

    // Raw interleaved float of the known signal at `rate`, with `channels`
    // channels: the third and later carry noise that must not reach the output.
    static fs::path raw(double rate, int channels) {
        fs::path p = dir() / ("known-" + std::to_string(int(rate)) + "-" + std::to_string(channels) + ".f32");
        if (fs::exists(p)) return p;
        std::ofstream out(p, std::ios::binary);
        const long n = std::lround(kSeconds * rate);
        unsigned noise = 1;
        for (long i = 0; i < n; ++i) {
            const double t = double(i) / rate;
            for (int c = 0; c < channels; ++c) {
                float v = c == 0 ? float(knownLeft(t)) : c == 1 ? float(knownRight(t)) : 0.f;
                if (c >= 2) {
                    noise = noise * 1664525u + 1013904223u;
                    v = float(int(noise >> 8) % 20000 - 10000) / 20000.f;
                }
                out.write(reinterpret_cast<const char*>(&v), sizeof v);
            }
        }
        return p;
    }

    // Encodes the known signal with the ffmpeg program.
    static fs::path encode(const std::string& name, const std::string& args, double rate, int channels = 2) {
        fs::path to = dir() / name;
        std::string cmd = "ffmpeg -nostdin -v error -y -f f32le -ar " + std::to_string(int(rate)) + " -ac " +
                          std::to_string(channels) + " -i '" + raw(rate, channels).string() + "' " + args + " '" +
                          to.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return to;
    }

    static fs::path write(const std::string& name, const std::string& bytes) {
        fs::path p = dir() / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static test::TempHome* home_;
    FfmpegDecoder decoder_;
};
test::TempHome* Files::home_ = nullptr;

// Signal-to-error ratio in dB of a channel against the known signal, the
// decoded one delayed by `lag` frames (what lossy encoders put in front).
double snr(const std::vector<float>& got, double (*known)(double), double rate, long lag) {
    double sig = 0, err = 0;
    const long n = std::lround(kSeconds * rate);
    // The edges are skipped: encoders fade in and ring out there.
    for (long i = n / 10; i < n - n / 10; ++i) {
        if (i + lag < 0 || i + lag >= long(got.size())) return -200;
        const double k = known(double(i) / rate);
        sig += k * k;
        err += (got[std::size_t(i + lag)] - k) * (got[std::size_t(i + lag)] - k);
    }
    return 10 * std::log10(sig / std::max(err, 1e-30));
}

// The delay that best lines the decoded left channel up with the known one,
// judged on a stretch from the middle.
long bestLag(const std::vector<float>& got, double rate) {
    const long from = std::lround(kSeconds * rate / 2), span = 2048;
    long best = 0;
    double least = 1e300;
    for (long lag = -64; lag <= 4096; ++lag) {
        if (from + lag < 0 || from + lag + span > long(got.size())) continue;
        double err = 0;
        for (long i = from; i < from + span; ++i) {
            const double d = got[std::size_t(i + lag)] - knownLeft(double(i) / rate);
            err += d * d;
        }
        if (err < least) least = err, best = lag;
    }
    return best;
}

struct TypeCase {
    const char* file;
    const char* args;
    double rate;
    bool lossless;
    double maxError;  // lossless: largest sample error; lossy: least SNR in dB
    bool narrow;      // held as 16-bit samples
};

class EveryType : public Files, public testing::WithParamInterface<TypeCase> {};

TEST_P(EveryType, DecodesTheKnownSignalAtItsOwnRate) {
    const TypeCase& c = GetParam();
    fs::path file = encode(c.file, c.args, c.rate);
    DecodedAudio a;
    ASSERT_TRUE(decoder_.decode(file.string(), a)) << a.error;
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.rate, c.rate);
    EXPECT_EQ(a.is16(), c.narrow);
    const std::vector<float> left = a.channel(0), right = a.channel(1);
    EXPECT_EQ(a.frames, std::int64_t(left.size()));
    EXPECT_EQ(left.size(), right.size());
    // 16-bit storage is half of float; nothing is held twice.
    const double floatBytes = double(a.frames) * 2 * sizeof(float);
    EXPECT_LE(double(a.bytes()), (c.narrow ? 0.5 : 1.0) * floatBytes + 4096);
    const long n = std::lround(kSeconds * c.rate);
    if (c.lossless) {
        ASSERT_EQ(a.frames, n);
        double worst = 0;
        for (long i = 0; i < n; ++i) {
            const double t = double(i) / c.rate;
            worst = std::max({worst, std::fabs(left[std::size_t(i)] - knownLeft(t)),
                              std::fabs(right[std::size_t(i)] - knownRight(t))});
        }
        EXPECT_LE(worst, c.maxError);
    } else {
        // Encoder delay and padding, at most a few codec frames.
        EXPECT_NEAR(double(a.frames), double(n), 3072.0);
        const long lag = bestLag(left, c.rate);
        EXPECT_GE(snr(left, &knownLeft, c.rate, lag), c.maxError) << "lag " << lag;
        EXPECT_GE(snr(right, &knownRight, c.rate, lag), c.maxError) << "lag " << lag;
    }
}

// One rate per type, so that a decoder that resampled to a fixed rate fails.
constexpr double kS16 = 1.0 / 32768 + 1e-6;
constexpr double kS24 = 1.0 / 8388608 + 1e-7;
INSTANTIATE_TEST_SUITE_P(Types, EveryType,
                         testing::Values(TypeCase {"known.wav", "-c:a pcm_s16le", 44100, true, kS16, true},
                                         TypeCase {"known.wave", "-c:a pcm_f32le -f wav", 48000, true, 1e-7, false},
                                         TypeCase {"known.aif", "-c:a pcm_s16be -f aiff", 32000, true, kS16, true},
                                         TypeCase {"known.aiff", "-c:a pcm_s24be", 96000, true, kS24, false},
                                         TypeCase {"known.caf", "-c:a pcm_s24le", 88200, true, kS24, false},
                                         TypeCase {"known.flac", "-c:a flac -sample_fmt s16", 22050, true, kS16, true},
                                         TypeCase {"known.u8.wav", "-c:a pcm_u8", 16000, true, 1.0 / 128 + 1e-6, true},
                                         TypeCase {"known.mp3", "-c:a libmp3lame -b:a 192k", 44100, false, 25.0, false},
                                         TypeCase {"known.m4a", "-c:a aac -b:a 192k", 48000, false, 25.0, false},
                                         TypeCase {"known.aac", "-c:a aac -b:a 192k -f adts", 44100, false, 25.0, false}),
                         [](const testing::TestParamInfo<TypeCase>& info) {
                             std::string n = info.param.file;
                             n = n.substr(n.find('.') + 1);
                             std::replace(n.begin(), n.end(), '.', '_');
                             return n;
                         });

TEST_F(Files, AOneChannelFileIsHeldOnceAndGivesTheSameSamplesLeftAndRight) {
    for (const char* name : {"mono.wav", "mono.mp3"}) {
        SCOPED_TRACE(name);
        fs::path file = encode(name, "-af 'pan=mono|c0=c0'", 44100);
        DecodedAudio a;
        ASSERT_TRUE(decoder_.decode(file.string(), a)) << a.error;
        ASSERT_GT(a.frames, 0);
        EXPECT_TRUE(a.right.empty() && a.right16.empty());
        EXPECT_EQ(a.channel(0), a.channel(1));
        EXPECT_GE(snr(a.channel(0), &knownLeft, 44100, bestLag(a.channel(0), 44100)), 25.0);
    }
}

// Headers that claim an absurd rate, and files that decode to more than any
// reference track, are refused with a reason instead of taking the memory.
TEST_F(Files, AbsurdRatesAndHoursOfAudioAreRefused) {
    const std::string wav = read(encode("rate.wav", "-c:a pcm_s16le", 44100));
    const std::size_t fmt = wav.find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    auto withRate = [&](std::uint32_t rate) {
        std::string b = wav;
        for (int k = 0; k < 4; ++k) {
            b[fmt + 12 + std::size_t(k)] = char((rate >> (8 * k)) & 0xff);
            b[fmt + 16 + std::size_t(k)] = char(((rate * 4) >> (8 * k)) & 0xff);  // bytes per second
        }
        return b;
    };
    // A small FLAC of three hours and a bit of silence: a decompression bomb.
    fs::path bomb = dir() / "bomb.flac";
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i anullsrc=r=8000:cl=mono -t 10810 -c:a flac '" +
                      bomb.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ASSERT_LT(fs::file_size(bomb), 8u << 20);

    const struct {
        const char* what;
        fs::path file;
        const char* error;
    } cases[] = {
        {"1 Hz", write("1hz.wav", withRate(1)), "\u201c1hz.wav\u201d has a sample rate this program can't play (1 Hz)"},
        {"4 kHz", write("4khz.wav", withRate(4000)), "\u201c4khz.wav\u201d has a sample rate this program can't play (4000 Hz)"},
        {"2 MHz", write("2mhz.wav", withRate(2000000)), "\u201c2mhz.wav\u201d has a sample rate this program can't play (2000000 Hz)"},
        {"three hours of silence", bomb, "\u201cbomb.flac\u201d is longer than 3 hours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedAudio a;
        EXPECT_FALSE(decoder_.decode(c.file.string(), a));
        EXPECT_EQ(a.error, c.error);
        EXPECT_EQ(a.bytes(), 0u);
        EXPECT_EQ(a.frames, 0);
    }
    // The lowest and highest rates that play.
    for (std::uint32_t rate : {8000u, 768000u}) {
        DecodedAudio a;
        EXPECT_TRUE(decoder_.decode(write("edge.wav", withRate(rate)).string(), a)) << rate << ": " << a.error;
        EXPECT_EQ(a.rate, rate);
    }
}

TEST_F(Files, FurtherChannelsAreIgnored) {
    // Six channels: the known pair first, noise in the other four.
    fs::path file = encode("six.wav", "-c:a pcm_f32le", 48000, 6);
    DecodedAudio a;
    ASSERT_TRUE(decoder_.decode(file.string(), a)) << a.error;
    ASSERT_EQ(a.frames, std::lround(kSeconds * 48000));
    for (long i = 0; i < a.frames; i += 97) {
        ASSERT_FLOAT_EQ(a.left[std::size_t(i)], float(knownLeft(i / 48000.0))) << i;  // float source
        ASSERT_FLOAT_EQ(a.right[std::size_t(i)], float(knownRight(i / 48000.0))) << i;
    }
}

// Each broken file fails quickly with a text for the user and leaves
// nothing behind in the result.
TEST_F(Files, BrokenFilesFailWithAClearError) {
    const std::string wav = read(encode("good.wav", "-c:a pcm_s16le", 44100));
    const std::size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    auto withDataSize = [&](std::uint32_t size, std::size_t keep) {
        std::string b = wav.substr(0, keep);
        for (int k = 0; k < 4; ++k) b[data + 4 + std::size_t(k)] = char((size >> (8 * k)) & 0xff);
        return b;
    };
    const std::uint32_t dataSize = std::uint32_t(wav.size() - data - 8);
    std::string unknownCodec = wav;
    const std::size_t fmt = wav.find("fmt ");
    unknownCodec[fmt + 8] = char(0x77), unknownCodec[fmt + 9] = char(0x77);  // a format tag nobody knows

    ::mkfifo((dir() / "pipe.wav").c_str(), 0600);
    fs::create_directories(dir() / "folder.wav");

    const struct {
        const char* what;
        fs::path file;
        const char* error;  // nullptr: any text
    } cases[] = {
        {"empty", write("empty.wav", ""), "“empty.wav” is not an audio file FFmpeg can read"},
        {"text renamed .wav", write("notes.wav", "These are my mix notes, not audio.\n"),
         "“notes.wav” is not an audio file FFmpeg can read"},
        {"text renamed .mp3", write("notes.mp3", "These are my mix notes, not audio.\n"),
         "“notes.mp3” is not an audio file FFmpeg can read"},
        {"header cut off", write("header.wav", wav.substr(0, 30)),
         "“header.wav” is not an audio file FFmpeg can read"},
        {"header promises ten times the data", write("lies.wav", withDataSize(dataSize * 10, wav.size())),
         "“lies.wav” is damaged or cut short: FFmpeg couldn't read all of its audio"},
        {"no frames at all", write("zero.wav", withDataSize(0, data + 8)),
         "“zero.wav” is damaged or cut short: FFmpeg couldn't read all of its audio"},
        {"unknown codec", write("unknown.wav", unknownCodec),
         "“unknown.wav” uses an audio format this FFmpeg can't decode"},
        {"missing", dir() / "nowhere.wav", "“nowhere.wav” can't be found (was it moved, renamed or deleted?)"},
        {"a pipe", dir() / "pipe.wav", "“pipe.wav” is not a file (a folder, pipe or device)"},
        {"a folder", dir() / "folder.wav", "“folder.wav” is not a file (a folder, pipe or device)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedAudio a;
        a.left = {1.0f};  // stale contents must go
        a.left16 = {1};
        EXPECT_FALSE(decoder_.decode(c.file.string(), a));
        EXPECT_EQ(a.error, c.error);
        EXPECT_EQ(a.bytes(), 0u);
        EXPECT_EQ(a.frames, 0);
    }
}

// A file cut short (a copy that did not finish) is refused rather than
// played as a shorter song. Raw ADTS AAC states no length, so a cut one
// cannot be told from a short one and plays what is there.
TEST_F(Files, TruncatedFilesOfEveryTypeAreRefused) {
    const struct {
        const char* file;
        const char* args;
    } types[] = {{"cut.wav", "-c:a pcm_s16le"},         {"cut.wave", "-c:a pcm_s24le -f wav"},
                 {"cut.aif", "-c:a pcm_s16be -f aiff"}, {"cut.aiff", "-c:a pcm_s16be"},
                 {"cut.caf", "-c:a pcm_s16le"},         {"cut.flac", "-c:a flac"},
                 {"cut.mp3", "-c:a libmp3lame"},        {"cut.m4a", "-c:a aac"}};
    for (const auto& t : types) {
        SCOPED_TRACE(t.file);
        const std::string whole = read(encode(t.file, t.args, 44100));
        fs::path cut = write(std::string("half-") + t.file, whole.substr(0, whole.size() / 2));
        DecodedAudio a;
        EXPECT_FALSE(decoder_.decode(cut.string(), a));
        EXPECT_FALSE(a.error.empty());
        EXPECT_EQ(a.bytes(), 0u);
    }
    const std::string adts = read(encode("cut.aac", "-c:a aac -f adts", 44100));
    DecodedAudio a;
    EXPECT_TRUE(decoder_.decode(write("half-cut.aac", adts.substr(0, adts.size() / 2)).string(), a)) << a.error;
    EXPECT_NEAR(double(a.frames), kSeconds * 44100 / 2, 4096.0);
}

TEST_F(Files, StreamingWavHeadersStillPlay) {
    // Recorders that cannot seek back leave 0xFFFFFFFF as the data size.
    const std::string wav = read(encode("stream.wav", "-c:a pcm_s16le", 44100));
    std::string b = wav;
    const std::size_t data = wav.find("data");
    for (int k = 0; k < 4; ++k) b[data + 4 + std::size_t(k)] = char(0xff);
    DecodedAudio a;
    EXPECT_TRUE(decoder_.decode(write("streamed.wav", b).string(), a)) << a.error;
    EXPECT_EQ(a.frames, std::lround(kSeconds * 44100));
}

// ---- Streamed files ---------------------------------------------------------

// Long enough to be streamed at these rates (about 12.6 s at 44.1 kHz).
constexpr int kLongSeconds = 20;

// A music-like signal for the long files: a tone that glides on each side
// over some noise, so that every block differs from every other.
fs::path longFile(const fs::path& dir, const std::string& name, const std::string& args, int rate) {
    fs::path to = dir / name;
    if (fs::exists(to)) return to;
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc='0.4*sin(2*PI*(200+20*t)*t)+0.05*(random(0)-0.5)|"
        "0.3*sin(2*PI*(3000-60*t)*t)+0.05*(random(1)-0.5)':s=" +
        std::to_string(rate) + ":d=" + std::to_string(kLongSeconds) + "\" " + args + " '" + to.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return to;
}

struct StreamCase {
    const char* file;
    const char* args;
    int rate;
};

class Streamed : public Files, public testing::WithParamInterface<StreamCase> {};

// Every block the reader decodes on its own, from a few packets before it,
// is bit for bit the whole-file decode's: at the first and last block and at
// many random ones, in random order (so that no block follows from the one
// decoded before it), then every block in order, as playing reads them. AAC
// that uses noise substitution can't be decoded again in blocks (its noise
// generator runs through the whole stream): it plays from a decoded copy.
TEST_P(Streamed, BlocksDecodedOnTheirOwnAreTheWholeFileDecodeBitForBit) {
    const StreamCase& c = GetParam();
    const fs::path file = longFile(dir(), c.file, c.args, c.rate);
    DecodedAudio whole, streamed;
    ASSERT_TRUE(FfmpegDecoder(false).decode(file.string(), whole)) << whole.error;
    ASSERT_TRUE(decoder_.decode(file.string(), streamed)) << streamed.error;
    ASSERT_FALSE(whole.streamed());
    ASSERT_TRUE(streamed.streamed()) << home_->log();
    EXPECT_TRUE(streamed.left.empty() && streamed.left16.empty());
    EXPECT_EQ(streamed.frames, whole.frames);
    EXPECT_EQ(streamed.rate, whole.rate);
    // What the reader keeps is a small part of the file as float stereo.
    EXPECT_LT(double(streamed.bytes()), 0.2 * double(whole.frames) * 2 * sizeof(float));

    const std::vector<float> wl = whole.channel(0), wr = whole.channel(1);
    const std::int64_t blocks = (whole.frames + kStreamBlockFrames - 1) / kStreamBlockFrames;
    std::vector<std::int64_t> order {0, blocks - 1, blocks / 2};
    std::uint64_t x = 12345;
    for (int i = 0; i < 24; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        order.push_back(std::int64_t((x >> 33) % std::uint64_t(blocks)));
    }
    for (std::int64_t b = 0; b < blocks; ++b) order.push_back(b);
    std::vector<float> l(kStreamBlockFrames), r(kStreamBlockFrames);
    for (std::int64_t b : order) {
        SCOPED_TRACE("block " + std::to_string(b));
        std::string error;
        ASSERT_TRUE(streamed.reader->readBlock(b, l.data(), r.data(), error)) << error;
        const std::int64_t from = b * kStreamBlockFrames;
        const std::size_t n = std::size_t(std::min(kStreamBlockFrames, whole.frames - from));
        EXPECT_EQ(std::memcmp(l.data(), wl.data() + from, n * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(r.data(), wr.data() + from, n * sizeof(float)), 0);
    }

    // Through the players: a loop whose ends fall inside blocks, played for
    // several wraps, sounds exactly as the whole file's, and the streamed
    // player never waits for a block on the way.
    FilePlayer held(file.string(), std::move(whole)), stream(file.string(), std::move(streamed));
    ASSERT_TRUE(stream.streamed());
    for (FilePlayer* p : {&held, &stream}) {
        p->seek(6.0);
        p->setLoop(true, 5.123, 7.77);
        p->setPlaying(true);
    }
    std::vector<float> hl(1000), hr(1000), sl(1000), sr(1000);
    const int cycles = int(7.0 * c.rate / 1000);
    for (int k = 0; k < cycles; ++k) {
        for (int i = 0; i < 5000 && !stream.blocksReady(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        held.render(hl.data(), hr.data(), 1000);
        stream.render(sl.data(), sr.data(), 1000);
        ASSERT_EQ(std::memcmp(hl.data(), sl.data(), sizeof(float) * 1000), 0) << "cycle " << k;
        ASSERT_EQ(std::memcmp(hr.data(), sr.data(), sizeof(float) * 1000), 0) << "cycle " << k;
    }
    EXPECT_EQ(stream.heldCycles(), 0u);
    EXPECT_DOUBLE_EQ(stream.position(), held.position());
}

// AAC with noise substitution plays from an unnamed decoded copy in the
// cache, which nothing else can see; where no copy can be made (the cache
// is not a directory) it is held in memory, the same samples, and the log
// says why.
TEST_F(Files, AacWithNoiseSubstitutionPlaysFromACopyOrFromMemory) {
    const fs::path file = longFile(dir(), "copied.m4a", "-c:a aac -b:a 160k", 44100);
    const fs::path cache = std::getenv("XDG_CACHE_HOME");
    DecodedAudio whole, copied, held;
    ASSERT_TRUE(FfmpegDecoder(false).decode(file.string(), whole)) << whole.error;
    ASSERT_TRUE(decoder_.decode(file.string(), copied)) << copied.error;
    ASSERT_TRUE(copied.streamed()) << home_->log();
    EXPECT_NE(home_->log().find(file.string() + " plays from a decoded copy in " + (cache / "tessaway-quorvel").string()),
              std::string::npos)
        << home_->log();
    EXPECT_TRUE(fs::is_empty(cache / "tessaway-quorvel"));  // unnamed
    EXPECT_EQ(copied.frames, whole.frames);
    EXPECT_TRUE(copied.channel(0) == whole.channel(0) && copied.channel(1) == whole.channel(1));

    const fs::path blocked = dir() / "not-a-dir";
    std::ofstream(blocked) << "x";
    ::setenv("XDG_CACHE_HOME", blocked.c_str(), 1);
    const bool ok = decoder_.decode(file.string(), held);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    ASSERT_TRUE(ok) << held.error;
    EXPECT_FALSE(held.streamed());
    EXPECT_EQ(held.left, whole.left);
    EXPECT_EQ(held.right, whole.right);
    EXPECT_NE(home_->log().find(file.string() + " is held in memory: can't make a file in " +
                                (blocked / "tessaway-quorvel").string()),
              std::string::npos)
        << home_->log();
}

// A streamed file that is deleted after loading still plays (its descriptor
// stays open); one that is cut short or overwritten where a block lies gives
// a read error for that block, never other samples.
TEST_F(Files, AStreamedFileThatChangesOnDiskNeverPlaysOtherSamples) {
    const fs::path source = longFile(dir(), "changing.wav", "-c:a pcm_s24le", 44100);
    const std::string bytes = read(source);
    const std::int64_t late = 40;  // a block in the second half of the file (54 blocks)
    std::vector<float> l(kStreamBlockFrames), r(kStreamBlockFrames);
    const struct {
        const char* what;
        void (*change)(const fs::path&, const std::string&);
        bool early, later;  // block 2 and block `late` still read
    } cases[] = {
        {"deleted", [](const fs::path& p, const std::string&) { fs::remove(p); }, true, true},
        {"replaced by another file",
         [](const fs::path& p, const std::string& b) {
             fs::remove(p);
             std::ofstream(p, std::ios::binary) << b.substr(0, 1000);
         },
         true, true},
        {"cut short", [](const fs::path& p, const std::string& b) { fs::resize_file(p, b.size() / 2); }, true, false},
        {"overwritten in place",
         [](const fs::path& p, const std::string& b) {
             std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(std::streamoff(b.size() * 3 / 4));
             f << std::string(200000, 'x');
         },
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = write(std::string("copy-") + c.what + ".wav", bytes);
        DecodedAudio a;
        ASSERT_TRUE(decoder_.decode(file.string(), a)) << a.error;
        ASSERT_TRUE(a.streamed());
        c.change(file, bytes);
        std::string error;
        EXPECT_EQ(a.reader->readBlock(2, l.data(), r.data(), error), c.early) << error;
        error.clear();
        const bool later = a.reader->readBlock(late, l.data(), r.data(), error);
        EXPECT_EQ(later, c.later) << error;
        if (!later) {
            EXPECT_FALSE(error.empty());
            EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float v) { return v == 0.0f; }));
        }
    }
}

// A block that does not decode alone as the whole file (AAC with noise
// substitution, forced to stream without the load's check) is decoded again
// from the start of the file: slow, but never other samples. The blocks
// after it carry on from there.
TEST_F(Files, ABlockThatDoesNotDecodeAloneIsDecodedFromTheStart) {
    const fs::path file = longFile(dir(), "long.m4a", "-c:a aac -b:a 192k", 44100);
    DecodedAudio whole, streamed;
    ASSERT_TRUE(FfmpegDecoder(false).decode(file.string(), whole)) << whole.error;
    ASSERT_TRUE(FfmpegDecoder(true, false).decode(file.string(), streamed)) << streamed.error;
    ASSERT_TRUE(streamed.streamed());
    std::vector<float> l(kStreamBlockFrames), r(kStreamBlockFrames);
    for (std::int64_t b : {40, 41, 42, 20, 7, 8}) {
        SCOPED_TRACE("block " + std::to_string(b));
        std::string error;
        ASSERT_TRUE(streamed.reader->readBlock(b, l.data(), r.data(), error)) << error;
        EXPECT_EQ(std::memcmp(l.data(), whole.left.data() + b * kStreamBlockFrames, sizeof(float) * l.size()), 0);
        EXPECT_EQ(std::memcmp(r.data(), whole.right.data() + b * kStreamBlockFrames, sizeof(float) * r.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, Streamed,
                         testing::Values(StreamCase {"long24.wav", "-c:a pcm_s24le", 44100},
                                         StreamCase {"long32.wav", "-c:a pcm_f32le", 48000},
                                         StreamCase {"long24.aiff", "-c:a pcm_s24be", 44100},
                                         StreamCase {"long24.flac", "-c:a flac -sample_fmt s32", 44100},
                                         StreamCase {"long24.m4a", "-c:a alac -sample_fmt s32p", 44100},
                                         StreamCase {"long.mp3", "-c:a libmp3lame -b:a 192k", 44100},
                                         StreamCase {"long64.mp3", "-c:a libmp3lame -b:a 64k", 44100},
                                         StreamCase {"long.m4a", "-c:a aac -b:a 192k", 44100},
                                         StreamCase {"long-nopns.m4a", "-c:a aac -b:a 192k -aac_pns 0", 44100},
                                         StreamCase {"long.aac", "-c:a aac -b:a 128k -f adts", 48000},
                                         StreamCase {"long.ogg", "-c:a libvorbis -q:a 4", 44100},
                                         StreamCase {"long.opus", "-c:a libopus -b:a 128k", 48000},
                                         StreamCase {"long64.opus", "-c:a libopus -b:a 64k", 48000},
                                         StreamCase {"long-mono.mp3", "-ac 1 -c:a libmp3lame -b:a 128k", 44100},
                                         StreamCase {"long-mono24.wav", "-ac 1 -c:a pcm_s24le", 96000}),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             std::string n = info.param.file;
                             std::replace(n.begin(), n.end(), '.', '_');
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
}  // namespace qrvl
