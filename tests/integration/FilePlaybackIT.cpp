// File players on the real sound server of the test desktop: decoded with
// FFmpeg, played through a PipeWire stream, heard on the "speakers" sink.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/FilePlayer.h"
#include "platform/Log.h"
#include "platform/linux/FfmpegDecoder.h"
#include "platform/linux/PipeWireOutput.h"
#include "support/Desktop.h"
#include "support/Process.h"
#include "support/SoundServer.h"
#include "support/TempHome.h"

namespace qrvl::test {
namespace {

namespace fs = std::filesystem;

// A tone nobody else on the test desktop plays, so that other tests' sound
// on the same sink does not count as ours.
constexpr double kTone = 1234.0;
constexpr double kToneAmplitude = 0.25;
constexpr double kSinkRate = 48000.0;  // the recording's rate

void sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// What the speakers play for `seconds`, left and right, recorded from the
// sink's monitor as float at 48 kHz.
struct Heard {
    std::vector<float> l, r;
};
Heard record(const fs::path& dir, double seconds) {
    fs::path file = dir / "heard.raw";
    fs::remove(file);
    Process rec({"parecord", "-d", "speakers.monitor", "--raw", "--format=float32le", "--channels=2", "--rate=48000",
                 "--latency-msec=20", file.string()},
                currentEnvironment(), (dir / "parecord.log").string());
    EXPECT_TRUE(rec.started());
    sleepFor(seconds);
    rec.signal(SIGTERM);
    EXPECT_TRUE(rec.waitExit(5).has_value()) << "parecord did not end";
    std::ifstream in(file, std::ios::binary);
    std::vector<float> all;
    float v[2];
    while (in.read(reinterpret_cast<char*>(v), sizeof v)) all.insert(all.end(), v, v + 2);
    Heard h;
    // The first 0.2 s is the recorder settling in.
    for (std::size_t i = std::size_t(0.2 * kSinkRate) * 2; i + 1 < all.size(); i += 2) {
        h.l.push_back(all[i]);
        h.r.push_back(all[i + 1]);
    }
    return h;
}

// Amplitude of the tone in a signal (Goertzel at kTone).
double toneLevel(const std::vector<float>& x) {
    if (x.empty()) return 0;
    const double w = 2 * std::numbers::pi * kTone / kSinkRate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
    return 2 * std::sqrt(re * re + im * im) / double(x.size());
}

// The tone's level as most of a recording has it: the median over windows
// of a fifth of a second. A busy machine drops bits of a recording, or
// starts it a little before the sound; neither should read as a quieter
// tone, while a tone missing from most of it still does.
double steadyLevel(const std::vector<float>& x) {
    const auto window = static_cast<std::size_t>(kSinkRate / 5);
    std::vector<double> levels;
    for (std::size_t at = 0; at + window <= x.size(); at += window / 2)
        levels.push_back(toneLevel(std::vector<float>(x.begin() + long(at), x.begin() + long(at + window))));
    if (levels.empty()) return toneLevel(x);
    std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

class FilePlayback : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home_.dir.c_str(), 1);
        QRVLLogInit();
        tone_ = home_.dir / "tone.wav";
        std::string cmd = "sox -n -r 44100 -b 16 -c 2 '" + tone_.string() + "' synth 60 sine " +
                          std::to_string(int(kTone)) + " vol " + std::to_string(kToneAmplitude);
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    TempHome home_;
    fs::path tone_;
    FfmpegDecoder decoder_;
};

TEST_F(FilePlayback, APlayingFileIsHeardOnTheSpeakersAndAStoppedOneIsNot) {
    QRVL_REQUIRE_DESKTOP();
    PipeWireAudio audio;
    std::string error;
    auto player = FilePlayer::initWithPath(tone_.string(), error, decoder_, audio, "B");
    ASSERT_TRUE(player) << error;
    EXPECT_EQ(player->rate(), 44100.0);

    // The user finds the stream by its name in the sound settings.
    EXPECT_NE(shellOutput("pw-cli ls Node").find("Tessaway Quorvel · B · tone.wav"), std::string::npos)
        << shellOutput("pw-cli ls Node");

    // Loaded but stopped: the stream runs and plays nothing.
    sleepFor(0.3);
    Heard quiet = record(home_.dir, 1.0);
    ASSERT_GT(quiet.l.size(), std::size_t(0.5 * kSinkRate)) << "nothing recorded";
    EXPECT_LT(toneLevel(quiet.l), 0.001);

    player->setPlaying(true);
    sleepFor(0.3);
    Heard loud = record(home_.dir, 1.0);
    EXPECT_NEAR(steadyLevel(loud.l), kToneAmplitude, 0.03);
    EXPECT_NEAR(steadyLevel(loud.r), kToneAmplitude, 0.03);
    EXPECT_TRUE(player->playing());
    EXPECT_GT(player->position(), 1.0);

    // After about 12 s the meter's 3 s average has settled on the tone and
    // reads what the analyzer's last 3 s read.
    sleepFor(11.0);
    const double lufs = player->km.lufs.load();
    EXPECT_GT(lufs, -30.0);
    EXPECT_NEAR(lufs, player->an.out.shortTerm.load(), 0.3);
    const double full = player->meter.full.load();

    // Half the gain: heard and shown 6 dB lower, measured as loud as before.
    player->gain = 0.5f;
    sleepFor(6.0);
    EXPECT_NEAR(player->km.lufs.load(), lufs, 0.1);
    EXPECT_NEAR(player->an.out.shortTerm.load(), lufs, 0.3);
    EXPECT_LT(player->meter.full.load(), full - 4.5);
    // The peak falls by a tenth in a cycle whose own peak is a hair lower.
    EXPECT_LE(player->peak.load(), kToneAmplitude * 0.5 + 0.005);
    EXPECT_GE(player->peak.load(), kToneAmplitude * 0.5 * 0.9 - 0.005);
    Heard half = record(home_.dir, 1.0);
    EXPECT_NEAR(toneLevel(half.l), kToneAmplitude * 0.5, 0.02);

    player->setPlaying(false);
    sleepFor(0.3);
    const double stoppedAt = player->position();
    Heard after = record(home_.dir, 1.0);
    EXPECT_LT(toneLevel(after.l), 0.001);
    EXPECT_LT(toneLevel(after.r), 0.001);
    EXPECT_EQ(player->position(), stoppedAt);
    EXPECT_FALSE(player->outputFailed());

    // Gone with the player.
    player.reset();
    EXPECT_EQ(shellOutput("pw-cli ls Node").find("Tessaway Quorvel · B"), std::string::npos);
}

// A long 24-bit file is streamed: it plays from the blocks decoded around
// its position, a seek into the far part of it is heard at once, and a loop
// there keeps sounding.
TEST_F(FilePlayback, AStreamedFilePlaysSeeksAndLoopsOnTheSpeakers) {
    QRVL_REQUIRE_DESKTOP();
    // 40 s of silence, then 20 s of the tone.
    const fs::path file = home_.dir / "late tone.flac";
    const std::string cmd = "sox -n -r 44100 -b 24 -c 2 '" + file.string() + "' synth 20 sine " +
                            std::to_string(int(kTone)) + " vol " + std::to_string(kToneAmplitude) + " pad 40 0";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    PipeWireAudio audio;
    std::string error;
    auto player = FilePlayer::initWithPath(file.string(), error, decoder_, audio, "C");
    ASSERT_TRUE(player) << error;
    ASSERT_TRUE(player->streamed());
    EXPECT_LT(double(player->sampleBytes()), 0.2 * double(player->frames()) * 2 * sizeof(float));

    player->setPlaying(true);
    sleepFor(0.3);
    Heard quiet = record(home_.dir, 1.0);
    ASSERT_GT(quiet.l.size(), std::size_t(0.5 * kSinkRate)) << "nothing recorded";
    EXPECT_LT(toneLevel(quiet.l), 0.001);
    EXPECT_GT(player->position(), 1.0);

    player->seek(45.0);
    sleepFor(0.3);
    Heard loud = record(home_.dir, 1.0);
    EXPECT_NEAR(steadyLevel(loud.l), kToneAmplitude, 0.03);
    EXPECT_NEAR(steadyLevel(loud.r), kToneAmplitude, 0.03);

    player->setLoop(true, 50.0, 51.5);
    player->seek(50.0);
    sleepFor(2.0);
    Heard looped = record(home_.dir, 2.0);
    EXPECT_NEAR(steadyLevel(looped.l), kToneAmplitude, 0.03);
    EXPECT_GE(player->position(), 50.0);
    EXPECT_LT(player->position(), 51.5);
    EXPECT_TRUE(player->playing());
    // Only the two seeks may have waited for their blocks, a few
    // milliseconds each.
    EXPECT_LE(player->heldCycles(), 4u);
}

// A sound server of the test's own, so that killing it leaves the test
// desktop's alone.
class PrivateServer {
public:
    explicit PrivateServer(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_ / "run");
        ::chmod((dir_ / "run").c_str(), 0700);
    }
    bool start() {
        auto env = currentEnvironment();
        env["XDG_RUNTIME_DIR"] = (dir_ / "run").string();
        env["PIPEWIRE_RUNTIME_DIR"] = (dir_ / "run").string();
        env["XDG_STATE_HOME"] = (dir_ / "state").string();
        env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
        env.erase("PIPEWIRE_REMOTE");
        fs::remove(dir_ / "run" / "pipewire-0");
        server_ = Process({"pipewire"}, env, (dir_ / "pipewire.log").string());
        return waitUntil(10, [&] { return fs::exists(dir_ / "run" / "pipewire-0"); });
    }
    void kill() {
        server_.signal(SIGKILL);
        server_.waitExit(5);
    }
    fs::path socket() const { return dir_ / "run" / "pipewire-0"; }

private:
    fs::path dir_;
    Process server_;
};

