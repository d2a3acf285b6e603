/*
 * Stands in for the platform's shell in controller tests: no real window, dialog or exit happens,
 * and each request is added to `calls` as a line of text for the test to compare. Alerts and
 * questions return at once; their callbacks wait in `pendingAlert` and `pendingAsk` until the test
 * plays the user through dismissAlert() or answer(). Reading windowVisible() leaves no entry in
 * the record.
 */
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/AppShell.h"

namespace qrvl::test {

// An application shell that records what the controller asked of it, in order.
class RecordingShell final : public AppShell {
public:
    void buildWindow(std::shared_ptr<RefClient>) override { calls.push_back("buildWindow"); }
    void showWindow() override {
        calls.push_back("show");
        visible = true;
    }
    void hideWindow() override {
        calls.push_back("hide");
        visible = false;
    }
    void setActivationPolicy(bool regular) override { calls.push_back(regular ? "regular" : "accessory"); }
    void terminate() override {
        calls.push_back("terminate");
        ++terminations;
        if (onTerminate) onTerminate();
    }
    void alert(const std::string& message, std::function<void()> dismissed) override {
        calls.push_back("alert: " + message);
        // One alert is held at a time: a second one before dismissAlert() replaces this callback,
        // and the first is never run.
        pendingAlert = std::move(dismissed);
    }
    void ask(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons,
             std::function<void(int)> answered) override {
        std::string text = "ask: " + message + " | " + informative + " |";
        for (const std::string& b : buttons) text += " [" + b + "]";
        calls.push_back(text);
        pendingAsk = std::move(answered);
    }
    bool windowVisible() const override { return visible; }
    void openURL(const std::string& url) override { calls.push_back("open: " + url); }
    void revealFile(const std::string& path) override { calls.push_back("reveal: " + path); }
    void answer(int button) {
        // Taken out and cleared before the call, so a callback that asks again stores a new
        // pending question that is not wiped afterwards. A second answer() finds nothing and does
        // nothing.
        auto f = std::move(pendingAsk);
        pendingAsk = nullptr;
        if (f) f(button);
    }
    void dismissAlert() {
        auto f = std::move(pendingAlert);
        pendingAlert = nullptr;
        if (f) f();
    }

    std::vector<std::string> calls;
    bool visible = false;
    int terminations = 0;
    std::function<void()> onTerminate;
    std::function<void()> pendingAlert;
    std::function<void(int)> pendingAsk;
};

}  // namespace qrvl::test
