#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/BandMeter.h"
#include "audio/KMeter.h"
#include "audio/MonitorFx.h"
#include "measure/Analyzer.h"
#include "platform/AudioCapture.h"
#include "platform/Clock.h"

namespace qrvl {

// The default output as the capture engine describes it.
struct OutInfo {
    std::string name;
    double rate = 0;             // Hz
    std::uint32_t channels = 0;  // output channels
    std::uint32_t left = 0;      // zero-based channels of the stereo pair
    std::uint32_t right = 1;
};

// The capture and mute engine: takes the sound of reference player
// applications off the speakers and plays it back itself, so that a
// reference can be switched on and off without pausing it, played at a
// matched gain, filtered for listening and measured.
//
// One per program, owned by the controller; every member function runs on
// the main thread. Only the taps' procedures run on the audio thread.
class RefMuter {
public:
    // One captured application: its private sink, its playback stream and
    // the procedure between them.
    struct Tap final : CaptureProcedure {
        static constexpr std::size_t kScratch = 16384;  // frames played per cycle at most

        std::uint32_t tapId = 0;        // the capture (private sink) handle
        std::uint32_t aggregateId = 0;  // the same handle once its playback stream exists
        bool ioProc = false;            // the procedure has been handed to the capture
        std::vector<std::uint32_t> processes;  // keys of the captured streams, ascending
        std::string outputUid;                 // the output it plays through
        std::atomic<float> peakHold {0};       // decaying peak of the captured signal, linear
        std::atomic<bool> on {false};          // must be heard; false ramps to silence
        std::atomic<float> gainNow {0};        // the ramp's current gain, linear (procedure only writes)
        std::atomic<float> gain {1.0f};        // wanted gain while on, linear (publisher writes)
        KMeter km;
        Analyzer an;
        MonitorFx fx;
        std::vector<float> monL, monR;  // frames about to be played, after the monitor filter
        BandMeter meter;
        double rate = 48000;  // Hz of the captured signal
        std::atomic<bool> heard {false};  // some non-zero sample has arrived since the tap was made
        std::atomic<std::int64_t> callbacks {0};
        double createdAt = 0;  // absolute time of make
        int startStatus = 0;   // starting the capture; -1 when the procedure was not created
        std::uint32_t outLeft = 0, outRight = 1;  // output channels of the stereo pair
        std::atomic<float> outPeak {0};  // largest sample written to the pair since tapInfo
        std::atomic<float> inPeak {0};   // largest captured block peak since tapInfo
        std::uint32_t tapLeft = 0, tapRight = 1;  // input channels that carry left and right
        float comp = 1.0f;                        // compensation of the captured signal
        std::vector<float> compL, compR;          // scratch for the compensated frames
        std::uint32_t tapBuffer = 0;              // input block that holds the captured signal
        std::atomic<std::int32_t> outChannels {0};  // output channels seen in the last cycle
        std::atomic<std::int32_t> outBuffers {0};   // output blocks seen in the last cycle

        // Audio thread: one cycle of the procedure (RefMuterProcess).
        void cycle(const CaptureBuffers& in, const CaptureBuffers* out) override;
    };

    explicit RefMuter(AudioCapture& capture, Clock& clock = systemClock());
    ~RefMuter();
    RefMuter(const RefMuter&) = delete;
    RefMuter& operator=(const RefMuter&) = delete;

    std::map<std::string, std::unique_ptr<Tap>> taps;
    std::map<std::string, int> failures;  // 2: the sink or the move refused, 3: the playback refused
    std::map<std::string, std::vector<double>> rebuilds;  // the 8 latest rebuild times
    std::set<std::string> bypassed;  // direct mode until the default output changes
    std::string outputUid;           // the default output as apply last saw it

    // Makes the taps follow the plan: application → must be heard.
    void apply(const std::map<std::string, bool>& plan);
    // Builds one tap for an application, its streams and an output.
    void make(const std::string& bundle, const std::vector<std::uint32_t>& processes, const std::string& output);
    // Stops and removes one tap.
    void drop(const std::string& bundle);
    // Direct mode: never tapped until the default output changes.
    void bypass(const std::string& bundle);
    // Asks the tap's analyzer to start over.
    void resetAnalysis(const std::string& bundle);
    // Diagnosis code: 0 fine, 1 only silence, 2/3 refused, 4 not started,
    // 5 no callback, 6 no running stream, 7 no tap, 11 rebuilt too often.
    int diag(const std::string& bundle);
    // One diagnostic line; resets the out and in peaks.
    std::string tapInfo(const std::string& bundle);
    OutInfo outInfo();
    std::string defaultOutputUID();
    // Some stream plays that no process accounts for but that names itself
    // like the application (a sandbox that hides its process).
    bool unmatchedSoundOf(const std::string& bundle);
    // The sound server is there and we are connected to it.
    bool serverUp() { return capture_.connected(); }
    // Keys of the application's playback streams, ascending.
    std::vector<std::uint32_t> processesOf(const std::string& bundle);
    // The block holding output channel `channel`, and the channel's offset in it.
    bool streamOf(const std::string& output, std::uint32_t channel, std::uint32_t& stream, std::uint32_t& offset);
    // Input blocks of an output that come before the captured signal.
    std::uint32_t inputBuffersOf(const std::string& output);

private:
    AudioCapture& capture_;
    Clock& clock_;
};

// Audio thread: the procedure of one tap for one cycle. `in` carries the
// captured signal, `out` (may be null) receives what is played.
void RefMuterProcess(RefMuter::Tap& tap, const CaptureBuffers& in, const CaptureBuffers* out);

}  // namespace qrvl