// The capture moves a player's stream to a sink of its own through the
// default metadata, and WirePlumber remembers that target for the stream's
// media role ("Music" for most players). A file's stream opened after that
// still goes to the default sink.
TEST_F(FilePlayback, AStreamOfAPlayerMovedToAnotherSinkLeavesTheFilesOnTheDefaultSink) {
    QRVL_REQUIRE_DESKTOP();
    SoundServer server;
    ASSERT_TRUE(server.start()) << server.failure();
    server.sh("pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=elsewhere "
              "media.class=Audio/Sink object.linger=true audio.position=[ FL FR ] }' >/dev/null 2>&1");
    Process player({"pw-play", "--media-role=Music", tone_.string()}, server.environment(),
                   (home_.dir / "pw-play.log").string());
    ASSERT_TRUE(waitUntil(10, [&] { return server.linked("pw-play", "speakers"); })) << server.links();
    // As the capture moves a stream: its "target.object" in the metadata.
    // The sound server's pulse side may know the new sink a moment after
    // the graph does, so the move is asked again until it took.
    std::string moved;
    ASSERT_TRUE(waitUntil(10, [&] {
        std::string input = server.sh("pactl list short sink-inputs | cut -f1 | head -1");
        if (!input.empty())
            moved = server.sh("pactl move-sink-input " + input.substr(0, input.find('\n')) + " elsewhere 2>&1");
        return server.linked("pw-play", "elsewhere");
    })) << moved << server.sh("pactl list short sinks; pactl list short sink-inputs") << server.links();

    ::setenv("PIPEWIRE_RUNTIME_DIR", server.runtimeDir().c_str(), 1);
    PipeWireAudio audio("pipewire-0");
    std::string error;
    auto file = FilePlayer::initWithPath(tone_.string(), error, decoder_, audio, "B");
    ASSERT_TRUE(file) << error;
    EXPECT_TRUE(waitUntil(10, [&] { return server.linked("Tessaway Quorvel · B", "speakers"); })) << server.links();
    EXPECT_FALSE(server.linked("Tessaway Quorvel · B", "elsewhere")) << server.links();
    file.reset();
    player.signal(SIGTERM);
    player.waitExit(5);
}

