#include "audio/RefMuter.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "audio/GainRamp.h"
#include "platform/Apps.h"
#include "platform/Log.h"
#include "platform/Services.h"

namespace qrvl {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// peakHold falls by this factor every cycle without a higher peak.
constexpr float kPeakDecay = 0.9f;

// Rebuild history: how many times are kept, and how many within how long
// mean "rebuilt too often" while nothing has been heard.
constexpr std::size_t kRebuildsKept = 8;
constexpr double kRebuildWindow = 10.0;
constexpr std::size_t kRebuildsTooMany = 2;
// A tap younger than this is not judged: its streams may not have moved yet.
constexpr double kTapGrace = 3.0;
// tapInfo's line stays short enough for the capture panel and the log.
constexpr std::size_t kInfoLength = 159;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return {};
    return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

int envInt(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : 0;
}

// Audio thread: raises an atomic maximum without a lock.
void raise(std::atomic<float>& a, float v) {
    float cur = a.load(kRelaxed);
    while (v > cur && !a.compare_exchange_weak(cur, v, kRelaxed)) {
    }
}

// The identifier of the application a stream belongs to: the desktop's own
// answer for its process where a directory is installed, else what the
// stream says of itself. A Flatpak id the sound server vouches for comes
// first: a stream relayed for a sandbox carries no usable process id.
std::string directoryIdentity(const PlaybackStream& s) {
    AppDirectory* apps = QRVLServices().apps;
    if (!s.appId.empty()) return apps ? apps->identify(s.appId) : s.appId;
    if (apps && s.pid > 0) return apps->bundleOfProcess(s.pid);
    return {};
}

std::string identityOf(const PlaybackStream& s) {
    std::string b = directoryIdentity(s);
    if (!b.empty()) return b;
    if (!s.binary.empty()) return s.binary;
    return s.appName;
}

std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool belongsTo(const std::string& id, const std::string& bundle) {
    if (id.empty() || bundle.empty()) return false;
    if (id == bundle) return true;
    if (id.size() > bundle.size() && id.compare(0, bundle.size(), bundle) == 0 && id[bundle.size()] == '.')
        return true;
    return bundle == "com.apple.Safari" && id.rfind("com.apple.WebKit.", 0) == 0;
}

}  // namespace

RefMuter::RefMuter(AudioCapture& capture, Clock& clock) : capture_(capture), clock_(clock) {}

RefMuter::~RefMuter() {
    std::vector<std::string> names;
    for (auto& [bundle, tap] : taps) names.push_back(bundle);
    for (auto& bundle : names) drop(bundle);
    taps.clear();
    failures.clear();
    rebuilds.clear();
    bypassed.clear();
}

std::string RefMuter::defaultOutputUID() {
    OutputSink s = capture_.defaultOutput();
    return s.ok ? s.uid : std::string();
}

OutInfo RefMuter::outInfo() {
    OutInfo info;
    OutputSink s = capture_.defaultOutput();
    if (!s.ok) return info;
    info.name = s.name;
    info.rate = s.rate;
    info.channels = s.channels;
    // The pair from the channel map, when it names both and both exist;
    // otherwise the first two channels.
    if (s.left >= 0 && s.right >= 0 && static_cast<std::uint32_t>(s.left) < s.channels &&
        static_cast<std::uint32_t>(s.right) < s.channels) {
        info.left = static_cast<std::uint32_t>(s.left);
        info.right = static_cast<std::uint32_t>(s.right);
    }
    return info;
}

