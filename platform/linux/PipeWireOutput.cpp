/*
 * Plays audio files through PipeWire, one stream per output, over a thread loop and a server
 * connection that the outputs share. The factory starts the loop, and each output keeps it alive
 * through a shared pointer. Opening an output finds or makes the connection, creates a stream on
 * it and waits until the server has accepted or refused it. From then on the data thread pulls
 * audio through the render function, while state changes arrive on the loop thread and set the
 * failure flag. Calls on the stream or the connection are made under the thread loop's lock,
 * except for the buffer calls in the process callback.
 */
#include "platform/linux/PipeWireOutput.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/Log.h"

namespace qrvl {

namespace {

// The caller gets only this short text; the detailed reason goes to the log.
const char* const kCantStart = "Can't start audio";

// How long open() waits for the server to make the stream's node. A healthy
// server answers in milliseconds; one that hangs must not freeze the window.
constexpr std::int64_t kOpenTimeoutNs = 3'000'000'000;

// Highest rate a stream is asked for; FFmpeg hands over rates up to 768 kHz.
constexpr double kMaxRate = 768000.0;

// PipeWire must be initialised before its other functions are used, so the factory's constructor
// calls this first. The once_flag keeps a second factory from initialising again.
void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

// Shared by the factory, the outputs and the connections, so it is destroyed only when the last of
// them lets go. The destructor's order matters: stopping the thread first means no callback runs
// while the context is torn down, and the context goes before the loop it was built on.
struct PipeWireAudio::Loop {
    pw_thread_loop* thread = nullptr;
    pw_context* context = nullptr;
    std::string remote;
    std::mutex mutex;  // guards `current`
    std::weak_ptr<Connection> current;

    ~Loop() {
        if (thread) pw_thread_loop_stop(thread);
        if (context) pw_context_destroy(context);
        if (thread) pw_thread_loop_destroy(thread);
    }
};

// One link to the server, held by the outputs that use it. It owns a reference to the loop because
// its destructor needs the loop's lock, and that lock keeps the loop thread from dispatching to
// the listener while it is being removed.
struct PipeWireAudio::Connection {
    std::shared_ptr<Loop> loop;
    pw_core* core = nullptr;
    spa_hook listener {};
    std::atomic<bool> lost {false};

    ~Connection() {
        if (!core) return;
        pw_thread_loop_lock(loop->thread);
        spa_hook_remove(&listener);
        pw_core_disconnect(core);
        pw_thread_loop_unlock(loop->thread);
    }

    // Loop thread.
    static void onError(void* data, std::uint32_t id, int, int res, const char* message) {
        auto* self = static_cast<Connection*>(data);
        // Errors on other objects, or with another code, do not mean that the connection is gone.
        // Only a broken pipe on the core itself marks it lost.
        if (id != PW_ID_CORE || res != -EPIPE) return;
        if (!self->lost.exchange(true))
            RefMuteLog(std::string("file: lost the sound server: ") + (message ? message : "connection closed"));
    }
};

namespace {

// Returns null when the loop never started or the server can't be reached. The caller holds
// loop->mutex, so two outputs opening at once can't each make a connection.
std::shared_ptr<PipeWireAudio::Connection> connectTo(const std::shared_ptr<PipeWireAudio::Loop>& loop) {
    if (!loop->thread || !loop->context) return nullptr;
    // The listener keeps a pointer to this table and does not copy it, so the table has to be
    // static.
    static const pw_core_events events = [] {
        pw_core_events e {};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = &PipeWireAudio::Connection::onError;
        return e;
    }();
    auto conn = std::make_shared<PipeWireAudio::Connection>();
    conn->loop = loop;
    pw_thread_loop_lock(loop->thread);
    pw_properties* props =
        loop->remote.empty() ? nullptr : pw_properties_new(PW_KEY_REMOTE_NAME, loop->remote.c_str(), nullptr);
    conn->core = pw_context_connect(loop->context, props, 0);
    // Saved at once, because the unlock that follows may overwrite errno before the message is
    // built.
    int err = errno;
    if (conn->core) pw_core_add_listener(conn->core, &conn->listener, &events, conn.get());
    pw_thread_loop_unlock(loop->thread);
    if (!conn->core) {
        RefMuteLog(std::string("file: can't reach the sound server: ") + std::strerror(err));
        return nullptr;
    }
    return conn;
}

}  // namespace

PipeWireAudio::PipeWireAudio(std::string remote) : loop_(std::make_shared<Loop>()) {
    initOnce();
    loop_->remote = std::move(remote);
    loop_->thread = pw_thread_loop_new("qrvl-files", nullptr);
    if (loop_->thread) loop_->context = pw_context_new(pw_thread_loop_get_loop(loop_->thread), nullptr, 0);
    // A failure here is not reported to the caller. A null context is the mark of it: connectTo()
    // then returns null, and so each open() fails with its error text.
    if (!loop_->context || pw_thread_loop_start(loop_->thread) < 0) {
        RefMuteLog("file: can't start the PipeWire loop for file playback");
        if (loop_->context) pw_context_destroy(loop_->context);
        loop_->context = nullptr;
    }
}

PipeWireAudio::~PipeWireAudio() = default;

std::unique_ptr<AudioOutput> PipeWireAudio::make() {
    return std::make_unique<PipeWireOutput>(loop_);
}

// The stream's events, with access to the output's insides.
struct PipeWireOutputEvents {
    // Loop thread, or the main thread inside pw_stream_connect.
    static void state(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<PipeWireOutput*>(data);
        // Going unconnected counts as a failure only after the stream has been up. Before that it
        // is a normal starting state, and open() deals with it.
        const bool wasUp = self->state_ == PW_STREAM_STATE_PAUSED || self->state_ == PW_STREAM_STATE_STREAMING;
        self->state_ = state;
        if (state == PW_STREAM_STATE_ERROR || (wasUp && state == PW_STREAM_STATE_UNCONNECTED)) {
            if (!self->failed_.exchange(true))
                RefMuteLog("file: playback of " + self->name_ + " stopped: " + (error ? error : "disconnected"));
        }
        // Wakes open(), which may be waiting for this change. The false means that the loop thread
        // does not wait for an acknowledgement.
        pw_thread_loop_signal(self->loop_->thread, false);
    }

