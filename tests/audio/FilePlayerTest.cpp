// The file player's render procedure, driven through a recording output.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <thread>

#include "audio/FileDoubles.h"
#include "audio/FilePlayer.h"
#include "platform/Log.h"

namespace qrvl {
namespace {

using test::IndexedReader;
using test::RecordingOutputs;
using test::ScriptedDecoder;

constexpr double kRate = 48000.0;
constexpr int kCycle = 1024;

// Each sample says which frame it is: frame i is i / 2^20 on the left and
// −i / 2^20 on the right, exact in float below 2^20 frames (21 s).
constexpr double kCode = 1.0 / 1048576.0;
DecodedAudio indexed(double seconds, double rate = kRate) {
    DecodedAudio a;
    a.rate = rate;
    a.frames = std::int64_t(std::llround(seconds * rate));
    for (std::int64_t i = 0; i < a.frames; ++i) {
        a.left.push_back(float(double(i) * kCode));
        a.right.push_back(float(-double(i) * kCode));
    }
    return a;
}
long frameOf(float left) {
    return std::lround(double(left) / kCode);
}

DecodedAudio sine(double seconds, double freq, double amplitude, double rate = kRate) {
    DecodedAudio a;
    a.rate = rate;
    a.frames = std::int64_t(std::llround(seconds * rate));
    for (std::int64_t i = 0; i < a.frames; ++i) {
        float v = float(amplitude * std::sin(2 * std::numbers::pi * freq * double(i) / rate));
        a.left.push_back(v);
        a.right.push_back(v);
    }
    return a;
}

// A loaded player with its recording output, and a way to run cycles.
struct Rig {
    ScriptedDecoder decoder;
    RecordingOutputs outputs;
    std::shared_ptr<FilePlayer> player;
    std::vector<float> l, r;
    std::string error;

