#pragma once

#include <string>
#include <vector>

#include "platform/FileDialog.h"

typedef struct _GtkFileChooserNative GtkFileChooserNative;

namespace qrvl {

// FileDialog on GTK 4's native file chooser: the desktop portal's chooser
// where there is one, GTK's own dialog otherwise. Modal over the program's
// active window; main thread only.
class GtkFileDialog final : public FileDialog {
public:
    GtkFileDialog() = default;
    ~GtkFileDialog() override;
    GtkFileDialog(const GtkFileDialog&) = delete;
    GtkFileDialog& operator=(const GtkFileDialog&) = delete;

    void chooseFile(const std::string& message, const std::vector<std::string>& extensions, Done done) override;
    void refused(const std::string& path) override;

    // A chooser is on screen, waiting for the user.
    bool showing() const { return chooser_ != nullptr; }

private:
    struct Pending;
    static void onResponse(GtkFileChooserNative* chooser, int response, void* data);
    void finish(const std::string& path);

    GtkFileChooserNative* chooser_ = nullptr;
    Pending* pending_ = nullptr;
};

}  // namespace qrvl
