#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qrvl {

class RefClient;

// What the controller asks of the desktop application object and its one
// window. The Linux implementation is GTK 4; tests use a recording double.
class AppShell {
public:
    virtual ~AppShell() = default;

    // Creates the main window around the UI state record, centred, hidden.
    virtual void buildWindow(std::shared_ptr<RefClient> ui) = 0;
    // Brings the window to the front, makes it key and activates the program.
    virtual void showWindow() = 0;
    // Orders the window out; the window object survives.
    virtual void hideWindow() = 0;
    // Regular: listed by the desktop with its window; accessory: the helper
    // that stays out of sight (on Linux that means the window is hidden).
    virtual void setActivationPolicy(bool regular) = 0;
    // Normal termination: the controller's applicationWillTerminate runs,
    // then the event loop ends.
    virtual void terminate() = 0;
    // A modal alert with one default button; `dismissed` runs afterwards.
    virtual void alert(const std::string& message, std::function<void()> dismissed) = 0;
    // A modal alert with a message, an informative text and buttons in order
    // (the first is the default); `answered` gets the index of the button.
    virtual void ask(const std::string& message, const std::string& informative,
                     const std::vector<std::string>& buttons, std::function<void(int)> answered) = 0;
    // The main window is on screen (not hidden by quiet or helper mode).
    virtual bool windowVisible() const = 0;
    // Opens an address with the user's default handler (the web browser).
    virtual void openURL(const std::string& url) = 0;
    // Shows a file in the file manager, selected; else opens its folder.
    virtual void revealFile(const std::string& path) = 0;
};

}  // namespace qrvl