    // Runs on PipeWire's real-time data thread: takes a buffer, lets the
    // player fill both planes, hands it back. No lock, no allocation.
    static void process(void* data) {
        auto* self = static_cast<PipeWireOutput*>(data);
        pw_buffer* b = pw_stream_dequeue_buffer(self->stream_);
        if (!b) return;
        spa_buffer* buf = b->buffer;
        // A buffer without memory is still queued again, since a dequeued buffer that is not
        // returned is lost to the stream.
        if (buf->n_datas < 1 || !buf->datas[0].data) {
            pw_stream_queue_buffer(self->stream_, b);
            return;
        }
        const std::uint32_t planes = buf->n_datas >= 2 && buf->datas[1].data ? 2 : 1;
        // The smallest limit wins. With 8192 bytes per plane there is room for 2048 frames; if the
        // server requests 512, only 512 are rendered. A request of 0 means no preference, and the
        // full 2048 are used.
        std::uint32_t frames = buf->datas[0].maxsize / sizeof(float);
        if (planes == 2) frames = std::min(frames, buf->datas[1].maxsize / std::uint32_t(sizeof(float)));
        if (b->requested > 0 && b->requested < frames) frames = std::uint32_t(b->requested);
        float* left = static_cast<float*>(buf->datas[0].data);
        float* right = planes == 2 ? static_cast<float*>(buf->datas[1].data) : nullptr;
        self->render_(left, right, int(frames));
        // Sizes are in bytes per plane: 512 frames give 2048, with a stride of 4 because each
        // plane holds a single channel.
        for (std::uint32_t i = 0; i < planes; ++i) {
            buf->datas[i].chunk->offset = 0;
            buf->datas[i].chunk->stride = sizeof(float);
            buf->datas[i].chunk->size = frames * sizeof(float);
        }
        pw_stream_queue_buffer(self->stream_, b);
    }

