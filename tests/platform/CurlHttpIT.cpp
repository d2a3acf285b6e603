#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/linux/CurlHttp.h"
#include "support/Desktop.h"
#include "support/Process.h"
#include "support/Program.h"
#include "support/TempHome.h"

namespace qrvl {
namespace {

namespace fs = std::filesystem;

// A local HTTPS server with a certificate made for this run and trusted
// only by the client under test.
class Https : public ::testing::Test {
protected:
    // Started once for the cases of this process; a failure to start fails
    // each case (a failure in SetUpTestSuite would only skip them).
    void SetUp() override {
        if (!dir) startServer();
        ASSERT_GT(port, 0) << (server ? server->output() : std::string("no server"));
    }
    static void startServer() {
        dir = new test::TempHome;
        std::string d = dir->dir.string();
        std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                           "-addext subjectAltName=IP:127.0.0.1 -keyout " + d + "/key.pem -out " + d +
                           "/cert.pem >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return;
        fs::create_directories(dir->dir / "www");
        std::ofstream(dir->dir / "www/doc42.json") << R"({"build":42,"url":"https://example.invalid/get"})";
        std::string src = test::sourceDir();
        server = new test::Process({"python3", src + "/tests/support/https_server.py", d + "/cert.pem", d + "/key.pem",
                                    d + "/www", d + "/port"},
                                   test::currentEnvironment(), d + "/server.out");
        if (!test::waitUntil(10, [&] { return fs::exists(dir->dir / "port"); })) return;
        std::ifstream(dir->dir / "port") >> port;
    }
    static void TearDownTestSuite() {
        delete server;
        delete dir;
    }

    HttpClient::Response fetch(const std::string& path, double timeout = 15, bool trusted = true) {
        CurlHttp http(trusted ? (dir->dir / "cert.pem").string() : std::string());
        std::promise<HttpClient::Response> p;
        HttpClient::Request req;
        req.url = path.find("://") != std::string::npos ? path : "https://127.0.0.1:" + std::to_string(port) + path;
        req.timeoutSeconds = timeout;
        http.get(req, [&](HttpClient::Response r) { p.set_value(std::move(r)); });
        return p.get_future().get();
    }

    static test::TempHome* dir;
    static test::Process* server;
    static int port;
};
test::TempHome* Https::dir = nullptr;
test::Process* Https::server = nullptr;
int Https::port = 0;

TEST_F(Https, FetchesOverVerifiedTlsAndFollowsHttpsRedirects) {
    auto r = fetch("/doc42.json");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"build":42,"url":"https://example.invalid/get"})");
    auto moved = fetch("/moved");
    ASSERT_TRUE(moved.ok) << moved.error;
    EXPECT_EQ(moved.body, r.body);
    auto missing = fetch("/missing");
    ASSERT_TRUE(missing.ok);
    EXPECT_EQ(missing.status, 404);
}

TEST_F(Https, RefusesUntrustedCertificatesPlainHttpAndDowngradingRedirects) {
    EXPECT_FALSE(fetch("/doc42.json", 15, /*trusted=*/false).ok);
    EXPECT_FALSE(fetch("http://127.0.0.1:" + std::to_string(port) + "/doc42.json").ok);
    EXPECT_FALSE(fetch("/moved-plain").ok);
}

TEST_F(Https, EndlessAndHugeAnswersEndInAnError) {
    double t0 = test::monotonicSeconds();
    auto slow = fetch("/slow", 1.0);
    EXPECT_FALSE(slow.ok);
    EXPECT_LT(test::monotonicSeconds() - t0, 10.0) << "the timeout must end the request";
    auto huge = fetch("/huge");
    EXPECT_FALSE(huge.ok);
    EXPECT_EQ(huge.error, "the answer is too long");
}

}  // namespace
}  // namespace qrvl
