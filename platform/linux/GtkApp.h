#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/AppShell.h"
#include "platform/HostedView.h"
#include "platform/linux/GLibMainLoop.h"

namespace qrvl {

// The desktop application: a GtkApplication ("audio.qrvl.premium.app") with
// the one main window. A second launch of the program reaches the running
// instance over the session bus and becomes a reopen there; without a session
// bus the program still runs, only without that.
class GtkApp final : public AppShell {
public:
    struct Hooks {
        std::function<void()> launched;   // first start-up of this instance
        std::function<void()> reopened;   // the program was launched again
        std::function<void()> terminating;  // normal termination, once
        // The menu bar's actions.
        std::function<void()> checkUpdates;
        std::function<void(int)> menuPick;
        // A remote command (an action of kRemoteActions) from another launch,
        // or the menu's Mono Check, which is the same action.
        std::function<void(const std::string& action)> remote;
        // A command text for the controller, as the window's view sends them.
        std::function<void(const std::string&)> command;
    };

    // `makeView` makes the view the window shows; without one the window
    // shows only its background.
    explicit GtkApp(ViewFactory makeView = nullptr);
    ~GtkApp() override;

    // Runs the event loop until terminate(); returns the exit status.
    // `background` is passed on to a running instance, if there is one.
    int run(const char* argv0, bool background, Hooks hooks);
    MainLoop& loop() { return loop_; }

    void buildWindow(std::shared_ptr<RefClient> ui) override;
    void showWindow() override;
    void hideWindow() override;
    void setActivationPolicy(bool regular) override;
    void terminate() override;
    void alert(const std::string& message, std::function<void()> dismissed) override;
    void ask(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons,
             std::function<void(int)> answered) override;
    bool windowVisible() const override;
    void openURL(const std::string& url) override;
    void revealFile(const std::string& path) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    GLibMainLoop loop_;
};

}  // namespace qrvl
