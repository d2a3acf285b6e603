#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qrvl {

// The link server: a TCP listener on 127.0.0.1 that DAW plugins connect to,
// exchanging newline-terminated text lines. Everything runs on the main
// thread, in pump runs started when a socket has something to read (or by a
// 20 ms timer where the loop cannot watch sockets); all sockets are
// non-blocking, so a run never waits for a peer.
class RefServer {
public:
    // Longest line handed to the dispatcher; longer ones are dropped.
    static constexpr std::size_t kMaxLine = 999;
    // A connection that has buffered this many bytes without a newline is
    // closed: it is not speaking the line protocol.
    static constexpr std::size_t kMaxUnterminated = 65537;
    // Bytes read from one connection in one run. A run normally reads until
    // the socket would block; the cap only stops a flooding peer from growing
    // the buffer without bound, the rest is read in the next run.
    static constexpr std::size_t kMaxReadPerRun = 1 << 20;

    struct C {
        int fd = -1;
        std::string buf;  // bytes received and not yet consumed as lines
        // Until a connection has sent its first status line it is not known
        // to be a plugin: a web page's request (HTTP) gets it closed.
        bool fresh = true;   // no complete line consumed yet
        bool spoke = false;  // a status line has arrived
    };

    // A request line ("POST / HTTP/1.1") and a header line ("Host: …"): what
    // a browser sends, and no plugin ever does.
    static bool isHttpRequest(const char* line, std::size_t len);
    static bool isHttpHeader(const char* line, std::size_t len);

    // Called once per complete line: the connection's descriptor and the line
    // without its newline, zero-terminated (a carriage return is kept).
    using Dispatch = std::function<void(int fd, const char* line, std::size_t len)>;

    RefServer() = default;
    ~RefServer();
    RefServer(const RefServer&) = delete;
    RefServer& operator=(const RefServer&) = delete;

    // Binds 127.0.0.1:port (SO_REUSEADDR, backlog 8) and listens without
    // blocking. False when the port is taken; the caller retries.
    bool start(int port);

    // One pump run: accept what is pending, read every connection, split and
    // dispatch its lines, close the ones that hung up or misbehaved.
    void pump(const Dispatch& dispatch);
    // The same for one connection only, the one whose socket is readable;
    // nothing is accepted. An unknown descriptor is ignored.
    void serve(int fd, const Dispatch& dispatch);

    // Appends a newline to the bytes and writes them with one send(). Fire and
    // forget: a short write or a closed peer loses the rest of the line, and
    // no SIGPIPE is raised.
    static void send(int fd, const char* bytes, std::size_t len);
    static void send(int fd, const std::string& line) { send(fd, line.data(), line.size()); }
    // Writes lines that already end in their newlines with one send(), on
    // the same terms: an answer of many lines leaves in one segment.
    static void sendLines(int fd, const char* bytes, std::size_t len);

    int listenFd = -1;
    std::vector<C> conns;  // open connections in the order they were accepted
    int refusedHttp = 0;   // connections closed for speaking HTTP; the first is logged

    // The port actually bound (useful when started on port 0 in tests).
    int boundPort() const;

private:
    void acceptPending();
    // Reads and splits conns[i]; false when it was closed.
    bool serveAt(std::size_t i, const Dispatch& dispatch);
    bool split(C& c, const Dispatch& dispatch);
    bool speaksHttp(C& c);
    void closeAt(std::size_t index);
};

}  // namespace qrvl
