#pragma once

#include <memory>
#include <string>

#include "platform/Preferences.h"

namespace qrvl {

// Settings in a key file, $XDG_CONFIG_HOME/audio.qrvl.premium.app/settings.ini
// (default ~/.config/...), one group "settings". Written with a temporary
// file and a rename, so a crash never leaves half a file. A file that cannot
// be read as a key file is moved aside (settings.ini.unreadable) and logged
// before anything is written, so the user's old settings are never lost.
class KeyFilePreferences final : public Preferences {
public:
    // The standard location.
    KeyFilePreferences();
    explicit KeyFilePreferences(std::string path);
    ~KeyFilePreferences() override;

    static std::string defaultPath();
    const std::string& path() const { return path_; }

    std::optional<std::string> getString(const std::string& key) override;
    long long getInt(const std::string& key) override;
    std::optional<double> getDouble(const std::string& key) override;
    void setString(const std::string& key, const std::string& value) override;
    void setInt(const std::string& key, long long value) override;
    void setDouble(const std::string& key, double value) override;
    void remove(const std::string& key) override;
    bool flush() override;

    struct Impl;

private:
    void changed();
    std::unique_ptr<Impl> impl_;
    std::string path_;
};

}  // namespace qrvl
