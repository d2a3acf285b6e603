/*
 * Ties a uniquely named folder under /tmp to an object's lifetime, and reads back the log a
 * program leaves in it, as an empty string when there is none.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qrvl::test {

// A fresh home folder for one test, removed afterwards.
struct TempHome {
    std::filesystem::path dir;
    TempHome() {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/qrvl-home.XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path logPath() const { return dir / "Library/Logs/Quorvel.log"; }
    std::string log() const {
        std::ifstream in(logPath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace qrvl::test
