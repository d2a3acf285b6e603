// qrvl-peer: stands in for the DAW plugin on the link, for development and
// tests. It connects to the program, sends status lines at a chosen rate
// with a simulated DAW transport and levels, sends the press, seek, loop,
// play/pause and command lines it is given, and prints every line it receives.
//
//   qrvl-peer [--port N] [--rate HZ] [--play] [--pos S] [--level DB]
//             [--send LINE]... [--for SECONDS] [--retry SECONDS] [--echo]
//
// Commands on standard input, one per line:
//   press N         the user presses side N (0 A, 1 B, 2 C) in the plugin
//   play | stop     the DAW transport
//   pos S           move the DAW transport to S seconds
//   seek N S        J line: seek slot side N (1 B, 2 C) to S seconds
//   loop I ON A B   L line: loop of source I (1 B, 2 C, 3 A)
//   toggle N        T line: play/pause press for side N
//   cmd TEXT        X line: a command word with its arguments
//   raw TEXT        TEXT as it stands
//   status          one status line now
//   wait S          pause reading commands for S seconds
//   quit            close the connection and end

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

double monotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Options {
    int port = 9432;
    double rate = 30;
    bool play = false;
    double pos = 0;
    double level = -14;
    std::vector<std::string> send;
    double runFor = -1;
    double retry = 0;
    bool echo = false;
};

void usage() {
    std::fprintf(stderr,
                 "usage: qrvl-peer [--port N] [--rate HZ] [--play] [--pos S] [--level DB]\n"
                 "                 [--send LINE]... [--for SECONDS] [--retry SECONDS] [--echo]\n");
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qrvl-peer: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        const char* v = nullptr;
        if (a == "--play") o.play = true;
        else if (a == "--echo") o.echo = true;
        else if (a == "--port" && (v = value("--port"))) o.port = std::atoi(v);
        else if (a == "--rate" && (v = value("--rate"))) o.rate = std::atof(v);
        else if (a == "--pos" && (v = value("--pos"))) o.pos = std::atof(v);
        else if (a == "--level" && (v = value("--level"))) o.level = std::atof(v);
        else if (a == "--send" && (v = value("--send"))) o.send.push_back(v);
        else if (a == "--for" && (v = value("--for"))) o.runFor = std::atof(v);
        else if (a == "--retry" && (v = value("--retry"))) o.retry = std::atof(v);
        else {
            usage();
            return false;
        }
    }
    return true;
}

