#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/NowPlaying.h"

namespace qrvl {

class Clock;

// The now-playing client: keeps one reader process (the helper library under
// /usr/bin/perl) running for the life of the program, turns the lines it
// prints into a table of per-application playback state, answers queries
// from that table, and runs one short-lived helper process per media
// command.
//
// Threads: the reader's output is read on a thread of this object's own,
// which also restarts the reader 3 s after it ends. infoFor and titleFor
// may be called from any thread (main thread, script queue); command only
// from the media-command queue, since it blocks until the helper is done.
class RefNowPlaying final : public NowPlaying {
public:
    struct Options {
        const Clock* clock = nullptr;  // arrival times and freshness; the system clock when unset
        // The path of a shipped resource ("nowplaying.pl", "libqrvlnp.so"),
        // empty when it is missing; defaultResource when unset.
        std::function<std::string(const std::string& file)> resource;
        std::string interpreter = "/usr/bin/perl";
    };

    // One entry of the table.
    struct Entry {
        double elapsed = 0, rate = 0, duration = 0;
        std::string title;
        double arrival = 0;
    };

    // An entry older than this is not fresh any more.
    static constexpr double kFresh = 3.0;
    // Delay before a reader that ended is started again.
    static constexpr double kRestartDelay = 3.0;
    // A command that takes longer than this is killed: a helper stuck on a
    // player must not hold the media-command queue for ever.
    static constexpr double kCommandLimit = 10.0;

    // The process-wide client, created and started on first use.
    static RefNowPlaying& shared();

    RefNowPlaying();
    explicit RefNowPlaying(Options options);
    ~RefNowPlaying() override;  // stops the reader and waits for its thread
    RefNowPlaying(const RefNowPlaying&) = delete;
    RefNowPlaying& operator=(const RefNowPlaying&) = delete;

    // [host script, library] followed by `extra`; nothing when either
    // resource is missing.
    std::optional<std::vector<std::string>> args(const std::vector<std::string>& extra) const;
    // Starts the reader process (and its restarts); does nothing when the
    // resources are missing or a reader is already looked after.
    void start();

    bool infoFor(const std::string& bundle, double& pos, double& dur, bool& playing) override;
    std::string titleFor(const std::string& bundle) override;
    void command(const std::string& word, double arg, const std::string& bundle) override;

    // Appends one chunk of the reader's output to `buffer` and stores every
    // complete line in it. Lines split across chunks are parsed once, whole.
    void consume(std::string& buffer, std::string_view chunk);
    // Stores one line (without its newline) when it is an "I" line.
    void parseLine(std::string_view line);

    std::optional<Entry> entry(const std::string& bundle);
    // The reader process's id, or -1 while none runs (tests, diagnostics).
    int readerPid() const;
    // How many reader processes have been started so far.
    int readerStarts() const;

    // Resource lookup of the program: beside the executable first
    // (../resources from its folder: the build tree), then the private
    // library folder relative to it (an installed tree, wherever it is),
    // then the install folder.
    static std::string defaultResource(const std::string& file);

private:
    void readerLoop(std::vector<std::string> argv);
    int spawn(const std::vector<std::string>& argv, int stdoutFd);
    double now() const;
    std::string keyFor(const std::string& id, double t);

    Options options_;
    std::mutex m_;  // guards info_
    std::map<std::string, Entry> info_;

    mutable std::mutex readerMutex_;  // guards everything below
    std::condition_variable stopWake_;
    std::thread reader_;
    bool stopping_ = false;
    int readerPid_ = -1;
    int readerStarts_ = 0;
};

}  // namespace qrvl
