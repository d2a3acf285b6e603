/*
 * Settings are held as text in one map: setters turn numbers into strings, and the number getters
 * parse what getString() finds, so a value written as one type can be read as another.
 */
#pragma once

#include <cstdlib>
#include <map>
#include <string>

#include "platform/Preferences.h"

namespace qrvl::test {

// Settings kept in memory, with the same reading rules as the real store.
class MemoryPreferences final : public Preferences {
public:
    std::optional<std::string> getString(const std::string& key) override {
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    long long getInt(const std::string& key) override {
        auto v = getString(key);
        if (!v) return 0;
        char* end = nullptr;
        // strtoll stops at the first character it can't use: "12px" gives 12, and "abc" leaves end
        // at the start, which counts as 0.
        long long n = std::strtoll(v->c_str(), &end, 10);
        return end == v->c_str() ? 0 : n;
    }
    std::optional<double> getDouble(const std::string& key) override {
        auto v = getString(key);
        if (!v) return std::nullopt;
        char* end = nullptr;
        double d = std::strtod(v->c_str(), &end);
        if (end == v->c_str()) return std::nullopt;
        return d;
    }
    void setString(const std::string& key, const std::string& value) override { values[key] = value; }
    void setInt(const std::string& key, long long value) override { values[key] = std::to_string(value); }
    // std::to_string writes six decimals, so 0.0000004 is stored as "0.000000" and reads back as
    // 0.
    void setDouble(const std::string& key, double value) override { values[key] = std::to_string(value); }
    void remove(const std::string& key) override { values.erase(key); }
    bool flush() override {
        ++flushes;
        return true;
    }

    std::map<std::string, std::string> values;
    int flushes = 0;
};

}  // namespace qrvl::test
