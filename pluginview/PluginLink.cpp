#include "pluginview/PluginLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace qrvl {

namespace {

// The program answers with lines of at most 1900 bytes; a peer that sends
// this much without a newline is not the program.
constexpr std::size_t kMaxPending = 65536;
// What may wait to be sent while the program does not read (a second of
// status lines and requests, many times over); beyond it lines are lost,
// as they are on the program's side.
constexpr std::size_t kMaxOutbox = 65536;
// Malformed lines worth a message each; after that they are only counted.
constexpr std::int64_t kBadLogged = 5;

}  // namespace

// --- the link ----------------------------------------------------------------

PluginLink::PluginLink(std::shared_ptr<RefClient> record, Options options, std::shared_ptr<DawSide> daw)
    : rc_(std::move(record)), o_(options), daw_(std::move(daw)) {}

PluginLink::~PluginLink() {
    if (fd_ >= 0) ::close(fd_);
}

void PluginLink::note(const std::string& text) const {
    if (o_.quiet) return;
    if (onNote) onNote(text);
    else std::fprintf(stderr, "quorvel-plugin-view: %s\n", text.c_str());
}

void PluginLink::connect(double now) {
    nextTry_ = now + o_.retry;
    rc_->linkTries.fetch_add(1);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        rc_->linkErr.store(errno);
        return;
    }
    int one = 1;
    // Status lines are small and must not wait for coalescing.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(o_.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fd_ = fd;
        state_ = State::Up;
    } else if (errno == EINPROGRESS) {
        fd_ = fd;
        state_ = State::Connecting;
        return;
    } else {
        // Refused: the program is not running. The view's own stand-alone
        // mode takes it from here; we keep trying quietly.
        rc_->linkErr.store(errno);
        ::close(fd);
        return;
    }
    rc_->linkConnects.fetch_add(1);
    note("connected to the program");
    nextStatus_ = now;
}

void PluginLink::drop(double now, const char* why, int err) {
    if (fd_ >= 0) ::close(fd_);
    if (state_ == State::Up) note(std::string("link dropped: ") + why);
    fd_ = -1;
    state_ = State::Down;
    in_.clear();
    out_.clear();
    if (err) rc_->linkErr.store(err);
    nextTry_ = now + o_.retry;
}

void PluginLink::sendLine(const std::string& line) {
    if (state_ != State::Up) return;
    if (out_.size() + line.size() + 1 > kMaxOutbox) return;  // the program is not reading
    out_ += line;
    out_ += '\n';
}

void PluginLink::flush() {
    while (state_ == State::Up && !out_.empty()) {
        ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        // The program went away; the read side notices on its next turn.
        out_.clear();
        return;
    }
}

void PluginLink::sendStatus(double now) {
    const DawSide::Levels l = daw_->levels(now);
    char line[256];
    std::snprintf(line, sizeof line, "P %.3f %d %d %d %.1f %.1f %.1f %.1f %.4f %.1f %.1f %.1f", daw_->pos(now),
                  daw_->playing() ? 1 : 0, seq_, btn_, l.mixDb, l.band[0], l.band[1], l.band[2], l.peak, l.lufs,
                  l.meter[0], l.meter[1]);
    sendLine(line);
    ++statusSent_;
}

void PluginLink::sendRequests(double now) {
    RefClient& c = *rc_;
    // Requests are taken even while the link is down, as the program's
    // publisher takes them: a press made while nothing listens is not
    // carried out later by surprise.
    std::vector<std::string> lines;
    const int seek = c.takeSeekSide();
    if (seek == 1 || seek == 2) {
        char b[64];
        std::snprintf(b, sizeof b, "J %d %.3f", seek, c.seekTo.load());
        lines.push_back(b);
    }
    const int loop = c.takeLoopReq();
    if (loop >= 0 && loop <= 2) {
        char b[96];
        std::snprintf(b, sizeof b, "L %d %d %.3f %.3f", loop + 1, c.loopOn[loop].load() ? 1 : 0, c.loopA[loop].load(),
                      c.loopB[loop].load());
        lines.push_back(b);
    }
    const int toggle = c.takeToggleReq();
    if (toggle >= 0) lines.push_back("T " + std::to_string(toggle));
    for (const std::string& cmd : c.takeCommands()) {
        // A command text is one line on the link.
        if (cmd.find('\n') != std::string::npos || cmd.find('\r') != std::string::npos) continue;
        daw_->command(cmd);
        lines.push_back("X " + cmd);
    }
    // The view's presses become the status line's counter and side; the
    // program presses once for each change of the counter it sees.
    const int presses = c.pressSeq.load();
    const bool pressed = presses != pressSeen_;
    if (pressed) {
        pressSeen_ = presses;
        seq_ += 1;
        btn_ = c.pressSide.load();
    }
    if (state_ != State::Up) return;
    for (const std::string& l : lines) sendLine(l);
    if (pressed) {
        sendStatus(now);
        nextStatus_ = now + 1.0 / o_.rate;
    }
    flush();
}