    explicit Rig(DecodedAudio audio, const std::string& path = "/music/Song.Final.wav") {
        decoder.next = std::move(audio);
        player = FilePlayer::initWithPath(path, error, decoder, outputs, "B");
    }
    void cycle(int frames = kCycle) { outputs.last->pull(l, r, frames); }
    void run(double seconds) {
        for (long n = std::lround(seconds * player->rate() / kCycle); n > 0; --n) cycle();
    }
};

TEST(FilePlayerLoad, OpensOneStreamAtTheFileRateNamedForTheUser) {
    Rig rig(indexed(2.0, 44100.0));
    ASSERT_TRUE(rig.player) << rig.error;
    EXPECT_EQ(rig.error, "");
    EXPECT_EQ(rig.decoder.asked, std::vector<std::string> {"/music/Song.Final.wav"});
    EXPECT_EQ(rig.outputs.log.opened, 1);
    EXPECT_EQ(rig.outputs.log.rate, 44100.0);
    EXPECT_EQ(rig.outputs.log.name, "Tessaway Quorvel · B · Song.Final.wav");
    EXPECT_EQ(rig.outputs.log.description, rig.outputs.log.name);
    EXPECT_TRUE(rig.player->loaded());
    EXPECT_FALSE(rig.player->playing());
    EXPECT_EQ(rig.player->position(), 0.0);
    EXPECT_DOUBLE_EQ(rig.player->duration(), 2.0);
    EXPECT_EQ(rig.player->path(), "/music/Song.Final.wav");
    EXPECT_EQ(rig.player->gain.load(), 1.0f);
    EXPECT_EQ(rig.player->meter.rate, 44100.0);

    rig.player.reset();
    EXPECT_EQ(rig.outputs.log.destroyed, 1);  // the stream goes with the player
}

TEST(FilePlayerLoad, FailuresGiveNoPlayerAndSayWhy) {
    struct Case {
        const char* what;
        bool decodes;
        const char* decodeError;
        bool outputRefuses;
        const char* outputError;
        const char* expected;
    };
    const Case cases[] = {
        {"decoder's own text", false, "Invalid data found when processing input", false, "",
         "Invalid data found when processing input"},
        {"decoder without text", false, "", false, "", "Can't read the file"},
        {"no stream, no text", true, "", true, "", "Can't start audio"},
        {"no stream, with text", true, "", true, "Can't start audio", "Can't start audio"},
        {"zero frames", true, "", false, "", "Can't read the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDecoder decoder;
        decoder.ok = c.decodes;
        decoder.next = std::string(c.what) == "zero frames" ? DecodedAudio {} : indexed(0.1);
        decoder.next.error = c.decodeError;
        RecordingOutputs outputs;
        outputs.refuse = c.outputRefuses;
        outputs.refusal = c.outputError;
        std::string error = "stale";
        auto player = FilePlayer::initWithPath("/x.wav", error, decoder, outputs, "C");
        EXPECT_FALSE(player);
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(outputs.log.opened, 0);
        EXPECT_EQ(outputs.log.destroyed, outputs.log.made);
    }
}

TEST(FilePlayerRender, StoppedPlaysSilenceAndStandsStill) {
    Rig rig(indexed(1.0));
    rig.player->seek(0.5);
    rig.cycle();
    for (int i = 0; i < kCycle; ++i) ASSERT_EQ(rig.l[i], 0.0f) << i;
    for (int i = 0; i < kCycle; ++i) ASSERT_EQ(rig.r[i], 0.0f) << i;
    EXPECT_DOUBLE_EQ(rig.player->position(), 0.5);
    EXPECT_EQ(rig.player->km.lufs.load(), -200.0);
    EXPECT_EQ(rig.player->meter.full.load(), -200.0);
}

TEST(FilePlayerRender, PlaysEveryFrameInOrderOnBothChannels) {
    Rig rig(indexed(1.0));
    rig.player->setPlaying(true);
    long expected = 0;
    for (int c = 0; c < 10; ++c) {
        rig.cycle(c % 2 ? 480 : 1024);  // the server may change its cycle
        for (std::size_t i = 0; i < rig.l.size(); ++i, ++expected) {
            ASSERT_EQ(frameOf(rig.l[i]), expected);
            ASSERT_EQ(frameOf(-rig.r[i]), expected);
        }
    }
    EXPECT_DOUBLE_EQ(rig.player->position(), double(expected) / kRate);
}

TEST(FilePlayerRender, OneChannelFilePlaysTheSameOnBothSides) {
    DecodedAudio mono = indexed(0.5);
    mono.right.clear();  // a decoder that gave one channel only
    Rig rig(std::move(mono));
    ASSERT_TRUE(rig.player);
    rig.player->setPlaying(true);
    rig.cycle();
    for (int i = 0; i < kCycle; ++i) ASSERT_EQ(rig.l[i], rig.r[i]) << i;
    EXPECT_EQ(frameOf(rig.l[100]), 100);
}

TEST(FilePlayerRender, WithoutARightBufferWritesOnlyTheLeft) {
    Rig rig(indexed(0.5));
    rig.player->setPlaying(true);
    std::vector<float> left(kCycle, 99.0f);
    rig.player->render(left.data(), nullptr, kCycle);
    EXPECT_EQ(frameOf(left[kCycle - 1]), kCycle - 1);
}

TEST(FilePlayerRender, StopsAtTheEndAndPlaysSilenceAfterIt) {
    Rig rig(indexed(0.05));  // 2400 frames: the end falls inside the third cycle
    rig.player->setPlaying(true);
    rig.cycle();
    rig.cycle();
    EXPECT_TRUE(rig.player->playing());
    rig.cycle();
    EXPECT_FALSE(rig.player->playing());
    EXPECT_EQ(frameOf(rig.l[2400 - 2048 - 1]), 2399);
    for (int i = 2400 - 2048; i < kCycle; ++i) ASSERT_EQ(rig.l[i], 0.0f) << i;
    EXPECT_DOUBLE_EQ(rig.player->position(), rig.player->duration());
}

TEST(FilePlayerSeek, ClampsToTheFile) {
    Rig rig(indexed(3.0));
    const struct {
        double to, expected;
    } cases[] = {{-5.0, 0.0}, {1.25, 1.25}, {3.0, 3.0}, {10.0, 3.0}, {std::numeric_limits<double>::quiet_NaN(), 0.0},
                 {-0.0, 0.0}};
    for (const auto& c : cases) {
        rig.player->seek(c.to);
        EXPECT_DOUBLE_EQ(rig.player->position(), c.expected) << c.to;
    }
}

TEST(FilePlayerSeek, PastTheEndStopsAPlayingPlayerAtItsNextCycle) {
    Rig rig(indexed(3.0));
    rig.player->setPlaying(true);
    rig.cycle();
    rig.player->seek(99.0);
    EXPECT_TRUE(rig.player->playing());
    rig.cycle();
    EXPECT_FALSE(rig.player->playing());
    for (int i = 0; i < kCycle; ++i) ASSERT_EQ(rig.l[i], 0.0f);
    EXPECT_DOUBLE_EQ(rig.player->position(), 3.0);
}

TEST(FilePlayerSeek, ThePlayedFrameFollowsTheSeek) {
    Rig rig(indexed(3.0));
    rig.player->setPlaying(true);
    rig.cycle();
    rig.player->seek(2.0);
    rig.cycle();
    EXPECT_EQ(frameOf(rig.l[0]), 96000);
}

// A seek stored while a cycle is running must survive the cycle's own store
// of the position it reached. A render thread runs cycles back to back, so
// most seeks land inside one; the thread is held still before each check.
TEST(FilePlayerSeek, ASeekDuringACycleWins) {
    Rig rig(indexed(20.0));
    rig.player->setPlaying(true);
    rig.player->setLoop(true, 0.0, 20.0);  // keep playing for the whole test
    std::atomic<bool> stop {false}, hold {false}, idle {false};
    std::atomic<long> cycles {0};
    std::thread audio([&] {
        std::vector<float> l(kCycle), r(kCycle);
        while (!stop) {
            if (hold) {
                idle = true;
                std::this_thread::yield();
                continue;
            }
            idle = false;
            rig.player->render(l.data(), r.data(), kCycle);
            ++cycles;
        }
    });
    int lost = 0;
    for (int k = 0; k < 200; ++k) {
        // Far apart, so that a lost seek leaves the position in the wrong place.
        const double to = (k % 2 ? 12.0 : 2.0) + 0.001 * k;
        hold = false;
        while (idle) std::this_thread::yield();
        const long before = cycles;
        rig.player->seek(to);
        while (cycles < before + 2) std::this_thread::yield();
        hold = true;
        while (!idle) std::this_thread::yield();
        // The cycle running at the seek and every one after it moved on.
        const double most = double(cycles - before + 1) * kCycle / kRate;
        const double at = rig.player->position();
        if (at < to - 1e-9 || at > to + most + 1e-9) ++lost;
    }
    stop = true;
    audio.join();
    EXPECT_EQ(lost, 0);
}

TEST(FilePlayerLoop, WrapsSampleExactAndNeverStops) {
    Rig rig(indexed(13.0));
    rig.player->setLoop(true, 10.0, 12.0);
    rig.player->seek(9.9);
    rig.player->setPlaying(true);
    long prev = -1;
    int wraps = 0;
    long sinceWrap = 0;
    for (int c = 0; c < 600; ++c) {  // about 12.8 s: six turns of the loop
        rig.cycle();
        for (int i = 0; i < kCycle; ++i) {
            long f = frameOf(rig.l[i]);
            if (prev >= 0 && f != prev + 1) {
                ASSERT_EQ(prev, 575999) << "the frame just before 12 s is the last one played";
                ASSERT_EQ(f, 480000) << "the frame at 10 s follows it";
                if (wraps > 0) {
                    ASSERT_EQ(sinceWrap, 96000) << "one turn is exactly 2 s";
                }
                ++wraps;
                sinceWrap = 0;
            }
            ++sinceWrap;
            prev = f;
        }
        ASSERT_TRUE(rig.player->playing());
    }
    EXPECT_GE(wraps, 6);
}

// A 16-bit source is held as 16-bit samples and plays exactly what the same
// file as float plays, through loops, seeks and with one channel.
TEST(FilePlayerLoop, SixteenBitStoragePlaysTheSameSamplesAsFloat) {
    for (bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "one channel" : "two channels");
        DecodedAudio narrow, wide;
        narrow.rate = wide.rate = kRate;
        narrow.frames = wide.frames = std::int64_t(3 * kRate);
        unsigned noise = 7;
        for (std::int64_t i = 0; i < narrow.frames; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const auto l = std::int16_t(noise >> 16), r = std::int16_t(noise);
            narrow.left16.push_back(l);
            wide.left.push_back(float(l) / 32768.0f);
            if (!mono) {
                narrow.right16.push_back(r);
                wide.right.push_back(float(r) / 32768.0f);
            }
        }
        Rig a(std::move(narrow)), b(std::move(wide));
        ASSERT_TRUE(a.player && b.player);
        EXPECT_LE(double(a.player->sampleBytes()), 0.5 * double(b.player->sampleBytes()) + 64);
        for (Rig* rig : {&a, &b}) {
            rig->player->setLoop(true, 1.0, 1.5);
            rig->player->seek(0.9);
            rig->player->setPlaying(true);
        }
        for (int c = 0; c < 120; ++c) {  // about 2.5 s: several turns of the loop
            a.cycle();
            b.cycle();
            ASSERT_EQ(a.l, b.l) << c;
            ASSERT_EQ(a.r, b.r) << c;
            ASSERT_EQ(a.player->idx.load(), b.player->idx.load()) << c;
        }
        EXPECT_EQ(a.player->an.out.shortTerm.load(), b.player->an.out.shortTerm.load());
        EXPECT_EQ(a.player->km.lufs.load(), b.player->km.lufs.load());
    }
}

TEST(FilePlayerLoop, ALoopReachingTheEndOfTheFileWrapsInsteadOfStopping) {
    Rig rig(indexed(1.0));
    rig.player->setLoop(true, 0.5, 1.0);
    rig.player->seek(0.9);
    rig.player->setPlaying(true);
    rig.run(1.0);
    EXPECT_TRUE(rig.player->playing());
    EXPECT_GE(rig.player->position(), 0.5);
}

TEST(FilePlayerLoop, ALoopWhoseEndIsNotAfterItsStartIsIgnored) {
    const struct {
        bool on;
        double from, to;
    } cases[] = {{true, 0.6, 0.6}, {true, 0.8, 0.2}, {false, 0.2, 0.4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.on << " " << c.from << "–" << c.to);
        Rig rig(indexed(1.0));
        rig.player->setLoop(c.on, c.from, c.to);
        rig.player->setPlaying(true);
        long prev = -1;
        while (rig.player->playing()) {
            rig.cycle();
            for (int i = 0; i < kCycle && prev < 47999; ++i) {
                ASSERT_EQ(frameOf(rig.l[i]), prev + 1);
                prev = frameOf(rig.l[i]);
            }
            ASSERT_LT(prev, 48000);
        }
        EXPECT_EQ(prev, 47999);  // played through to the end and stopped
    }
}

TEST(FilePlayerMeters, GainMovesTheBandsAndThePeakButNotTheLoudness) {
    Rig full(sine(20.0, 1000.0, 0.1));
    Rig half(sine(20.0, 1000.0, 0.1));
    half.player->gain = 0.5f;
    for (Rig* rig : {&full, &half}) {
        rig->player->setPlaying(true);
        rig->run(19.0);
    }
    const FilePlayer& a = *full.player;
    const FilePlayer& b = *half.player;
    ASSERT_GT(a.km.lufs.load(), -100.0);
    EXPECT_DOUBLE_EQ(a.km.lufs.load(), b.km.lufs.load());
    EXPECT_EQ(a.an.out.shortTerm.load(), b.an.out.shortTerm.load());
    EXPECT_EQ(a.an.out.integrated.load(), b.an.out.integrated.load());
    EXPECT_EQ(a.an.out.truePeak.load(), b.an.out.truePeak.load());
    EXPECT_NEAR(b.meter.full.load() - a.meter.full.load(), 20 * std::log10(0.5), 0.01);
    EXPECT_NEAR(b.meter.mid.load() - a.meter.mid.load(), 20 * std::log10(0.5), 0.01);
    EXPECT_NEAR(b.peak.load() / a.peak.load(), 0.5, 1e-3);
    EXPECT_NEAR(a.peak.load(), 0.1, 1e-3);
}

TEST(FilePlayerMeters, LoudnessMeterAgreesWithTheAnalyzersShortTerm) {
    for (double rate : {44100.0, 48000.0}) {
        Rig rig(sine(20.0, 1000.0, 0.25, rate));
        rig.player->setPlaying(true);
        rig.run(19.0);
        ASSERT_TRUE(rig.player->an.out.valid.load());
        EXPECT_NEAR(rig.player->km.lufs.load(), rig.player->an.out.shortTerm.load(), 0.1) << rate;
    }
}

TEST(FilePlayerMeters, DigitalSilenceShowsNoLevel) {
    DecodedAudio quiet;
    quiet.rate = kRate;
    quiet.left.assign(5 * 48000, 0.0f);
    quiet.right = quiet.left;
    quiet.frames = 5 * 48000;
    Rig rig(std::move(quiet));
    rig.player->setPlaying(true);
    rig.run(4.5);
    EXPECT_EQ(rig.player->km.lufs.load(), -200.0);
    for (double v : {rig.player->meter.full.load(), rig.player->meter.low.load(), rig.player->meter.mid.load(),
                     rig.player->meter.high.load()})
        EXPECT_EQ(v, -200.0);
    EXPECT_EQ(rig.player->peak.load(), 0.0f);
}

TEST(FilePlayerMeters, ThePeakDecaysOnceTheSignalStops) {
    Rig rig(sine(0.1, 1000.0, 0.5));
    rig.player->setPlaying(true);
    rig.cycle();
    const float loud = rig.player->peak.load();
    EXPECT_NEAR(loud, 0.5f, 1e-3);
    rig.run(0.2);  // past the end: silence
    rig.cycle();
    EXPECT_LT(rig.player->peak.load(), loud * 0.9f);
}

// The listen mode changes what is heard, never what is measured.
TEST(FilePlayerMonitor, ListenModeShapesTheOutputAfterTheMeters) {
    DecodedAudio wide = sine(4.0, 1000.0, 0.2);
    for (float& s : wide.right) s = 0.0f;  // left only
    Rig plain(wide), left(wide);
    plain.player->setPlaying(true);
    left.player->setPlaying(true);
    plain.run(3.0);
    MonitorFx::select(3, 0);  // Right: the silent channel on both sides
    left.run(3.0);
    MonitorFx::select(0, 0);
    EXPECT_EQ(plain.player->km.lufs.load(), left.player->km.lufs.load());
    EXPECT_EQ(plain.player->meter.full.load(), left.player->meter.full.load());
    float loudest = 0;
    for (int i = 0; i < kCycle; ++i) loudest = std::max({loudest, std::fabs(left.l[i]), std::fabs(left.r[i])});
    EXPECT_EQ(loudest, 0.0f);
    EXPECT_GT(std::fabs(plain.l[10]) + std::fabs(plain.l[20]), 0.0f);
}

// ---- Streamed files ---------------------------------------------------------

// A streamed player of the indexed signal, and the same signal held whole.
struct StreamRig {
    std::shared_ptr<IndexedReader> reader;
    std::unique_ptr<FilePlayer> player;
    std::vector<float> l, r;

