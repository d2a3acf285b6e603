#pragma once

// The plugin's end of the link, as the DAW plugin's window runs it: a TCP
// client of the program on 127.0.0.1:9432 that reconnects when the link
// drops, sends a status line 30 times a second with the DAW's transport and
// levels, fills a record of its own from the state lines it gets back, and
// turns the view's requests in that record into link lines. The DAW here is
// simulated: a transport that plays and stops and a generated mix whose
// level moves like a song's.
//
// Plain POSIX and the standard library; whoever hosts it calls tick() from
// a timer and readAvailable() when the socket is readable (or from the same
// timer), both on one thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/RefClient.h"
#include "link/StateLineReader.h"

namespace qrvl {

// The simulated DAW: its transport and the levels a plugin would measure
// on its mix.
class DawSim {
public:
    explicit DawSim(double levelDb = -14) : level_(levelDb) {}
    void setPlaying(bool on, double now);
    bool playing() const { return playing_; }
    void setPos(double pos, double now);
    double pos(double now) const;

    struct Levels {
        double mixDb = -200;
        double band[3] = {-200, -200, -200};  // low, mid, high
        double peak = 0;                      // linear
        double lufs = -200;
        double meter[2] = {-200, -200};       // the dial's two rings
    };
    // What the plugin measures at `now`: nothing while the transport stands.
    Levels levels(double now) const;
    // The plugin's own analysis of the mix, for the view's side A.
    RefClient::AnaValues analysis(double now);

private:
    bool playing_ = false;
    double pos_ = 0;
    double since_ = 0;  // when pos_ was taken
    double level_;
    // Running figures of the analysis while playing.
    double sum_ = 0, count_ = 0, maxPeakDb = -200, minShort_ = 200, maxShort_ = -200;
};

class PluginLink {
public:
    struct Options {
        int port = 9432;
        double rate = 30;       // status lines a second
        double retry = 0.5;     // seconds between connection attempts
        bool quiet = false;     // no messages on stderr (benchmarks)
    };
    PluginLink(std::shared_ptr<RefClient> record, Options options);
    ~PluginLink();
    PluginLink(const PluginLink&) = delete;
    PluginLink& operator=(const PluginLink&) = delete;

    // Connects when not connected (every `retry` seconds), sends the view's
    // requests and, when one is due, a status line; keeps the plugin's own
    // record fields (side A's transport and levels) current. `now` is the
    // steady clock in seconds.
    void tick(double now);
    // Reads what the program sent and hands every complete line to the
    // reader. Never blocks.
    void readAvailable(double now);
    // Sends the view's requests at once (after a click), and a status line
    // when the request was a side press.
    void sendRequests(double now);

    // The socket while connected or connecting, else -1.
    int fd() const { return fd_; }
    bool connected() const { return state_ == State::Up; }

    DawSim& daw() { return daw_; }
    const StateLineReader& reader() const { return reader_; }
    std::int64_t statusSent() const { return statusSent_; }
    int seq() const { return seq_; }

    // Called for every state line taken into the record, with its kind and
    // the time it was read (benchmarks time the answers with it).
    std::function<void(char kind, double now)> onLine;

    // The record's key fields and the link's state as "name value" lines,
    // for the tests' dump file.
    std::string dump(double now) const;

private:
    enum class State { Down, Connecting, Up };
    void connect(double now);
    void drop(double now, const char* why, int err);
    void sendLine(const std::string& line);
    void flush();
    void sendStatus(double now);
    void note(const std::string& text) const;

    std::shared_ptr<RefClient> rc_;
    Options o_;
    DawSim daw_;
    StateLineReader reader_;
    State state_ = State::Down;
    int fd_ = -1;
    double nextTry_ = 0, nextStatus_ = 0;
    std::string in_, out_;
    int seq_ = 0, btn_ = 0;
    int pressSeen_ = 0;
    std::int64_t statusSent_ = 0, badLogged_ = 0;
};

}  // namespace qrvl
