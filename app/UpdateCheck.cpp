/*
 * Fetches the update document, decides whether it offers a newer build and shows the alert that
 * follows. check() starts the request; its callback parses the body and posts the result to the
 * main loop, where answered() applies the rules and asks. The posted task and the alert's buttons
 * can outlive the object, so each carries a weak reference to the alive flag. _updAsked and the
 * SkipBuild preference keep automatic checks from repeating an offer.
 */
#include "app/UpdateCheck.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/AppShell.h"
#include "platform/Http.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/Preferences.h"

namespace qrvl {

namespace {

bool startsWithHttps(const std::string& s) { return s.rfind("https://", 0) == 0; }

// "build" is anything that reads as an integer: a number, or a string that
// starts with one.
long long readBuild(const nlohmann::json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_unsigned()) {
        auto u = v.get<unsigned long long>();
        return u > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(u);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The negated test also catches NaN, which fails both comparisons. Casting a double
        // outside the long long range is undefined, so such values read as 0, the same as a
        // missing build.
        if (!(d > -9.2e18 && d < 9.2e18)) return 0;
        return static_cast<long long>(d);
    }
    // Text after the digits is ignored, so "120b3" reads as 120; without leading digits the result
    // is 0, and an overflowing number is clamped.
    if (v.is_string()) return std::strtoll(v.get_ref<const std::string&>().c_str(), nullptr, 10);
    return 0;
}

std::string stringMember(const nlohmann::json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

UpdateCheck::UpdateCheck(HttpClient& http, Preferences& prefs, AppShell& shell, MainLoop& loop, Options options)
    : http_(http), prefs_(prefs), shell_(shell), loop_(loop), options_(std::move(options)) {}

UpdateCheck::~UpdateCheck() { *alive_ = false; }

std::string UpdateCheck::address() const {
    if (const char* env = std::getenv("QRVL_UPDATEURL")) return env;
    return options_.builtInUrl;
}

std::optional<UpdateCheck::Document> UpdateCheck::parse(const std::string& body) {
    // Malformed text gives a discarded value instead of an exception, and the object test below
    // turns that away along with arrays and bare numbers.
    nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    Document d;
    if (auto it = doc.find("build"); it != doc.end()) d.build = readBuild(*it);
    d.url = stringMember(doc, "url");
    d.notes = stringMember(doc, "notes");
    if (auto it = doc.find("version"); it != doc.end() && it->is_string()) d.version = it->get<std::string>();
    return d;
}

bool UpdateCheck::offersNewer(const Document& d) { return d.build > kBuild && startsWithHttps(d.url); }

void UpdateCheck::check(bool manual) {
    if (std::getenv("QRVL_SNAPSHOT")) return;  // screenshots never go online
    HttpClient::Request req;
    req.url = address();
    req.timeoutSeconds = options_.timeoutSeconds;
    std::weak_ptr<bool> alive = alive_;
    http_.get(req, [this, manual, alive](HttpClient::Response r) {
        std::optional<Document> doc;
        // A failed transfer, a status other than 200 and a body that isn't a JSON object all leave
        // doc empty, which answered() takes as a failed check.
        if (r.ok && r.status == 200) doc = parse(r.body);
        if (!r.ok) RefMuteLog("update check: " + r.error);
        else if (r.status != 200) RefMuteLog("update check: HTTP " + std::to_string(r.status));
        loop_.post([this, manual, alive, doc = std::move(doc)] {
            if (auto a = alive.lock(); a && *a) answered(manual, doc);
        });
    });
}

void UpdateCheck::answered(bool manual, std::optional<Document> doc) {
    if (doc && offersNewer(*doc)) {
        // The build is remembered and stored as an int, so larger ones are clamped: 3000000000
        // becomes 2147483647.
        int build = doc->build > INT32_MAX ? INT32_MAX : static_cast<int>(doc->build);
        // Returning before _updAsked is set means a hidden window only postpones the offer: a
        // later automatic check can still make it. A manual check ignores all three conditions.
        if (!manual && (_updAsked == build || prefs_.getInt("SkipBuild") == build || !shell_.windowVisible())) return;
        _updAsked = build;
        std::string offer;
        if (doc->version) offer = "Version " + *doc->version + " (" + std::to_string(build) + ") is ready. ";
        std::string info = offer + "You have " + kVersion + " (" + std::to_string(kBuild) + ")." +
                           (doc->notes.empty() ? std::string() : "\n\n" + doc->notes);
        std::vector<std::string> buttons = {"Download", "Later"};
        // Added last, so index 2 can only come from an automatic check.
        if (!manual) buttons.push_back("Skip This Version");
        std::string url = doc->url;
        std::weak_ptr<bool> alive = alive_;
        shell_.ask("A new version of Tessaway Quorvel is available.", info, buttons,
                   [this, alive, url, build](int button) {
                       if (auto a = alive.lock(); !a || !*a) return;
                       if (button == 0) shell_.openURL(url);
                       if (button == 2) prefs_.setInt("SkipBuild", build);
                   });
        return;
    }
    if (!manual) return;
    if (doc) {
        shell_.ask("Tessaway Quorvel is up to date.",
                   std::string("You have the newest version, ") + kVersion + " (" + std::to_string(kBuild) + ").",
                   {"OK"}, nullptr);
    } else {
        shell_.ask("Couldn't check for updates.", "Check your internet connection and try again.", {"OK"}, nullptr);
    }
}

}  // namespace qrvl