    explicit StreamRig(double seconds) {
        DecodedAudio a;
        a.rate = kRate;
        a.frames = std::int64_t(std::llround(seconds * kRate));
        reader = std::make_shared<IndexedReader>(a.frames);
        a.reader = reader;
        player = std::make_unique<FilePlayer>("/music/long.mp3", std::move(a));
    }
    // Waits (a few seconds at most) until the decoding thread has every
    // block it wants.
    bool settle() const {
        for (int i = 0; i < 5000 && !player->blocksReady(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return player->blocksReady();
    }
    void cycle(int frames = kCycle) {
        l.assign(std::size_t(frames), 99.0f);
        r.assign(std::size_t(frames), 99.0f);
        player->render(l.data(), r.data(), frames);
    }
};

// Played through a loop that wraps three times, not on block boundaries,
// the streamed player gives exactly what the player of the whole file gives,
// frame for frame, with the blocks of the loop's start in before it wraps.
TEST(FilePlayerStream, PlaysAndLoopsExactlyAsTheWholeFile) {
    StreamRig s(20.0);
    Rig whole(indexed(20.0));
    ASSERT_TRUE(s.player->streamed());
    EXPECT_EQ(s.player->frames(), whole.player->frames());
    // The pool and the block table are a small part of the file as float.
    EXPECT_LT(double(s.player->sampleBytes()), 0.4 * double(s.player->frames()) * 2 * sizeof(float));
    for (FilePlayer* p : {s.player.get(), whole.player.get()}) {
        p->seek(9.5);
        p->setLoop(true, 10.3, 11.1);
        p->setPlaying(true);
    }
    ASSERT_TRUE(s.settle());
    long expected = std::lround(9.5 * kRate);
    for (int c = 0; c < 150; ++c) {  // 3.2 s: three wraps
        ASSERT_TRUE(s.settle());
        const int n = c % 3 ? 1024 : 333;
        s.cycle(n);
        whole.cycle(n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(s.l[std::size_t(i)], whole.l[std::size_t(i)]) << c << " " << i;
            ASSERT_EQ(s.r[std::size_t(i)], whole.r[std::size_t(i)]) << c << " " << i;
            ASSERT_EQ(frameOf(s.l[std::size_t(i)]), expected);
            if (++expected == std::lround(11.1 * kRate)) expected = std::lround(10.3 * kRate);
        }
    }
    EXPECT_EQ(s.player->heldCycles(), 0u);
    EXPECT_DOUBLE_EQ(s.player->position(), whole.player->position());
}

// A seek to a block that is not decoded never plays a wrong sample: the
// position waits in silence until the block is in, then plays from exactly
// there. Going back to the start needs no wait: its blocks are always kept.
TEST(FilePlayerStream, ASeekToABlockNotDecodedWaitsInSilenceThenPlaysFromThere) {
    StreamRig s(20.0);
    ASSERT_TRUE(s.settle());
    s.player->setPlaying(true);
    s.reader->hold(true);
    s.player->seek(15.0);
    for (int c = 0; c < 3; ++c) {
        s.cycle();
        for (int i = 0; i < kCycle; ++i) ASSERT_EQ(s.l[std::size_t(i)], 0.0f) << i;
        EXPECT_DOUBLE_EQ(s.player->position(), 15.0);
        EXPECT_TRUE(s.player->playing());
    }
    EXPECT_EQ(s.player->heldCycles(), 3u);
    s.reader->hold(false);
    ASSERT_TRUE(s.settle());
    s.cycle();
    EXPECT_EQ(frameOf(s.l[0]), 15 * 48000);
    EXPECT_EQ(frameOf(s.l[kCycle - 1]), 15 * 48000 + kCycle - 1);

    s.reader->hold(true);  // nothing may be decoded now
    s.player->seek(0.0);
    s.cycle();
    EXPECT_EQ(frameOf(s.l[kCycle - 1]), kCycle - 1);
    s.reader->hold(false);
}

// A file that can't be read again (gone, cut short, overwritten) plays
// silence where its blocks could not be decoded, moves on as if it played,
// and says so once in the log.
TEST(FilePlayerStream, AReadErrorPlaysSilenceAndIsLoggedOnce) {
    const std::string line = "can't read /music/long.mp3 again, it plays silence there: the file went away";
    auto log = [] {
        std::ifstream in(QRVLLogPath());
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto times = [&] {
        const std::string text = log();
        const std::string& log = text;
        std::size_t n = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    const std::size_t before = times();
    StreamRig s(20.0);
    ASSERT_TRUE(s.settle());
    s.reader->fail(true);
    s.player->seek(12.0);
    s.player->setPlaying(true);
    for (int c = 0; c < 100; ++c) {
        ASSERT_TRUE(s.settle());
        s.cycle();
        for (int i = 0; i < kCycle; ++i) ASSERT_EQ(s.l[std::size_t(i)], 0.0f) << c << " " << i;
    }
    EXPECT_NEAR(s.player->position(), 12.0 + 100.0 * kCycle / kRate, 1e-9);
    EXPECT_EQ(times(), before + 1) << log();
}

// Seeks all over a file, far more than the pool holds, while an audio
// thread renders back to back: slots are taken back and filled again all
// the time, and no call ever plays a frame out of place (each call plays
// consecutive frames, then silence if it reached a block not yet in).
TEST(FilePlayerStream, SlotsReusedUnderAPlayingRenderNeverPlayAWrongFrame) {
    StreamRig s(20.0);
    // Frame 0 is written as silence, so the check below would take the
    // frame after it for one out of place: play from half a second in.
    s.player->seek(0.5);
    ASSERT_TRUE(s.settle());
    s.player->setPlaying(true);
    std::atomic<bool> stop {false};
    std::atomic<long> cycles {0}, wrong {0};
    std::thread audio([&] {
        std::vector<float> l(256), r(256);
        while (!stop) {
            s.player->render(l.data(), r.data(), 256);
            for (std::size_t i = 1; i < l.size(); ++i) {
                const bool silent = l[i] == 0.0f && r[i] == 0.0f;
                if (!silent && (l[i - 1] == 0.0f || frameOf(l[i]) != frameOf(l[i - 1]) + 1 || r[i] != -l[i])) ++wrong;
            }
            ++cycles;
        }
    });
    std::uint64_t x = 99;
    while (cycles < 3) std::this_thread::yield();
    for (int k = 0; k < 300; ++k) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        s.player->seek(0.5 + double(x >> 40) / double(1 << 24) * 19.0);
        const long at = cycles;
        while (cycles < at + 3) std::this_thread::yield();
    }
    stop = true;
    audio.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(cycles, 900);
}

}  // namespace
}  // namespace qrvl
