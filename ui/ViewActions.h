#pragma once

// What the view asks of the desktop it runs on: the actions of the capture
// banner's buttons and of the stand-alone mode, which leave the view (open
// the sound settings, start the program, quit an old copy of it). The host
// of the view installs one; the view never starts a process itself.

#include <string>
#include <vector>

namespace qrvl {

class ViewActions {
public:
    virtual ~ViewActions() = default;

    // Opens the desktop's sound settings. False when nothing could be
    // opened; `why` then tells the user which program to install.
    virtual bool openSoundSettings(std::string& why) = 0;

    // Opens where the desktop lets the user grant a sandboxed application's
    // permissions. False when nothing could be opened, with what to install
    // in `why`.
    virtual bool openAppPermissions(std::string& why) {
        why = "Nothing here can show app permissions: install gnome-control-center or Flatseal.";
        return false;
    }

    // Starts the installed program, detached and not awaited; in the
    // background (hidden, as the plugin's helper) with "--background".
    // False when it could not be started, with the reason in `why`.
    virtual bool launchApp(bool background, std::string& why) = 0;

    // One running copy of the program: its process, executable and build
    // ("?" when unknown).
    struct Copy {
        int pid = 0;
        std::string version;
        std::string path;
    };
    // The running copies of the program, this process excluded.
    virtual std::vector<Copy> runningCopies() = 0;
    // Force-quits every running copy (this process excluded); returns how
    // many were told to end.
    virtual int quitOldCopies() = 0;
};

}  // namespace qrvl
