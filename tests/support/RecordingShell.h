#pragma once

#include <functional>
#include <string>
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
        pendingAlert = std::move(dismissed);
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
};

}  // namespace qrvl::test