    static const pw_stream_events& table() {
        static const pw_stream_events events = [] {
            pw_stream_events e {};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &state;
            e.process = &process;
            return e;
        }();
        return events;
    }
};

PipeWireOutput::PipeWireOutput(std::shared_ptr<PipeWireAudio::Loop> loop) : loop_(std::move(loop)) {}

PipeWireOutput::~PipeWireOutput() {
    close();
}

void PipeWireOutput::close() {
    // The hook is removed first so that the state change caused by tearing the stream down does
    // not reach state() and count as a failure. The stream goes before conn_ is released, because
    // it lives on that connection's core. Calling this with nothing open does no harm.
    if (stream_) {
        pw_thread_loop_lock(loop_->thread);
        spa_hook_remove(listener_.get());
        // Takes the node off the data thread before returning, so the render
        // function is not called again.
        pw_stream_destroy(stream_);
        stream_ = nullptr;
        pw_thread_loop_unlock(loop_->thread);
    }
    conn_.reset();
}

bool PipeWireOutput::open(double rate, const std::string& name, const std::string& description, Render render,
                          std::string& error) {
    error.clear();
    // The old stream must be gone before render_ is replaced below, as the data thread could still
    // be calling it.
    close();
    failed_ = false;
    state_ = PW_STREAM_STATE_UNCONNECTED;
    name_ = name;
    render_ = std::move(render);
    // Written as a negated range so that a NaN rate, for which both comparisons are false, is
    // refused too.
    if (!render_ || !(rate >= 1.0 && rate <= kMaxRate)) {
        error = kCantStart;
        return false;
    }

    // The streams share one connection while the server stays; the first
    // stream after it went away connects again.
    {
        std::lock_guard<std::mutex> hold(loop_->mutex);
        // The loop holds only a weak pointer, so the connection closes with its last output. A
        // lost one is dropped here even while older outputs still hold it, and its replacement
        // becomes the current one. If connecting fails, current is left empty and the next open()
        // tries again.
        conn_ = loop_->current.lock();
        if (conn_ && conn_->lost) conn_.reset();
        if (!conn_) {
            conn_ = connectTo(loop_);
            loop_->current = conn_;
        }
    }
    if (!conn_) {
        error = kCantStart;
        return false;
    }

    pw_thread_loop_lock(loop_->thread);
    // No media role: WirePlumber remembers a stream's target under its
    // role before its application, and the capture moving a player's
    // "Music" stream to its sink would then send this stream there too,
    // where the player's gain (often silence) applies. Under the
    // application's id only a move the user makes is remembered.
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_MEDIA_NAME, description.c_str(), PW_KEY_NODE_NAME, name.c_str(),
                                             PW_KEY_NODE_DESCRIPTION, description.c_str(), PW_KEY_APP_NAME,
                                             "Tessaway Quorvel", PW_KEY_APP_ID, "audio.qrvl.premium.app", nullptr);
    stream_ = pw_stream_new(conn_->core, name.c_str(), props);
    int err = stream_ ? 0 : -errno;
    if (stream_) {
        listener_ = std::make_unique<spa_hook>();
        std::memset(listener_.get(), 0, sizeof(spa_hook));
        pw_stream_add_listener(stream_, listener_.get(), &PipeWireOutputEvents::table(), this);

        std::uint8_t pod[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof pod);
        spa_audio_info_raw info {};
        // Planar float gives each channel its own data block, which is what process() expects when
        // it hands over left and right separately.
        info.format = SPA_AUDIO_FORMAT_F32P;
        info.channels = 2;
        info.rate = std::uint32_t(std::lround(rate));
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        // Mapped buffers give process() its data pointers, and the real-time flag makes it run on
        // the data thread instead of the loop thread.
        err = pw_stream_connect(
            stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
            params, 1);
        if (err >= 0) {
            // The deadline is computed once, as an absolute time. The signal is shared by all
            // streams of the loop, so wake-ups meant for another output repeat the check without
            // extending the three seconds. The wait releases the lock, which lets state() run.
            timespec until {};
            pw_thread_loop_get_time(loop_->thread, &until, kOpenTimeoutNs);
            while (state_ == PW_STREAM_STATE_UNCONNECTED || state_ == PW_STREAM_STATE_CONNECTING) {
                if (conn_->lost || pw_thread_loop_timed_wait_full(loop_->thread, &until) == -ETIMEDOUT) break;
            }
        }
    }
    const bool up = state_ == PW_STREAM_STATE_PAUSED || state_ == PW_STREAM_STATE_STREAMING;
    pw_thread_loop_unlock(loop_->thread);
    if (up) return true;

    std::string why = err < 0                           ? std::strerror(-err)
                      : state_ == PW_STREAM_STATE_ERROR ? "refused by the sound server"
                                                        : "no answer from the sound server";
    RefMuteLog("file: can't open a playback stream for " + name + ": " + why);
    // Removes the half-open stream, so a failed open() leaves nothing behind that could start
    // playing later.
    close();
    error = kCantStart;
    return false;
}

}  // namespace qrvl
