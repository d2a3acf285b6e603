#include "link/RefServer.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/InboundLine.h"
#include "platform/Log.h"

namespace qrvl {
namespace {

void setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

RefServer::~RefServer() {
    for (const C& c : conns) ::close(c.fd);
    if (listenFd >= 0) ::close(listenFd);
}

bool RefServer::start(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        listenFd = fd;
        return false;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another host
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        listenFd = -1;
        return false;
    }
    setNonBlocking(fd);
    listenFd = fd;
    return true;
}

int RefServer::boundPort() const {
    if (listenFd < 0) return -1;
    sockaddr_in addr {};
    socklen_t len = sizeof addr;
    if (::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

void RefServer::acceptPending() {
    if (listenFd < 0) return;
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;  // nothing pending (or a transient error): next run
        // Linux has no per-socket SO_NOSIGPIPE; send() passes MSG_NOSIGNAL.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setNonBlocking(fd);
        conns.push_back(C {fd, {}});
    }
}

void RefServer::closeAt(std::size_t index) {
    ::close(conns[index].fd);
    conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(index));
}

void RefServer::pump(const Dispatch& dispatch) {
    acceptPending();
    // The size is compared before each connection, so a close makes the next
    // record take this index and it is still served in this run.
    for (std::size_t i = 0; i < conns.size();)
        if (serveAt(i, dispatch)) ++i;
}

void RefServer::serve(int fd, const Dispatch& dispatch) {
    for (std::size_t i = 0; i < conns.size(); ++i)
        if (conns[i].fd == fd) {
            serveAt(i, dispatch);
            return;
        }
}

bool RefServer::serveAt(std::size_t i, const Dispatch& dispatch) {
    C& c = conns[i];
    char chunk[4096];
    bool hungUp = false;
    std::size_t readThisRun = 0;
    for (;;) {
        ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            c.buf.append(chunk, static_cast<std::size_t>(n));
            readThisRun += static_cast<std::size_t>(n);
            // A flood is read on in the next run; a long line that ends
            // within this much is judged once its newline is in.
            if (readThisRun >= kMaxReadPerRun) break;
            continue;
        }
        if (n == 0) {
            hungUp = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            hungUp = true;
        }
        break;
    }
    if (hungUp || !split(c, dispatch)) {
        closeAt(i);
        return false;
    }
    return true;
}

// Lines are taken out before the rest is judged, so only bytes after the
// last newline count towards the unterminated limit.
bool RefServer::split(C& c, const Dispatch& dispatch) {
    if (!c.spoke && speaksHttp(c)) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = c.buf.find('\n', start);
        if (nl == std::string::npos) break;
        std::size_t len = nl - start;
        if (len <= kMaxLine) {
            char line[kMaxLine + 1];
            std::memcpy(line, c.buf.data() + start, len);
            line[len] = 0;
            dispatch(c.fd, line, len);
        }
        start = nl + 1;
        c.fresh = false;
    }
    if (start > 0) c.buf.erase(0, start);
    return c.buf.size() < kMaxUnterminated;
}

// A web page can make the browser send a plain-text POST here without asking
// first; its body would read as command lines. So before a connection has
// proven itself with a status line, a request line first or any header line
// closes it before anything it sent is acted on.
bool RefServer::speaksHttp(C& c) {
    bool first = c.fresh;
    for (std::size_t start = 0, nl; (nl = c.buf.find('\n', start)) != std::string::npos; start = nl + 1) {
        const char* line = c.buf.data() + start;
        std::size_t len = nl - start;
        if ((first && isHttpRequest(line, len)) || isHttpHeader(line, len)) {
            if (refusedHttp++ == 0)
                RefMuteLog("link: closed a connection that spoke HTTP, as a web page does (\"" +
                           std::string(line, std::min<std::size_t>(len, 80)) + "\"); later ones are not logged");
            return true;
        }
        first = false;
        if (len <= kMaxLine && RefScanLine(std::string(line, len).c_str()).kind == InboundLine::Status) {
            c.spoke = true;
            return false;
        }
    }
    return false;
}

namespace {

// RFC 9110 token characters, which methods and header names are made of.
bool isTchar(unsigned char ch) {
    return std::isalnum(ch) || (ch != 0 && std::strchr("!#$%&'*+-.^_`|~", ch) != nullptr);
}

}  // namespace

bool RefServer::isHttpRequest(const char* line, std::size_t len) {
    std::size_t i = 0;
    while (i < len && std::isupper(static_cast<unsigned char>(line[i]))) ++i;  // GET, POST, OPTIONS…
    if (i == 0 || i >= len || line[i] != ' ') return false;
    std::size_t target = ++i;
    while (i < len && line[i] != ' ') ++i;
    if (i == target || i >= len) return false;
    return len - i - 1 >= 5 && std::memcmp(line + i + 1, "HTTP/", 5) == 0;
}

bool RefServer::isHttpHeader(const char* line, std::size_t len) {
    std::size_t i = 0;
    while (i < len && isTchar(static_cast<unsigned char>(line[i]))) ++i;
    return i > 0 && i < len && line[i] == ':';
}

void RefServer::send(int fd, const char* bytes, std::size_t len) {
    char small[2048];
    std::string large;
    char* out = small;
    if (len + 1 > sizeof small) {
        large.assign(bytes, len);
        large.push_back('\n');
        out = large.data();
    } else {
        std::memcpy(small, bytes, len);
        small[len] = '\n';
    }
    sendLines(fd, out, len + 1);
}

void RefServer::sendLines(int fd, const char* bytes, std::size_t len) {
    ssize_t ignored = ::send(fd, bytes, len, MSG_NOSIGNAL);
    (void)ignored;
}

}  // namespace qrvl
