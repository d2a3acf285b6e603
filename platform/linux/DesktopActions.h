#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "ui/ViewActions.h"

namespace qrvl {

// The view's actions on a Linux desktop: the sound settings are GNOME's
// (gnome-control-center sound), else pavucontrol, else whatever handles
// "settings://"; the program is started detached (its own session, not
// awaited) and its old copies are found by their executable through /proc.
class DesktopActions final : public ViewActions {
public:
    // `program`: the executable to start; empty: the installed program,
    // looked for beside the running executable (and in the build tree's
    // app folder), then in the install prefix.
    // `copyName`: the executable name old copies are known by.
    explicit DesktopActions(std::string program = {}, std::string copyName = kExecutable);

    bool openSoundSettings(std::string& why) override;
    // GNOME's Apps panel (gnome-control-center applications), else Flatseal.
    bool openAppPermissions(std::string& why) override;
    bool launchApp(bool background, std::string& why) override;
    std::vector<Copy> runningCopies() override;
    int quitOldCopies() override;

    // The program that launchApp starts; empty when none is installed.
    std::string program() const;
    static std::string findProgram();
    // The executable name copies of the program are known by.
    static constexpr const char* kExecutable = "tessaway-quorvel";

private:
    std::vector<Copy> scan() const;

    std::string program_;
    std::string copyName_;
    // The list is asked for on every frame while the banner shows it.
    std::mutex mutex_;
    std::vector<Copy> copies_;
    std::chrono::steady_clock::time_point scannedAt_ {};
    bool scanned_ = false;
};

}  // namespace qrvl
