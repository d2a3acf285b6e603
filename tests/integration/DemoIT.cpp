// The headless demo as scripts/run runs it (scripts/demo-setup, then
// scripts/demo-steps through scripts/netns-run), while something else holds
// the link's port where the demo is started: the demo keeps to a network
// namespace of its own, its program and plugin find each other, and the
// plugin silences the mix while a reference is on air.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/CaptureDesk.h"
#include "support/Desktop.h"
#include "support/Program.h"
#include "support/Text.h"

namespace qrvl::test {
namespace {

// The levels the demo printed for each step, in order.
std::vector<double> levels(const std::string& output) {
    std::vector<double> out;
    const std::string key = "your mix on the speakers: ";
    for (std::size_t at = output.find(key); at != std::string::npos; at = output.find(key, at + 1))
        out.push_back(std::atof(output.c_str() + at + key.size()));
    return out;
}

TEST(Demo, RunsInANamespaceOfItsOwnWithTheMixThroughThePlugin) {
    QRVL_REQUIRE_DESKTOP();
    SpeakersTurn turn;
    TempDir dir;
    // Another copy of the program, as far as the port is concerned.
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(9432);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 4), 0);

    // The demo presses its hot keys on a display of its own: on the test
    // desktop's, another test's program may hold them.
    PrivateDisplay display;
    std::map<std::string, std::string> env = currentEnvironment();
    env["QRVL_DEMO_DIR"] = dir / "demo";
    env["DISPLAY"] = display.name();
    Process demo({"bash", "-c", "cd '" + sourceDir() + "' && . scripts/demo-setup && exec scripts/netns-run scripts/demo-steps"},
                 env, dir / "demo.out");
    ASSERT_TRUE(demo.waitExit(120).has_value()) << "the demo did not end";
    std::ifstream in(dir / "demo.out");
    const std::string output((std::istreambuf_iterator<char>(in)), {});

    EXPECT_LT(::accept(holder, nullptr, nullptr), 0) << "the demo reached the port outside its namespace";
    ::close(holder);
    std::ifstream logIn(dir / "demo/home/Library/Logs/Quorvel.log");
    const std::string log((std::istreambuf_iterator<char>(logIn)), {});
    EXPECT_NE(log.find("plugin: connected to the program"), std::string::npos) << log;
    EXPECT_EQ(log.find("already open"), std::string::npos) << log;

    // A on air, then B (the quiet reference, far from the mix's bass note):
    // the mix is gone.
    std::vector<double> l = levels(output);
    ASSERT_GE(l.size(), 3u) << output;
    EXPECT_GT(l[0], -45) << "the mix is heard while A is on air\n" << output;
    EXPECT_LT(l[1], l[0] - 10) << "B on air: the plugin silences the mix\n" << output;
    EXPECT_NE(output.find("the windows: "), std::string::npos) << output;
}

}  // namespace
}  // namespace qrvl::test
