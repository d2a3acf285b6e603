/*
 * Runs the curl client against a real HTTPS server on the loopback address, then runs the update
 * check on top of that client. The first fixture makes a certificate, starts the server and turns
 * the asynchronous answer into a return value. The second derives from it, adds documents to the
 * served directory and reads the result from a recording shell. Preferences, loop and shell are
 * test doubles, while client and TLS are real.
 */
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
        // startServer leaves the port at 0 on its early returns, so this one check covers a failed
        // certificate as well as a server that never came up.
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
        // The temporary stream is closed at the end of the statement, so the document is complete
        // on disk before the server starts.
        std::ofstream(dir->dir / "www/doc42.json") << R"({"build":42,"url":"https://example.invalid/get"})";
        std::string src = test::sourceDir();
        server = new test::Process({"python3", src + "/tests/support/https_server.py", d + "/cert.pem", d + "/key.pem",
                                    d + "/www", d + "/port"},
                                   test::currentEnvironment(), d + "/server.out");
        // The server is handed the path of a port file, and the file's appearance is the sign that
        // the number can be read.
        if (!test::waitUntil(10, [&] { return fs::exists(dir->dir / "port"); })) return;
        std::ifstream(dir->dir / "port") >> port;
    }
    static void TearDownTestSuite() {
        delete server;
        delete dir;
    }

    // Blocks until the answer is there. The callback refers to the local promise, and waiting on
    // its future keeps that promise alive until the value is set. With `trusted` false the client
    // gets no certificate, so it has no reason to accept the server's.
    HttpClient::Response fetch(const std::string& path, double timeout = 15, bool trusted = true) {
        CurlHttp http(trusted ? (dir->dir / "cert.pem").string() : std::string());
        std::promise<HttpClient::Response> p;
        HttpClient::Request req;
        // A whole URL is used as it stands, which lets a case ask for plain http; a bare path goes
        // to the local server.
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
    // `ok` means that an answer came, whatever its status. A 404 is therefore ok, and callers have
    // to look at `status` as well.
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
    // The limit is 1 s; the wide margin keeps a busy machine from failing the test.
    EXPECT_LT(test::monotonicSeconds() - t0, 10.0) << "the timeout must end the request";
    auto huge = fetch("/huge");
    EXPECT_FALSE(huge.ok);
    // The text tells the size limit from a timeout, which would also have made `ok` false.
    EXPECT_EQ(huge.error, "the answer is too long");
}

}  // namespace
}  // namespace qrvl

// The update check itself over the local HTTPS server: what the user sees
// for each kind of document, with the real client.
#include "app/UpdateCheck.h"
#include "support/FakeLoop.h"
#include "support/MemoryPreferences.h"
#include "support/RecordingShell.h"

namespace qrvl {
namespace {

class UpdatesOverHttps : public Https {
protected:
    void serve(const std::string& name, const std::string& body) {
        std::ofstream(dir->dir / "www" / name) << body;
    }
    // One manual check against `path`: the alert it ends in.
    std::string check(const std::string& path, bool manual, double timeout = 15) {
        // The variable takes the place of the address given in the options below, which does not
        // resolve.
        setenv("QRVL_UPDATEURL", ("https://127.0.0.1:" + std::to_string(port) + path).c_str(), 1);
        CurlHttp http((dir->dir / "cert.pem").string());
        // `u` is declared after `http` and is therefore destroyed before the client it uses.
        UpdateCheck u(http, prefs, shell, loop, {"https://unused.invalid/qrvl/mac.json", timeout});
        // Cleared before the check starts, so the last recorded call belongs to this check and not
        // to the one before.
        shell.calls.clear();
        u.check(manual);
        // The result reaches the shell through the loop, so the loop has to be run at every poll;
        // merely waiting would never see a call.
        test::waitUntil(timeout + 5, [&] {
            loop.runPosted();
            return !shell.calls.empty();
        });
        loop.runPosted();
        unsetenv("QRVL_UPDATEURL");
        return shell.calls.empty() ? std::string() : shell.calls.back();
    }
    // Declared before the loop, which is built from it; members are initialized in this order.
    test::FakeClock clock;
    test::FakeLoop loop {clock};
    test::RecordingShell shell;
    test::MemoryPreferences prefs;
};

// The running build is 41. The same number is no update, and 42 is not offered because its link is
// plain http, so both end in the up-to-date alert. 43 has an https link and is offered, with its
// notes in the text.
TEST_F(UpdatesOverHttps, EachDocumentEndsInItsAlertOrInSilence) {
    shell.visible = true;
    const std::string upToDate = "ask: Tessaway Quorvel is up to date. | You have the newest version, 1.0.0 (41). | [OK]";
    const std::string failed =
        "ask: Couldn't check for updates. | Check your internet connection and try again. | [OK]";
    serve("41.json", R"({"build":41,"url":"https://example.invalid/get"})");
    serve("42plain.json", R"({"build":42,"url":"http://example.invalid/get"})");
    serve("43.json", R"({"build":43,"url":"https://example.invalid/get","notes":"Faster."})");
    serve("array.json", R"([{"build":99}])");
    serve("text.json", "not json at all");

    EXPECT_EQ(check("/41.json", true), upToDate);
    EXPECT_EQ(check("/42plain.json", true), upToDate);
    EXPECT_EQ(check("/43.json", true),
              "ask: A new version of Tessaway Quorvel is available. | You have 1.0.0 (41).\n\nFaster. | [Download] "
              "[Later]");
    // A missing page, JSON that is no object, text that is no JSON and an answer over the size
    // limit all look the same to the user.
    for (const char* bad : {"/missing", "/array.json", "/text.json", "/huge"}) EXPECT_EQ(check(bad, true), failed) << bad;
    EXPECT_EQ(check("/slow", true, 1.0), failed);
}

}  // namespace
}  // namespace qrvl
