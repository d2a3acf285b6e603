#pragma once

#include <optional>
#include <string>

namespace qrvl {

// The per-user settings. Reads never fail: a missing or mistyped value reads
// as its default (no string, 0). Writes are kept in memory and written out
// soon after, atomically; flush() writes at once.
class Preferences {
public:
    virtual ~Preferences() = default;
    virtual std::optional<std::string> getString(const std::string& key) = 0;
    // A missing or non-numeric value reads as 0.
    virtual long long getInt(const std::string& key) = 0;
    virtual std::optional<double> getDouble(const std::string& key) = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void setInt(const std::string& key, long long value) = 0;
    virtual void setDouble(const std::string& key, double value) = 0;
    virtual void remove(const std::string& key) = 0;
    // Writes pending changes now; false when the file could not be written.
    virtual bool flush() = 0;
};

}  // namespace qrvl
