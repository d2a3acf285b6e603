#pragma once

// The plugin's end of the link, shared by the LV2 plugin and the plugin's
// window on its own: a TCP client of the program on 127.0.0.1:9432 that
// reconnects when the link drops, sends a status line 30 times a second with
// the DAW's transport and levels, fills a record of its own from the state
// lines it gets back, and turns the view's requests in that record into link
// lines. What the DAW plays comes from a DawSide: the plugin's real audio, or
// the plugin window's simulation.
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
#include "pluginview/DawSide.h"

namespace qrvl {

class PluginLink {
public:
    struct Options {
        int port = 9432;
        double rate = 30;       // status lines a second
        double retry = 0.5;     // seconds between connection attempts
        bool quiet = false;     // no messages on stderr (benchmarks)
    };
    PluginLink(std::shared_ptr<RefClient> record, Options options, std::shared_ptr<DawSide> daw);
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

    const StateLineReader& reader() const { return reader_; }
    std::int64_t statusSent() const { return statusSent_; }
    int seq() const { return seq_; }

    // Called for every state line taken into the record, with its kind and
    // the time it was read (benchmarks time the answers with it).
    std::function<void(char kind, double now)> onLine;
    // Where the link's messages go (connected, dropped, unreadable lines);
    // stderr when empty.
    std::function<void(const std::string& text)> onNote;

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
    std::shared_ptr<DawSide> daw_;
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
