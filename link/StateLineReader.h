#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/RefClient.h"

namespace qrvl {

// The plugin's end of the state lines: reads each line the program sends in
// answer to a status line (S, P, V, U, Z, G, W, D, M, Y, A, K, N) and the
// source-menu line (O) into a record of the plugin's own, the inverse of
// StateLines.h. A line is checked whole before anything is stored, so a
// malformed line leaves the record exactly as it was. Lines cut at their
// byte limit keep what they carry: a missing tail text reads as empty and a
// multi-byte character broken by the cut is dropped.
class StateLineReader {
public:
    // Reads one line (without its newline). `steadyNow` stamps the record's
    // publishedAt, which is how a plugin view tells that the program is
    // there. Returns the line's kind, or 0 when it was not a state line
    // (nothing stored).
    char read(std::string_view line, RefClient& record, double steadyNow);

    // The side-A gain factor of the last G line (linear; 1 until one came):
    // the plugin applies it to the DAW's signal, the record has no place
    // for it.
    double aGain() const { return aGain_; }
    // Whether the DAW must be heard, from the last P line: 1 yes, 0 no, -1
    // while no P line came (a program that does not send it: the lit side
    // of S then tells, which is only right outside a blind test).
    int dawOn() const { return dawOn_; }

    // Counts, for the view's diagnostics and for tests.
    std::int64_t accepted() const { return accepted_; }
    std::int64_t rejected() const { return rejected_; }

private:
    double aGain_ = 1.0;
    int dawOn_ = -1;
    // An A line came since the last S line: a session still runs. Each
    // answer starts with S and carries A while one runs, so an answer
    // without one ends it (seen at the next S, so it never flickers).
    bool abxSeen_ = false;
    std::int64_t accepted_ = 0;
    std::int64_t rejected_ = 0;
};

// A text's bytes without a UTF-8 sequence that was cut off at its end.
std::string_view RefDropBrokenTail(std::string_view text);

}  // namespace qrvl
