#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qrvl {

// The desktop's file-open chooser. The Linux implementation is GTK's native
// chooser; tests answer with a path of their choice.
class FileDialog {
public:
    // Runs on the main thread once the user has answered: the chosen path, or
    // an empty string when the chooser was cancelled.
    using Done = std::function<void(const std::string& path)>;

    virtual ~FileDialog() = default;

    // Shows a chooser over the main window for one existing file whose name
    // ends in "." and one of `extensions` (any letter case), with `message`
    // as its prompt, and returns at once. A chooser still open when another
    // is asked for is cancelled first.
    virtual void chooseFile(const std::string& message, const std::vector<std::string>& extensions, Done done) = 0;

    // The chosen file turned out unusable (not audio, unreadable): the
    // desktop's list of recent files, which the chooser added it to, does
    // not keep it.
    virtual void refused(const std::string& path) { (void)path; }
};

}  // namespace qrvl
