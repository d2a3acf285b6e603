#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/RefServer.h"
#include "platform/Log.h"
#include "support/Loopback.h"

namespace qrvl {
namespace {

struct Seen {
    int fd;
    std::string line;
};

// A real server on an ephemeral loopback port and real client sockets.
class Framing : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(srv.start(0)); }
    void TearDown() override {
        for (int fd : clients) ::close(fd);
    }

    int connectClient() {
        int fd = test::connectLoopback(srv.boundPort());
        EXPECT_GE(fd, 0);
        clients.push_back(fd);
        // Let the pump accept it so its position in `conns` is known.
        std::size_t before = srv.conns.size();
        for (int i = 0; i < 2000 && srv.conns.size() == before; ++i) {
            pumpOnce();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(srv.conns.size(), before + 1);
        return fd;
    }
    void write(int fd, const std::string& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            off += static_cast<std::size_t>(n);
        }
    }
    // Waits until the server side of connection `index` has data to read.
    void waitReadable(std::size_t index) {
        pollfd p {srv.conns[index].fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
    }
    // Waits until `bytes` sent to connection `index` are all readable there,
    // so one pump run sees them as one burst.
    void waitBuffered(std::size_t index, int bytes) {
        int n = 0;
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(::ioctl(srv.conns[index].fd, FIONREAD, &n), 0);
            if (n >= bytes) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "only " << n << " of " << bytes << " bytes arrived";
    }
    void pumpOnce() {
        srv.pump([this](int fd, const char* line, std::size_t len) {
            EXPECT_EQ(std::string(line).size(), len);  // zero-terminated at len
            seen.push_back({fd, std::string(line, len)});
        });
    }
    void pumpUntil(std::size_t lines) {
        for (int i = 0; i < 2000 && seen.size() < lines; ++i) {
            pumpOnce();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const Seen& s : seen) out.push_back(s.line);
        return out;
    }

    RefServer srv;
    std::vector<int> clients;
    std::vector<Seen> seen;
};

TEST_F(Framing, LineLengthLimitAndCarriageReturns) {
    int c = connectClient();
    std::string l999(999, 'a'), l1000(1000, 'b');
    write(c, l999 + "\n" + l1000 + "\nT 1\r\n\n");
    pumpUntil(3);
    std::vector<std::string> want = {l999, "T 1\r", ""};
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(srv.conns.size(), 1u);
}

TEST_F(Framing, TwoLinesInOneSegmentAreDispatchedInOneRunInOrder) {
    int c = connectClient();
    write(c, "P 1 0 0\nP 2 0 0\n");
    waitReadable(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pumpOnce();
    std::vector<std::string> want = {"P 1 0 0", "P 2 0 0"};
    EXPECT_EQ(lines(), want);
}

TEST_F(Framing, LineSplitOverSegmentsWaitsForItsNewline) {
    int c = connectClient();
    write(c, "P 12.5 1");
    waitReadable(0);
    pumpOnce();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(srv.conns[0].buf, "P 12.5 1");
    write(c, " 7\nX men");
    pumpUntil(1);
    std::vector<std::string> want = {"P 12.5 1 7"};
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(srv.conns[0].buf, "X men");  // never a complete line left behind
}

TEST_F(Framing, UnterminatedFloodClosesOnlyThatPeer) {
    int good = connectClient();
    int bad = connectClient();
    int badFd = srv.conns[1].fd;
    write(bad, std::string(70000, 'x'));
    for (int i = 0; i < 2000 && srv.conns.size() == 2; ++i) {
        pumpOnce();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(srv.conns.size(), 1u);
    EXPECT_NE(srv.conns[0].fd, badFd);
    char b;
    EXPECT_LE(::recv(bad, &b, 1, 0), 0);  // the server hung up on it (EOF or reset)
    write(good, "T 0\n");
    pumpUntil(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].line, "T 0");
}

TEST_F(Framing, OnlyTheUnterminatedTailCountsTowardsTheLimit) {
    // A long line that ends within the burst is dropped like any over-long
    // line; the connection stays and the next line is served.
    int c = connectClient();
    std::string burst = std::string(70000, 'x') + "\nT 1\n" + std::string(40000, 'y');
    write(c, burst);
    waitBuffered(0, static_cast<int>(burst.size()));
    pumpOnce();
    ASSERT_EQ(srv.conns.size(), 1u);
    std::vector<std::string> want = {"T 1"};
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(srv.conns[0].buf.size(), 40000u);
    write(c, std::string(65536 - 40000, 'y'));
    waitBuffered(0, 65536 - 40000);
    pumpOnce();
    ASSERT_EQ(srv.conns.size(), 1u);  // 65,536 bytes without a newline are still allowed
    write(c, "y");
    for (int i = 0; i < 2000 && !srv.conns.empty(); ++i) {
        pumpOnce();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(srv.conns.empty());
}

std::string logText() {
    std::ifstream in(QRVLLogPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(Framing, WebRequestsAreClosedBeforeAnyLineActs) {
    // What browsers send: a plain-text POST needs no preflight, so its body
    // would otherwise reach the command handler.
    const std::string requests[] = {
        "POST / HTTP/1.1\r\nHost: 127.0.0.1:9432\r\nContent-Type: text/plain\r\nContent-Length: 24\r\n\r\n"
        "X blind\nX chan 2\nX note\n",
        "OPTIONS /x HTTP/1.1\r\nOrigin: http://example.com\r\n\r\n",
        "GET /?X%20note HTTP/1.0\n\n",
        "HEAD " + std::string(1200, 'a') + " HTTP/1.1\r\n\r\n",  // a request line too long to dispatch
        "X blind\nT 1\nHost: 127.0.0.1\n",                      // a header before any status line
    };
    for (const std::string& r : requests) {
        int c = connectClient();
        write(c, r);
        for (int i = 0; i < 2000 && !srv.conns.empty(); ++i) {
            pumpOnce();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(srv.conns.empty()) << r;
        pollfd p {c, POLLIN, 0};
        char b;
        EXPECT_TRUE(::poll(&p, 1, 2000) == 1 && ::recv(c, &b, 1, 0) <= 0) << r;  // hung up on
    }
    EXPECT_TRUE(seen.empty()) << seen.front().line;
    EXPECT_EQ(srv.refusedHttp, 5);
    EXPECT_EQ(count(logText(), "spoke HTTP"), 1u);
}

TEST_F(Framing, PluginLinesAroundHttpLookalikesKeepWorking) {
    // Commands before the first status line are served; after it, a line
    // that looks like a header is just an unreadable line.
    int c = connectClient();
    std::string in = "X note\nT1\nJ 1 5\nL 1 1 2 4\nX blind HTTP\nP 1 0 0\nHost: x\nGET / HTTP/1.1\nX chan 2\n";
    write(c, in);
    pumpUntil(9);
    std::vector<std::string> want = {"X note", "T1", "J 1 5", "L 1 1 2 4", "X blind HTTP", "P 1 0 0",
                                     "Host: x", "GET / HTTP/1.1", "X chan 2"};
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(srv.conns.size(), 1u);
    EXPECT_EQ(srv.refusedHttp, 0);
}

TEST(RefServer, HttpLinesAreRecognised) {
    struct Case {
        const char* line;
        bool request, header;
    } cases[] = {
        {"GET / HTTP/1.1", true, false},         {"PUT /a?b=c HTTP/2", true, false},
        {"POST / HTTP/1.1\r", true, false},      {"GET  / HTTP/1.1", false, false},
        {"GET / HTTP", false, false},            {"get / HTTP/1.1", false, false},
        {"Content-Type: text/plain", false, true}, {"Host:x", false, true},
        {"X note", false, false},                {"P 1.0 1 3", false, false},
        {":path", false, false},                 {"X chan: 2", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RefServer::isHttpRequest(c.line, std::strlen(c.line)), c.request) << c.line;
        EXPECT_EQ(RefServer::isHttpHeader(c.line, std::strlen(c.line)), c.header) << c.line;
    }
}

TEST_F(Framing, ClosingTheMiddleOfThreePeersDoesNotSkipTheThird) {
    int a = connectClient(), b = connectClient(), c = connectClient();
    int fdA = srv.conns[0].fd, fdC = srv.conns[2].fd;
    write(a, "T 1\n");
    write(b, "T 2\n");
    ::shutdown(b, SHUT_RDWR);
    write(c, "T 3\n");
    waitReadable(0);
    waitReadable(1);
    waitReadable(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pumpOnce();
    ASSERT_EQ(seen.size(), 2u);  // B's line went with its close
    EXPECT_EQ(seen[0].fd, fdA);
    EXPECT_EQ(seen[0].line, "T 1");
    EXPECT_EQ(seen[1].fd, fdC);
    EXPECT_EQ(seen[1].line, "T 3");
    EXPECT_EQ(srv.conns.size(), 2u);
}

// A readable connection is served alone: the others keep their bytes for
// their own run, nothing is accepted, and a hang-up still closes it.
TEST_F(Framing, ServingOneConnectionLeavesTheOthersAndTheListenerAlone) {
    int a = connectClient(), b = connectClient();
    int fdA = srv.conns[0].fd, fdB = srv.conns[1].fd;
    write(a, "T 1\n");
    write(b, "T 2\n");
    waitReadable(0);
    waitReadable(1);
    int late = test::connectLoopback(srv.boundPort());
    ASSERT_GE(late, 0);
    clients.push_back(late);
    auto serve = [this](int fd) {
        srv.serve(fd, [this](int from, const char* line, std::size_t len) { seen.push_back({from, std::string(line, len)}); });
    };
    serve(fdB);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].fd, fdB);
    EXPECT_EQ(seen[0].line, "T 2");
    EXPECT_EQ(srv.conns.size(), 2u);  // the waiting connection is not accepted here
    serve(12345);                      // unknown: nothing happens
    serve(fdA);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].line, "T 1");
    ::shutdown(b, SHUT_RDWR);
    waitReadable(1);
    serve(fdB);
    ASSERT_EQ(srv.conns.size(), 1u);
    EXPECT_EQ(srv.conns[0].fd, fdA);
    pumpOnce();  // a full run accepts what waits
    EXPECT_EQ(srv.conns.size(), 2u);
}

TEST_F(Framing, BinaryGarbageAndLineFloodsStayBoundedAndOpen) {
    int c = connectClient();
    std::string junk;
    for (int i = 0; i < 5000; ++i) junk.push_back(static_cast<char>((i * 37) % 256 == '\n' ? 1 : (i * 37) % 256));
    junk += "\n";
    std::string flood;
    for (int i = 0; i < 40000; ++i) flood += "P 1.000 1 0 0 -14.0 -18.0 -16.0 -23.0 0.2000 -14.5 -12.0 -20.0\n";
    std::thread writer([&] {
        write(c, junk);
        write(c, flood);
        write(c, "T 9\n");
    });
    std::size_t maxBuf = 0;
    for (int i = 0; i < 5000 && (seen.empty() || seen.back().line != "T 9"); ++i) {
        pumpOnce();
        ASSERT_EQ(srv.conns.size(), 1u);
        maxBuf = std::max(maxBuf, srv.conns[0].buf.size());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    writer.join();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().line, "T 9");
    EXPECT_EQ(seen.size(), 40000u + 1u);  // the 5000-byte junk line was dropped
    EXPECT_LT(maxBuf, RefServer::kMaxUnterminated);
}

TEST_F(Framing, RepliesArriveAndWritingToAGonePeerRaisesNoSignal) {
    int c = connectClient();
    int fd = srv.conns[0].fd;
    RefServer::send(fd, "S 0", 3);
    char buf[8] = {0};
    ASSERT_EQ(::recv(c, buf, sizeof buf, 0), 4);
    EXPECT_STREQ(buf, "S 0\n");
    ::close(c);
    clients.clear();
    // Without MSG_NOSIGNAL the second or third write would kill the process.
    for (int i = 0; i < 5; ++i) {
        RefServer::send(fd, std::string(2000, 'y'));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pumpOnce();
    EXPECT_TRUE(srv.conns.empty());
}

TEST(RefServer, ListensOnLoopbackOnlyAndRefusesATakenPort) {
    RefServer a;
    ASSERT_TRUE(a.start(0));
    sockaddr_in addr {};
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(a.listenFd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    EXPECT_EQ(ntohl(addr.sin_addr.s_addr), INADDR_LOOPBACK);
    RefServer b;
    EXPECT_FALSE(b.start(a.boundPort()));
    EXPECT_EQ(b.listenFd, -1);
}

}  // namespace
}  // namespace qrvl
