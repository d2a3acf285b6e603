// The real program as a native Wayland client of a headless compositor
// (weston's headless backend, rendering with pixman so that its output can
// be captured): it starts, shows its window with the view in it, falls back
// to the remote commands for its shortcuts, and those switch sides.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/Desktop.h"
#include "support/Program.h"

namespace qrvl::test {
namespace {

// A compositor of the test's own, its socket in the test desktop's runtime
// folder. --debug lets weston-screenshooter capture the output.
class Compositor {
public:
    Compositor() : socket_("qrvl-wl-" + std::to_string(::getpid())) {
        server_ = Process({"weston", "--backend=headless-backend.so", "--use-pixman", "--width=1280", "--height=800",
                           "--socket=" + socket_, "--idle-time=0", "--debug"},
                          currentEnvironment(), (dir_.dir / "weston.out").string());
        const std::filesystem::path sock = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / socket_;
        ok_ = waitUntil(10, [&] { return std::filesystem::exists(sock) || !server_.running(); }) && server_.running();
    }
    ~Compositor() {
        server_.signal(SIGTERM);
        server_.waitExit(5);
    }
    bool ok() const { return ok_; }
    const std::string& socket() const { return socket_; }
    std::string log() const { return server_.output(); }

    // The compositor's whole output as a PNG; empty when it gave none.
    std::string screenshot() const {
        const std::filesystem::path shots = dir_.dir / "shots";
        std::filesystem::remove_all(shots);
        std::filesystem::create_directories(shots);
        shellOutput("cd '" + shots.string() + "' && WAYLAND_DISPLAY=" + socket_ + " weston-screenshooter 2>&1");
        for (const auto& e : std::filesystem::directory_iterator(shots))
            if (e.path().extension() == ".png") return e.path().string();
        return {};
    }

private:
    TempHome dir_;
    std::string socket_;
    Process server_;
    bool ok_ = false;
};

// Pixels of an image that pass `keep`, from ImageMagick's colour histogram.
template <class Keep>
long pixelsWhere(const std::string& png, Keep keep) {
    std::istringstream in(shellOutput("convert '" + png + "' -format %c histogram:info:- 2>/dev/null"));
    long total = 0;
    for (std::string line; std::getline(in, line);) {
        long n = 0;
        int r = 0, g = 0, b = 0;
        if (std::sscanf(line.c_str(), " %ld: (%d,%d,%d", &n, &r, &g, &b) == 4 && keep(r, g, b)) total += n;
    }
    return total;
}

int litSide(LinkPeer& peer, int& seq) {
    peer.send("P 0 0 " + std::to_string(++seq));
    for (const std::string& l : peer.readLines(11, 2.0))
        if (l.rfind("S ", 0) == 0) return std::atoi(l.c_str() + 2);
    return -1;
}

TEST(Wayland, TheProgramRunsNativelyShowsItsViewAndRemoteCommandsSwitchSides) {
    QRVL_REQUIRE_DESKTOP();
    Compositor weston;
    ASSERT_TRUE(weston.ok()) << weston.log();
    ProgramOptions o;
    o.env = {{"WAYLAND_DISPLAY", weston.socket()},
             {"GDK_BACKEND", "wayland"},
             {"QRVL_TESTAPPS", "org.example.PlayerOne|org.example.PlayerTwo"}};
    // No X server at all: nothing may fall back to one.
    o.beforeStart = [](std::map<std::string, std::string>& env) { env.erase("DISPLAY"); };
    Program p(o);
    ASSERT_TRUE(p.waitForPort(15)) << p.output() << weston.log();
    EXPECT_TRUE(p.waitForLog("hot keys: no global shortcuts on this desktop; bind the remote commands", 10)) << p.log();

    // The window with the view: its dark background and the lit A tile's
    // blue ring, on the compositor's grey desktop.
    std::string shot;
    long dark = 0, blue = 0;
    waitUntil(10, [&] {
        shot = weston.screenshot();
        if (shot.empty()) return false;
        dark = pixelsWhere(shot, [](int r, int g, int b) { return r < 20 && g < 20 && b < 20; });
        blue = pixelsWhere(shot, [](int r, int g, int b) { return b > 200 && r < 100 && g > 100 && g < 200; });
        return dark > 200000 && blue > 300;
    });
    ASSERT_FALSE(shot.empty()) << "weston gave no screenshot: " << weston.log();
    EXPECT_GT(dark, 200000) << "the view's background is missing from " << shot;
    EXPECT_GT(blue, 300) << "the lit tile is missing from " << shot;
    EXPECT_EQ(p.output().find("Gdk-WARNING"), std::string::npos) << p.output();

    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past B's own start
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(5));
    int seq = 0;
    for (auto [option, side] : {std::pair {"--press-c", 2}, std::pair {"--press-a", 0}, std::pair {"--toggle-ab", 1}}) {
        Process remote = p.spawn({binaryDir() + "/app/tessaway-quorvel", option}, std::string("remote") + option);
        ASSERT_EQ(remote.waitExit(5).value_or(-1), 0) << option << ": " << remote.output();
        EXPECT_TRUE(waitUntil(1, [&] { return litSide(peer, seq) == side; })) << option;
    }
}

}  // namespace
}  // namespace qrvl::test
