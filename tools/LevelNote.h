#pragma once

#include <array>
#include <ctime>
#include <string>

namespace qrvl {

// A level note: a small text file recording how loud the mix and the two
// references were when they last played.
struct LevelNote {
    std::array<double, 3> held {-200.0, -200.0, -200.0};  // LUFS of A, B, C; below -100: not measured
    std::array<std::string, 3> names;                     // display names of A, B, C
    bool matchOn = false;
    double gainB = 0, gainC = 0;  // dB, shown while level matching is on

    // "2026-01-31 14.05" in local time: the note's heading and file name.
    static std::string stamp(std::time_t t);
    // The note's text.
    std::string text(const std::string& stamp) const;
    // "Documents/Quorvel Notes" in the user's home folder.
    static std::string folder();
    // Writes "Quorvel <stamp>.txt" into `folder` (created with its parents)
    // through a temporary file and a rename; the path written, or "" on failure.
    static std::string write(const std::string& folder, const std::string& stamp, const std::string& text);
};

}  // namespace qrvl
