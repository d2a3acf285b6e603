#pragma once

// A plugin instance for the UI's tests: the record the test fills as the
// plugin's link would, desktop actions that only count, and a count of the
// UI's "requests pending" calls. The UI reaches it exactly as it reaches the
// real instance, through the host's instance-access feature.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "link/RefClient.h"
#include "plugin/PluginInstance.h"
#include "ui/ViewActions.h"

namespace qrvl::test {

class CountingActions final : public ViewActions {
public:
    bool openSoundSettings(std::string& why) override {
        ++settingsOpened;
        why = "the test desktop has no sound settings";
        return false;
    }
    bool launchApp(bool, std::string& why) override {
        ++launches;
        why = "the test starts no program";
        return false;
    }
    std::vector<Copy> runningCopies() override { return {}; }
    int quitOldCopies() override { return 0; }

    std::atomic<int> settingsOpened {0};
    std::atomic<int> launches {0};
};

class TestInstance : public PluginInstance {
public:
    std::shared_ptr<RefClient> record() override { return rc; }
    std::shared_ptr<ViewActions> actions() override { return acts; }
    void requestsPending() override { ++pending; }

    std::shared_ptr<RefClient> rc = std::make_shared<RefClient>();
    std::shared_ptr<CountingActions> acts = std::make_shared<CountingActions>();
    std::atomic<int> pending {0};
};

}  // namespace qrvl::test