void PluginLink::tick(double now) {
    RefClient& c = *rc_;
    // Side A is this plugin's own DAW: its transport and levels are known
    // here, not published by the program.
    const DawSide::Levels l = daw_->levels(now);
    c.aPos.store(daw_->pos(now));
    c.aPlaying.store(daw_->playing());
    c.aPosKnown.store(true);
    c.mixDb.store(l.mixDb);
    for (int i = 0; i < 3; ++i) c.mixBand[i].store(l.band[i]);
    c.aPeak.store(static_cast<float>(l.peak));
    c.dawMeter[0].store(static_cast<float>(l.meter[0]));
    c.dawMeter[1].store(static_cast<float>(l.meter[1]));
    c.ana[0].store(daw_->analysis(now));

    if (state_ == State::Down && now >= nextTry_) connect(now);
    if (state_ == State::Connecting) {
        pollfd p {fd_, POLLOUT, 0};
        if (::poll(&p, 1, 0) > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err) {
                ::close(fd_);
                fd_ = -1;
                state_ = State::Down;
                rc_->linkErr.store(err);
                nextTry_ = now + o_.retry;
            } else {
                state_ = State::Up;
                rc_->linkConnects.fetch_add(1);
                note("connected to the program");
                nextStatus_ = now;
            }
        } else if (now >= nextTry_ + 2.0) {
            drop(now, "connect timed out", ETIMEDOUT);
        }
    }
    sendRequests(now);
    if (state_ == State::Up && now >= nextStatus_) {
        sendStatus(now);
        nextStatus_ += 1.0 / o_.rate;
        // After a stall, carry on from now instead of catching up in a burst.
        if (nextStatus_ < now) nextStatus_ = now + 1.0 / o_.rate;
        flush();
    }
}

void PluginLink::readAvailable(double now) {
    if (state_ != State::Up) return;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            in_.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            drop(now, "the program closed the connection", 0);
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        drop(now, std::strerror(errno), errno);
        return;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = in_.find('\n', start);
        if (nl == std::string::npos) break;
        std::string_view line(in_.data() + start, nl - start);
        start = nl + 1;
        rc_->linkLines.fetch_add(1);
        const char kind = reader_.read(line, *rc_, now);
        if (kind && onLine) onLine(kind, now);
        if (!kind) {
            if (badLogged_ < kBadLogged) {
                ++badLogged_;
                note("unreadable line from the program: " + std::string(line.substr(0, 80)));
            }
        }
        rc_->set(&RefClient::linkLast, std::string(line.substr(0, 200)));
    }
    in_.erase(0, start);
    if (in_.size() >= kMaxPending) drop(now, "a line without end", EPROTO);
}

std::string PluginLink::dump(double now) const {
    const RefClient& c = *rc_;
    std::ostringstream o;
    o.setf(std::ios::fixed);
    o.precision(2);
    o << "connected " << (connected() ? 1 : 0) << "\n";
    o << "standalone " << (c.standalone.load() ? 1 : 0) << "\n";
    o << "linkUp " << c.linkUp.load() << "\n";
    o << "answers " << reader_.accepted() << "\n";
    o << "unreadable " << reader_.rejected() << "\n";
    o << "status " << statusSent_ << "\n";
    o << "seq " << seq_ << "\n";
    o << "age " << (now - c.publishedAt.load()) << "\n";
    o << "lit " << c.lit.load() << "\n";
    o << "blind " << (c.blind.load() ? 1 : 0) << "\n";
    o << "mono " << (c.mono.load() ? 1 : 0) << "\n";
    o << "chan " << c.chan.load() << "\n";
    o << "band " << c.band.load() << "\n";
    o << "syncLead " << c.syncLead.load() << "\n";
    o << "matchOn " << (c.matchOn.load() ? 1 : 0) << "\n";
    o << "autoOn " << (c.autoOn.load() ? 1 : 0) << "\n";
    o << "capBlocked " << c.capBlocked.load() << "\n";
    o << "appBuild " << c.appBuild.load() << "\n";
    o << "abx " << (c.abxOn.load() ? 1 : 0) << " " << c.abxFirst.load() << " " << c.abxSecond.load() << " "
      << c.abxTrials.load() << " " << c.abxDone.load() << " " << c.abxRight.load() << "\n";
    o.precision(4);
    o << "gain " << reader_.aGain() << "\n";
    o.precision(1);
    o << "lufs " << c.lufs[0].load() << " " << c.lufs[1].load() << " " << c.lufs[2].load() << "\n";
    o << "refDb " << c.refDb.load() << "\n";
    o.precision(2);
    o << "refPos " << c.refPos.load() << "\n";
    o << "slotLen " << c.slotLen[0].load() << " " << c.slotLen[1].load() << "\n";
    for (int i = 0; i < 2; ++i)
        o << "loop" << i << " " << (c.loopOn[i].load() ? 1 : 0) << " " << c.loopA[i].load() << " "
          << c.loopB[i].load() << "\n";
    // Texts last, tab-separated, in side order A, B, C.
    std::lock_guard<std::mutex> g(c.lock);
    o << "names\t" << c.slotName[2] << "\t" << c.slotName[0] << "\t" << c.slotName[1] << "\n";
    o << "titles\t" << c.slotTitle[2] << "\t" << c.slotTitle[0] << "\t" << c.slotTitle[1] << "\n";
    o << "display\t" << c.refDisplay << "\n";
    o << "match\t" << c.matchText << "\n";
    o << "flash\t" << c.flashText << "\n";
    o << "menu\t" << c.menuSlot << "\t" << c.menuSel << "\t" << c.menuSeq;
    for (const std::string& m : c.menuItems) o << "\t" << m;
    o << "\n";
    return o.str();
}

}  // namespace qrvl
