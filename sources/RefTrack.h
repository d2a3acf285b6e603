#pragma once

#include <memory>
#include <string>

namespace qrvl {

class Clock;
class MainLoop;

// The side-A tracker: follows the player application chosen for side A (its
// bundle is empty while side A is the DAW). Its fields are written on the
// main thread only; reads run on the script queue and hand their results
// back through the main loop.
class RefTrack {
public:
    RefTrack(Clock& clock, MainLoop& loop);
    ~RefTrack();
    RefTrack(const RefTrack&) = delete;
    RefTrack& operator=(const RefTrack&) = delete;

    // Everything back to "nothing read yet".
    void init();

    const std::string& bundle() const { return _bundle; }
    void setBundle(const std::string& bundle) { _bundle = bundle; }
    double dur() const { return _dur; }
    bool playing() const { return _playing; }
    bool busy() const { return _busy; }
    const std::string& song() const { return _song; }

    // Position now, extrapolated while playing, never past a known length.
    double now() const;
    // Queues one read on the script queue unless one is under way.
    void poll();
    // Shows the new position at once, then asks the player to go there.
    void seek(double seconds);
    void setPlaying(bool play);

    bool loopOn = false;
    double loopA = 0, loopB = 0;

private:
    struct ReadResult;
    void take(const std::string& bundle, const ReadResult& r);

    Clock& clock_;
    MainLoop& loop_;
    // Results that come back after the tracker is gone are dropped.
    std::shared_ptr<RefTrack*> self_;

    std::string _bundle;
    double _pos = -1;
    double _at = 0;
    double _dur = 0;
    bool _playing = false;
    std::string _song;
    bool _busy = false;
};

}  // namespace qrvl