std::vector<std::uint32_t> RefMuter::processesOf(const std::string& id) {
    std::vector<std::uint32_t> out;
    int instance = 0;
    const std::string bundle = AppOfInstance(id, &instance);
    // One instance of an application: only the streams of its own processes.
    std::vector<int> own;
    if (instance > 0) {
        AppDirectory* apps = QRVLServices().apps;
        if (apps) own = apps->processesOf(id);
        if (own.empty()) return out;
    }
    for (const PlaybackStream& s : capture_.playbackStreams()) {
        if (!belongsTo(identityOf(s), bundle)) continue;
        if (instance > 0 && std::find(own.begin(), own.end(), s.pid) == own.end()) continue;
        out.push_back(s.key);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool RefMuter::unmatchedSoundOf(const std::string& id) {
    const std::string bundle = AppOfInstance(id);
    if (bundle.empty()) return false;
    const std::string want = lowered(bundle);
    const std::size_t dot = want.rfind('.');
    const std::string stem = dot == std::string::npos ? want : want.substr(dot + 1);
    AppDirectory* apps = QRVLServices().apps;
    const std::string shown = apps ? lowered(apps->displayName(bundle)) : std::string();
    for (const PlaybackStream& s : capture_.playbackStreams()) {
        if (!s.running || !directoryIdentity(s).empty()) continue;
        const std::string bin = lowered(s.binary), name = lowered(s.appName);
        if ((!bin.empty() && (bin == want || bin == stem)) || (!name.empty() && (name == want || name == shown)))
            return true;
    }
    return false;
}

// Our playback is one interleaved block with every channel of the output.
bool RefMuter::streamOf(const std::string& output, std::uint32_t channel, std::uint32_t& stream,
                        std::uint32_t& offset) {
    OutputSink s = capture_.defaultOutput();
    if (!s.ok || s.uid != output || channel >= s.channels) return false;
    stream = 0;
    offset = channel;
    return true;
}

// The captured signal is the only input block of a capture.
std::uint32_t RefMuter::inputBuffersOf(const std::string&) { return 0; }

void RefMuter::make(const std::string& bundle, const std::vector<std::uint32_t>& processes,
                    const std::string& output) {
    OutInfo out = outInfo();
    std::uint32_t stream = 0, offset = 0;
    bool found = out.channels >= 3 && streamOf(output, out.left, stream, offset);

    // Experimental variants. 2, 3 and 4 capture in the output's own channel
    // layout instead of a stereo mixdown and take the pair from it; 1 (the
    // tap bound to one device) has nothing to change here: a capture always
    // plays to the output it is given.
    int mode = envInt("QRVL_TAPMODE");
    bool variant = found && mode >= 2 && mode <= 4;
    std::uint32_t channels = variant ? out.channels : 2;

    auto tap = std::make_unique<Tap>();
    OutInfo again = outInfo();
    tap->outLeft = again.left;
    tap->outRight = again.right;
    tap->tapBuffer = inputBuffersOf(output);
    if (variant) {
        tap->tapLeft = offset;
        tap->tapRight = offset + (again.right - again.left);
        tap->comp = 1.0f;
    } else if (again.channels < 3 || std::getenv("QRVL_NOCOMP") || !capture_.mixdownAttenuates()) {
        tap->comp = 1.0f;
    } else {
        tap->comp = static_cast<float>(again.channels) / 2.0f;
    }
    tap->monL.assign(Tap::kScratch, 0.0f);
    tap->monR.assign(Tap::kScratch, 0.0f);
    tap->compL.assign(Tap::kScratch, 0.0f);
    tap->compR.assign(Tap::kScratch, 0.0f);
    tap->processes = processes;
    tap->outputUid = output;

    AudioCapture::Handle handle = 0;
    int st = capture_.openSink(bundle, processes, channels, handle);
    // A refusal repeated at every plan (no sound server) is logged once.
    auto before = failures.find(bundle);
    if (st == 0 || before == failures.end() || before->second != 2)
        RefMuteLog(format("tap %s (%zu processes) muted=%d: %d", bundle.c_str(), processes.size(), 1, st));
    if (st != 0 || handle == 0) {
        failures[bundle] = 2;
        return;
    }
    tap->tapId = handle;
    failures.erase(bundle);
    tap->createdAt = clock_.now();

    st = capture_.openPlayback(handle, output);
    if (st != 0) {
        RefMuteLog(format("aggregate %s failed: %d", bundle.c_str(), st));
        failures[bundle] = 3;
        capture_.closeSink(handle);
        return;
    }
    tap->aggregateId = handle;

    double rate = capture_.sinkRate(handle);
    if (rate > 0) tap->rate = rate;
    tap->meter.rate = tap->rate;

    tap->ioProc = true;
    tap->startStatus = capture_.start(handle, tap.get());
    RefMuteLog(format("start %s: %d", bundle.c_str(), tap->startStatus));

    // Replacing an earlier entry stops its capture before its Tap is freed.
    if (taps.count(bundle)) drop(bundle);
    taps[bundle] = std::move(tap);
}

void RefMuter::drop(const std::string& bundle) {
    auto it = taps.find(bundle);
    if (it == taps.end()) return;
    Tap& t = *it->second;
    // The procedure is stopped first, so it never runs on a freed Tap.
    if (t.ioProc || t.aggregateId) capture_.stop(t.aggregateId ? t.aggregateId : t.tapId);
    if (t.tapId) capture_.closeSink(t.tapId);
    taps.erase(it);
}

void RefMuter::bypass(const std::string& bundle) {
    bypassed.insert(bundle);
    drop(bundle);
    failures.erase(bundle);
    RefMuteLog(format("direct mode: %s", bundle.c_str()));
}

void RefMuter::resetAnalysis(const std::string& bundle) {
    auto it = taps.find(bundle);
    if (it != taps.end()) it->second->an.requestReset();
}

void RefMuter::apply(const std::map<std::string, bool>& plan) {
    std::string uid = defaultOutputUID();
    if (uid != outputUid) {
        outputUid = uid;
        bypassed.clear();
    }
    for (const auto& [bundle, heard] : plan) {
        if (bypassed.count(bundle)) continue;
        std::vector<std::uint32_t> procs = processesOf(bundle);
        std::string out = outputUid;
        auto it = taps.find(bundle);
        if (it != taps.end() && it->second->processes == procs && it->second->outputUid == out) {
            it->second->on.store(heard);
            continue;
        }
        if (it != taps.end()) {
            RefMuteLog(format("rebuild %s: %s", bundle.c_str(),
                              it->second->processes != procs ? "processes changed" : "output changed"));
            auto& times = rebuilds[bundle];
            times.push_back(clock_.now());
            if (times.size() > kRebuildsKept) times.erase(times.begin());
        }
        drop(bundle);
        // Without a sound server the attempt is still made, so that it fails
        // as refused and the mute plan can fall back to play and pause.
        if ((!procs.empty() && !out.empty()) || !capture_.connected()) make(bundle, procs, out);
        it = taps.find(bundle);
        if (it != taps.end()) it->second->on.store(heard);
    }
    std::vector<std::string> gone;
    for (auto& [bundle, tap] : taps)
        if (!plan.count(bundle)) gone.push_back(bundle);
    for (auto& bundle : gone) drop(bundle);
}

int RefMuter::diag(const std::string& bundle) {
    if (auto f = failures.find(bundle); f != failures.end()) return f->second;
    auto it = taps.find(bundle);
    if (it == taps.end()) return 7;
    Tap& t = *it->second;
    const double now = clock_.now();
    const bool heard = t.heard.load(kRelaxed);
    if (auto r = rebuilds.find(bundle); r != rebuilds.end()) {
        std::size_t recent = 0;
        for (double when : r->second)
            if (now - when < kRebuildWindow) ++recent;
        if (recent > kRebuildsTooMany && !heard) return 11;
    }
    if (now - t.createdAt < kTapGrace) return 0;
    // A stream that broke after it started counts as one that did not start.
    if (t.startStatus == 0 && t.tapId) t.startStatus = capture_.status(t.tapId);
    if (t.startStatus != 0) return 4;
    if (heard) return 0;
    if (t.processes.empty()) return 6;
    bool running = false;
    for (const PlaybackStream& s : capture_.playbackStreams())
        if (s.running && std::binary_search(t.processes.begin(), t.processes.end(), s.key)) running = true;
    if (!running) return 6;
    if (t.callbacks.load(kRelaxed) == 0) return 5;
    return 1;
}

std::string RefMuter::tapInfo(const std::string& bundle) {
    if (auto f = failures.find(bundle); f != failures.end()) {
        if (f->second == 2) return "tap refused";
        if (f->second == 3) return "output refused";
    }
    auto it = taps.find(bundle);
    if (it == taps.end()) return "no tap (no audio process)";
    Tap& t = *it->second;
    if (t.startStatus == 0 && t.tapId) t.startStatus = capture_.status(t.tapId);
    std::string s = format(
        "tap ok, %ld callbacks, %s, %.0f Hz, start %d, out ch %u/%u of %d (%d bufs), out peak %.4f, tap buf %u, "
        "in peak %.4f, gain %.3f, user %.3f, comp %.1f",
        static_cast<long>(t.callbacks.load(kRelaxed)), t.heard.load(kRelaxed) ? "sound" : "only silence", t.rate,
        t.startStatus, t.outLeft + 1, t.outRight + 1, static_cast<int>(t.outChannels.load(kRelaxed)),
        static_cast<int>(t.outBuffers.load(kRelaxed)), static_cast<double>(t.outPeak.load(kRelaxed)), t.tapBuffer,
        static_cast<double>(t.inPeak.load(kRelaxed)), static_cast<double>(t.gainNow.load(kRelaxed)),
        static_cast<double>(t.gain.load(kRelaxed)), static_cast<double>(t.comp));
    if (s.size() > kInfoLength) s.resize(kInfoLength);
    t.outPeak.store(0, kRelaxed);
    t.inPeak.store(0, kRelaxed);
    return s;
}

// Runs on the audio thread.
void RefMuter::Tap::cycle(const CaptureBuffers& in, const CaptureBuffers* out) { RefMuterProcess(*this, in, out); }

// Runs on the audio thread: nothing here locks, allocates or waits.
void RefMuterProcess(RefMuter::Tap& t, const CaptureBuffers& in, const CaptureBuffers* out) {
    // 1. The captured signal: left and right of the chosen block.
    const float* left = nullptr;
    const float* right = nullptr;
    int stride = 1;
    int frames = 0;
    std::uint32_t n = in.buffers ? in.count : 0;
    std::uint32_t k = t.tapBuffer;
    if (k >= n) k = n ? n - 1 : 0;
    if (n > 0 && in.buffers[k].data) {
        const CaptureBuffer& b = in.buffers[k];
        const std::uint32_t c = std::max<std::uint32_t>(1, b.channels);
        frames = static_cast<int>(b.bytes / (4u * c));
        left = b.data + (t.tapLeft < c ? t.tapLeft : 0);
        right = b.data + (t.tapRight < c ? t.tapRight : (c >= 2 ? 1 : 0));
        stride = static_cast<int>(c);
        if (b.channels == 1) {
            stride = 1;
            if (k + 1 < n && in.buffers[k + 1].data) {
                const CaptureBuffer& r = in.buffers[k + 1];
                right = r.data;
                // Never read past the shorter block.
                frames = std::min(frames, static_cast<int>(r.bytes / 4u));
            }
        }
        if (frames <= 0) {
            frames = 0;
            left = right = nullptr;
        }
    }

    // 2. Compensation of an attenuated mixdown.
    if (t.comp != 1.0f && frames > 0) {
        const int m = std::min<int>(frames, static_cast<int>(RefMuter::Tap::kScratch));
        for (int i = 0; i < m; ++i) {
            t.compL[i] = left[i * stride] * t.comp;
            t.compR[i] = right[i * stride] * t.comp;
        }
        left = t.compL.data();
        right = t.compR.data();
        stride = 1;
        frames = m;
    }

    // 3. and 4. The block peak, the counters.
    float peak = 0;
    for (int i = 0; i < frames; ++i) {
        peak = std::max(peak, std::fabs(left[i * stride]));
        peak = std::max(peak, std::fabs(right[i * stride]));
    }
    t.callbacks.fetch_add(1, kRelaxed);
    raise(t.inPeak, peak);
    if (peak > 0) t.heard.store(true, kRelaxed);

    // 5. Measuring, always on the signal as captured.
    if (frames > 0) {
        t.km.process(left, right, frames, t.rate, stride, peak);
        t.an.process(left, right, frames, t.rate, stride);
        t.meter.process(left, right, frames, t.rate, stride, peak);
    }

    // 6.
    const float held = t.peakHold.load(kRelaxed);
    t.peakHold.store(peak > held ? peak : held * kPeakDecay, kRelaxed);

    // 7. What will be played, through the monitor filter.
    const float target = t.on.load(kRelaxed) ? t.gain.load(kRelaxed) : 0.0f;
    const int chan = MonChan().load(kRelaxed);
    const int band = MonBand().load(kRelaxed);
    const int stored = std::min<int>(frames, static_cast<int>(RefMuter::Tap::kScratch));
    for (int i = 0; i < stored; ++i) {
        double l = left[i * stride];
        double r = right[i * stride];
        if (chan != 0 || band != 0) t.fx.run(l, r, chan, band, t.rate);
        t.monL[i] = static_cast<float>(l);
        t.monR[i] = static_cast<float>(r);
    }

    // 8. Writing the output: the pair gets the ramped signal, every other
    // channel silence. Every block runs the same ramp from the cycle's
    // starting gain, so the channels of a frame always share one gain.
    if (!out || !out->buffers) return;
    std::int32_t total = 0;
    for (std::uint32_t b = 0; b < out->count; ++b) total += static_cast<std::int32_t>(out->buffers[b].channels);
    t.outChannels.store(total, kRelaxed);
    t.outBuffers.store(static_cast<std::int32_t>(out->count), kRelaxed);
    const float start = t.gainNow.load(kRelaxed);
    std::uint32_t base = 0;
    for (std::uint32_t b = 0; b < out->count; ++b) {
        const CaptureBuffer& ob = out->buffers[b];
        const std::uint32_t ch = ob.channels;
        const std::uint32_t first = base;
        base += ch;
        if (!ob.data || ch < 1) continue;
        const int oframes = static_cast<int>(ob.bytes / (4u * ch));
        if (oframes < 1) continue;
        float g = start;
        float opeak = 0;
        for (int f = 0; f < oframes; ++f) {
            g += (target - g) * kRampStep;
            float* frame = ob.data + static_cast<std::size_t>(f) * ch;
            for (std::uint32_t c = 0; c < ch; ++c) {
                const std::uint32_t global = first + c;
                float v = 0;
                if (global == t.outLeft) v = f < stored ? t.monL[f] * g : 0.0f;
                else if (global == t.outRight) v = f < stored ? t.monR[f] * g : 0.0f;
                frame[c] = v;
                if (global == t.outLeft || global == t.outRight) opeak = std::max(opeak, std::fabs(v));
            }
        }
        if (first == 0 || b + 1 == out->count) t.gainNow.store(g, kRelaxed);
        raise(t.outPeak, opeak);
    }
}

}  // namespace qrvl
