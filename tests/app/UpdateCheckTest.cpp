/*
 * Checks how UpdateCheck reads the update document and when it bothers the user about it. A canned
 * HTTP client supplies the document, a recording shell notes each alert or opened address as text,
 * and the fixture's run() joins them: it starts a check, lets the loop deliver the outcome and
 * returns the last thing the shell was told. The tests compare automatic checks, run(false), with
 * ones the user asked for, run(true). Some depend on the order of their calls, since the skipped
 * build and the builds already asked about carry over from one run to the next.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/UpdateCheck.h"
#include "platform/Http.h"
#include "support/FakeLoop.h"
#include "support/MemoryPreferences.h"
#include "support/RecordingShell.h"

namespace qrvl {
namespace {

// Answers each request with the next canned response, synchronously.
class CannedHttp final : public HttpClient {
public:
    void get(const Request& request, std::function<void(Response)> done) override {
        requests.push_back(request);
        // The callback runs before get() returns. The response stays in place, so it also serves
        // later requests until a test replaces it.
        done(next);
    }
    void answer(long status, std::string body) {
        next = Response {true, status, std::move(body), ""};
    }
    void fail(std::string error) { next = Response {false, 0, "", std::move(error)}; }
    std::vector<Request> requests;
    Response next;
};

class Updates : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("QRVL_UPDATEURL");
        unsetenv("QRVL_SNAPSHOT");
        shell.visible = true;
    }
    // Old calls are cleared first, so an empty result means that this check showed nothing. An
    // alert stays open after the return: shell.answer(n) then presses its button n, counted from
    // 0.
    std::string run(bool manual) {
        shell.calls.clear();
        check.check(manual);
        // Lets work that the check put on the loop run before the calls are read.
        loop.advance(0.01);
        return shell.calls.empty() ? std::string() : shell.calls.back();
    }

    test::FakeClock clock;
    test::FakeLoop loop {clock};
    test::RecordingShell shell;
    test::MemoryPreferences prefs;
    CannedHttp http;
    // Declared last because it is built from the members above, which must exist before it and
    // outlive it.
    UpdateCheck check {http, prefs, shell, loop, {"https://updates.example/qrvl/mac.json", 15}};
};

TEST_F(Updates, DocumentsAreReadByTheirMemberRules) {
    struct Case {
        const char* body;
        bool object;
        long long build;
        const char* url;
        const char* notes;
        const char* version;  // nullptr: absent
    } cases[] = {
        {R"({"build":42,"url":"https://x/y","notes":"n","version":"1.1"})", true, 42, "https://x/y", "n", "1.1"},
        {R"({"build":"43","url":7,"notes":null})", true, 43, "", "", nullptr},
        {R"({"build":42.9,"version":5})", true, 42, "", "", nullptr},
        {R"({"build":"soon"})", true, 0, "", "", nullptr},
        {R"({})", true, 0, "", "", nullptr},
        {R"([{"build":99}])", false, 0, "", "", nullptr},
        {"not json", false, 0, "", "", nullptr},
        {"", false, 0, "", "", nullptr},
        {R"({"build":42,)", false, 0, "", "", nullptr},
    };
    // A build may be a number or digits in a string, a fraction is cut off (42.9 gives 42) and
    // other text gives 0. A url or notes of the wrong type becomes empty, while such a version
    // counts as absent. A root that is not an object gives no document at all, even if it is valid
    // JSON.
    for (const Case& c : cases) {
        auto d = UpdateCheck::parse(c.body);
        // ASSERT rather than EXPECT: a mismatch must end the test before d is dereferenced below.
        ASSERT_EQ(d.has_value(), c.object) << c.body;
        if (!d) continue;
        EXPECT_EQ(d->build, c.build) << c.body;
        EXPECT_EQ(d->url, c.url) << c.body;
        EXPECT_EQ(d->notes, c.notes) << c.body;
        EXPECT_EQ(d->version.has_value(), c.version != nullptr) << c.body;
        if (c.version) {
            EXPECT_EQ(*d->version, c.version);
        }
    }
}

TEST_F(Updates, OurOwnBuildIsUpToDateWhenAskedAndSilentOtherwise) {
    // The same build as the installed 41, so there is nothing to offer even though the address is
    // valid.
    http.answer(200, R"({"build":41,"url":"https://x/d"})");
    EXPECT_EQ(run(false), "");
    EXPECT_EQ(run(true),
              "ask: Tessaway Quorvel is up to date. | You have the newest version, 1.0.0 (41). | [OK]");
    ASSERT_EQ(http.requests.size(), 2u);
    EXPECT_EQ(http.requests[0].url, "https://updates.example/qrvl/mac.json");
    EXPECT_EQ(http.requests[0].timeoutSeconds, 15);
}

TEST_F(Updates, APlainHttpAddressIsNoUpdate) {
    // Build 42 is newer than 41, so the http address alone makes this count as no update.
    http.answer(200, R"({"build":42,"url":"http://x/d"})");
    EXPECT_EQ(run(false), "");
    EXPECT_EQ(run(true), "ask: Tessaway Quorvel is up to date. | You have the newest version, 1.0.0 (41). | [OK]");
}

TEST_F(Updates, SkippingABuildSilencesItUntilANewerOneComes) {
    http.answer(200, R"({"build":42,"url":"https://x/d","version":"1.1","notes":"Faster."})");
    EXPECT_EQ(run(false),
              "ask: A new version of Tessaway Quorvel is available. | Version 1.1 (42) is ready. You have 1.0.0 "
              "(41).\n\nFaster. | [Download] [Later] [Skip This Version]");
    // Button 2 is Skip This Version, which stores the offered build number.
    shell.answer(2);
    EXPECT_EQ(prefs.getInt("SkipBuild"), 42);
    EXPECT_EQ(run(false), "");  // skipped (and already asked in this run)
    // Asking by hand overrides both the stored skip and the once-per-run rule, and the alert then
    // has no skip button.
    EXPECT_EQ(run(true),
              "ask: A new version of Tessaway Quorvel is available. | Version 1.1 (42) is ready. You have 1.0.0 "
              "(41).\n\nFaster. | [Download] [Later]");
    shell.answer(0);
    EXPECT_EQ(shell.calls.back(), "open: https://x/d");
    // Build 43 is not the skipped 42, so the automatic check speaks up again. Without version and
    // notes, the text shrinks to the installed version.
    http.answer(200, R"({"build":43,"url":"https://x/e"})");
    EXPECT_EQ(run(false),
              "ask: A new version of Tessaway Quorvel is available. | You have 1.0.0 (41). | [Download] [Later] "
              "[Skip This Version]");
    shell.answer(1);  // Later: nothing stored, nothing opened
    EXPECT_EQ(prefs.getInt("SkipBuild"), 42);
    EXPECT_EQ(run(false), "");  // asked once per run for the same build
}

TEST_F(Updates, AHiddenWindowKeepsAutomaticChecksQuiet) {
    http.answer(200, R"({"build":44,"url":"https://x/d"})");
    shell.visible = false;
    EXPECT_EQ(run(false), "");
    // A check kept quiet by the hidden window must not count as asked, or the same build would
    // stay silent once the window is visible.
    EXPECT_EQ(check.updAsked(), 0);
    shell.visible = true;
    EXPECT_NE(run(false).find("A new version"), std::string::npos);
}

TEST_F(Updates, FailuresAreSilentAutomaticallyAndOneAlertWhenAsked) {
    const char* bad = "ask: Couldn't check for updates. | Check your internet connection and try again. | [OK]";
    struct Case {
        bool ok;
        long status;
        const char* body;
    } cases[] = {
        {false, 0, ""}, {true, 404, R"({"build":50,"url":"https://x"})"}, {true, 200, "<html>"}, {true, 200, "[1]"},
    };
    // The 404 case carries a valid document with a newer build, so it fails only if the status is
    // checked before the body is used.
    for (const Case& c : cases) {
        http.next = HttpClient::Response {c.ok, c.status, c.body, c.ok ? "" : "timeout"};
        EXPECT_EQ(run(false), "");
        EXPECT_EQ(run(true), bad) << c.status << c.body;
    }
}

TEST_F(Updates, TheEnvironmentPicksTheAddressAndScreenshotsNeverAsk) {
    // The checker was built with the fixture, before this line, so the variable has to be read at
    // the time of the check.
    setenv("QRVL_UPDATEURL", "https://127.0.0.1:4443/doc.json", 1);
    http.answer(200, R"({"build":41})");
    run(true);
    EXPECT_EQ(http.requests.back().url, "https://127.0.0.1:4443/doc.json");
    setenv("QRVL_SNAPSHOT", "/tmp/x.png", 1);
    std::size_t before = http.requests.size();
    // Even a check asked for by hand stops before the request is sent, which the unchanged request
    // count shows.
    EXPECT_EQ(run(true), "");
    EXPECT_EQ(http.requests.size(), before);
    // SetUp clears these only for this fixture; other tests in the same process would still see
    // them.
    unsetenv("QRVL_SNAPSHOT");
    unsetenv("QRVL_UPDATEURL");
}

}  // namespace
}  // namespace qrvl
