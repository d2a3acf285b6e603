#include "link/RefServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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
    char chunk[4096];
    // The size is compared before each connection, so a close makes the next
    // record take this index and it is still served in this run.
    for (std::size_t i = 0; i < conns.size();) {
        C& c = conns[i];
        bool hungUp = false;
        bool sawNewline = c.buf.find('\n') != std::string::npos;
        std::size_t readThisRun = 0;
        for (;;) {
            ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                c.buf.append(chunk, static_cast<std::size_t>(n));
                readThisRun += static_cast<std::size_t>(n);
                if (!sawNewline && std::memchr(chunk, '\n', static_cast<std::size_t>(n))) sawNewline = true;
                // Enough to decide: an unterminated flood gets closed below,
                // a flood of lines is read on in the next run.
                if ((!sawNewline && c.buf.size() >= kMaxUnterminated) || readThisRun >= kMaxReadPerRun) break;
                continue;
            }
            if (n == 0) {
                hungUp = true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                hungUp = true;
            }
            break;
        }
        if (hungUp) {
            closeAt(i);
            continue;
        }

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
        }
        if (start > 0) c.buf.erase(0, start);
        if (c.buf.size() >= kMaxUnterminated) {
            closeAt(i);
            continue;
        }
        ++i;
    }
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
    ssize_t ignored = ::send(fd, out, len + 1, MSG_NOSIGNAL);
    (void)ignored;
}

}  // namespace qrvl
