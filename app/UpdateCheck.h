#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qrvl/BuildInfo.h"

namespace qrvl {

class AppShell;
class HttpClient;
class MainLoop;
class Preferences;

// Looks for a newer build: fetches a small JSON document over HTTPS and,
// when it offers a newer build with an https download address, asks the user.
// Automatic checks stay silent unless there is something to offer; a manual
// check always ends in one alert.
class UpdateCheck {
public:
    // The build this program is, as the About box and the plugin's W line
    // report it.
    static constexpr int kBuild = QRVL_BUILD_NUMBER;
    static constexpr const char* kVersion = QRVL_VERSION;

    // The update document as far as it matters; members of the wrong type
    // read as absent.
    struct Document {
        long long build = 0;
        std::string url;
        std::string notes;
        std::optional<std::string> version;
    };

    struct Options {
        std::string builtInUrl;  // replaced by QRVL_UPDATEURL when that is set
        double timeoutSeconds = 15;
    };

    UpdateCheck(HttpClient& http, Preferences& prefs, AppShell& shell, MainLoop& loop, Options options);
    ~UpdateCheck();

    // `checkUpdates:`; manual = the menu's "Check for Updates…".
    void check(bool manual);
    std::string address() const;
    int updAsked() const { return _updAsked; }

    // Parses a response body: nothing when it is not a JSON object.
    static std::optional<Document> parse(const std::string& body);
    // "build" above ours and an https address.
    static bool offersNewer(const Document& d);

private:
    void answered(bool manual, std::optional<Document> doc);

    HttpClient& http_;
    Preferences& prefs_;
    AppShell& shell_;
    MainLoop& loop_;
    Options options_;
    int _updAsked = 0;
    // Completions from the network thread check this before touching us.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qrvl