TEST_F(FilePlayback, ASoundServerRestartFailsTheStreamAndALaterLoadPlaysAgain) {
    QRVL_REQUIRE_DESKTOP();
    PrivateServer server(home_.dir / "pw");
    ASSERT_TRUE(server.start());
    ::setenv("PIPEWIRE_RUNTIME_DIR", (home_.dir / "pw" / "run").c_str(), 1);
    PipeWireAudio audio("pipewire-0");

    std::string error;
    auto player = FilePlayer::initWithPath(tone_.string(), error, decoder_, audio, "C");
    ASSERT_TRUE(player) << error;
    player->setPlaying(true);
    EXPECT_FALSE(player->outputFailed());

    server.kill();
    EXPECT_TRUE(waitUntil(5, [&] { return player->outputFailed(); })) << "the lost stream was not noticed";
    EXPECT_NE(home_.log().find("file: lost the sound server"), std::string::npos) << home_.log();

    // No server: a load says so and leaves nothing half made.
    auto none = FilePlayer::initWithPath(tone_.string(), error, decoder_, audio, "C");
    EXPECT_FALSE(none);
    EXPECT_EQ(error, "Can't start audio");

    // The old player is still there for its slot, and a reload plays again.
    EXPECT_TRUE(player->loaded());
    ASSERT_TRUE(server.start());
    auto again = FilePlayer::initWithPath(tone_.string(), error, decoder_, audio, "C");
    ASSERT_TRUE(again) << error;
    EXPECT_FALSE(again->outputFailed());
    player.reset();
    again.reset();
    server.kill();
}

}  // namespace
}  // namespace qrvl::test