int connectTo(int port, double retryFor) {
    double until = monotonic() + retryFor;
    for (;;) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        ::close(fd);
        if (monotonic() >= until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The simulated DAW: a transport and a mix whose level drifts slowly.
struct Daw {
    double pos = 0;
    bool playing = false;
    int seq = 0;
    int btn = 0;
    double level = -14;
    double last = monotonic();

    void advance() {
        double t = monotonic();
        if (playing) pos += t - last;
        last = t;
    }
    std::string statusLine() {
        advance();
        double mix = playing ? level + 1.5 * std::sin(pos * 0.9) : -200.0;
        double low = playing ? mix - 4 : -200.0, mid = playing ? mix - 2 : -200.0, high = playing ? mix - 9 : -200.0;
        double peak = playing ? std::pow(10.0, (mix + 3) / 20.0) : 0.0;
        double lufs = playing ? mix - 0.5 : -200.0;
        double m1 = playing ? mix + 2 : -200.0, m2 = playing ? mix - 6 : -200.0;
        char line[256];
        std::snprintf(line, sizeof line, "P %.3f %d %d %d %.1f %.1f %.1f %.1f %.4f %.1f %.1f %.1f", pos, playing ? 1 : 0,
                      seq, btn, mix, low, mid, high, peak, lufs, m1, m2);
        return line;
    }
};

volatile std::sig_atomic_t gStop = 0;

bool sendLine(int fd, const std::string& line, bool echo) {
    std::string out = line + "\n";
    if (echo) std::fprintf(stderr, "> %s\n", line.c_str());
    return ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
}

// Turns one command from standard input into a link line (or a transport
// change); returns false for "quit".
bool command(const std::string& text, Daw& daw, int fd, bool echo, double& pauseUntil) {
    char word[32] = {0};
    int used = 0;
    if (std::sscanf(text.c_str(), "%31s %n", word, &used) < 1) return true;
    std::string rest = text.substr(static_cast<std::size_t>(used));
    std::string w = word;
    if (w == "quit") return false;
    if (w == "press") {
        daw.btn = std::atoi(rest.c_str());
        daw.seq += 1;
        sendLine(fd, daw.statusLine(), echo);
    } else if (w == "play") {
        daw.advance();
        daw.playing = true;
    } else if (w == "stop") {
        daw.advance();
        daw.playing = false;
    } else if (w == "pos") {
        daw.advance();
        daw.pos = std::atof(rest.c_str());
    } else if (w == "seek") {
        sendLine(fd, "J " + rest, echo);
    } else if (w == "loop") {
        sendLine(fd, "L " + rest, echo);
    } else if (w == "toggle") {
        sendLine(fd, "T " + rest, echo);
    } else if (w == "cmd") {
        sendLine(fd, "X " + rest, echo);
    } else if (w == "raw") {
        sendLine(fd, rest, echo);
    } else if (w == "status") {
        sendLine(fd, daw.statusLine(), echo);
    } else if (w == "wait") {
        pauseUntil = monotonic() + std::atof(rest.c_str());
    } else {
        std::fprintf(stderr, "qrvl-peer: unknown command \"%s\"\n", w.c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C");
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, [](int) { gStop = 1; });
    std::signal(SIGTERM, [](int) { gStop = 1; });
    Options o;
    if (!parse(argc, argv, o)) return 2;

    int fd = connectTo(o.port, o.retry);
    if (fd < 0) {
        std::fprintf(stderr, "qrvl-peer: cannot connect to 127.0.0.1:%d: %s\n", o.port, std::strerror(errno));
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Daw daw;
    daw.pos = o.pos;
    daw.playing = o.play;
    daw.level = o.level;

    double start = monotonic();
    double period = o.rate > 0 ? 1.0 / o.rate : -1;
    double nextStatus = start;
    // The first status line goes out before the given lines, as a plugin's
    // would, so that the program already knows the connection.
    if (period > 0) {
        sendLine(fd, daw.statusLine(), o.echo);
        nextStatus = start + period;
    }
    for (const std::string& line : o.send) sendLine(fd, line, o.echo);

    std::string inbuf, stdinbuf;
    std::deque<std::string> pendingCommands;
    bool stdinOpen = true;
    double pauseUntil = 0;
    int rc = 0;
    while (!gStop) {
        double t = monotonic();
        if (o.runFor >= 0 && t - start >= o.runFor) break;
        while (!pendingCommands.empty() && t >= pauseUntil) {
            std::string c = pendingCommands.front();
            pendingCommands.pop_front();
            if (!command(c, daw, fd, o.echo, pauseUntil)) {
                gStop = 1;
                break;
            }
        }
        if (gStop) break;
        if (period > 0 && t >= nextStatus) {
            sendLine(fd, daw.statusLine(), o.echo);
            nextStatus += period;
            if (nextStatus < t) nextStatus = t + period;
        }
        double wait = 0.5;
        if (period > 0) wait = std::min(wait, std::max(0.0, nextStatus - t));
        if (!pendingCommands.empty()) wait = std::min(wait, std::max(0.0, pauseUntil - t));
        if (o.runFor >= 0) wait = std::min(wait, std::max(0.0, start + o.runFor - t));

        pollfd fds[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        int n = ::poll(fds, stdinOpen ? 2 : 1, static_cast<int>(wait * 1000.0) + 1);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char chunk[4096];
            ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                std::fprintf(stderr, "qrvl-peer: the program closed the connection\n");
                rc = 3;
                break;
            }
            inbuf.append(chunk, static_cast<std::size_t>(got));
            std::size_t nl;
            while ((nl = inbuf.find('\n')) != std::string::npos) {
                std::fwrite(inbuf.data(), 1, nl + 1, stdout);
                inbuf.erase(0, nl + 1);
            }
        }
        if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char chunk[4096];
            ssize_t got = ::read(0, chunk, sizeof chunk);
            if (got <= 0) {
                stdinOpen = false;
            } else {
                stdinbuf.append(chunk, static_cast<std::size_t>(got));
                std::size_t nl;
                while ((nl = stdinbuf.find('\n')) != std::string::npos) {
                    pendingCommands.push_back(stdinbuf.substr(0, nl));
                    stdinbuf.erase(0, nl + 1);
                }
            }
        }
    }
    std::fflush(stdout);
    ::close(fd);
    return rc;
}
