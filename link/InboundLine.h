#pragma once

#include <cstddef>

namespace qrvl {

// One line from a plugin, scanned with the C library's rules: a space in a
// format matches any amount of white space (also none), and text after the
// last converted value is ignored. Plugins in the field rely on exactly this
// leniency ("T1" is a press on side 1), so the scan is sscanf itself.
struct InboundLine {
    enum Kind { Command, Toggle, Seek, Loop, Status, Unreadable };
    Kind kind = Unreadable;

    const char* rest = nullptr;  // Command: the text after "X "
    int side = 0;                // Toggle, Seek: the side; Loop: the index 1..3
    int on = 0;                  // Loop
    double a = 0, b = 0;         // Seek: a = seconds; Loop: a = from, b = to

    // Status: n of the eight leading fields were converted (3 to 8); the
    // defaults stand for the fields that were not.
    int n = 0;
    double pos = 0;
    int play = 0, seq = 0, btn = -1;
    double mixDb = -200, low = -200, mid = -200, high = -200;
    // Fields 9 to 12, read by a second scan that skips the first eight, so
    // they only count when all eight are present: n2 of them were converted.
    int n2 = 0;
    float peak = 0;
    double lufs = -200;
    float meter1 = -200, meter2 = -200;
};

// `line` is zero-terminated, without its newline.
InboundLine RefScanLine(const char* line);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool RefIsUtf8(const char* bytes, std::size_t len);

}  // namespace qrvl
