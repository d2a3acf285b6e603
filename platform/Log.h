#pragma once

#include <cstddef>
#include <string>

namespace qrvl {

// The application log, "Library/Logs/Quorvel.log" under the home directory.
// Every line is appended with one write on a freshly opened descriptor and
// the file is never truncated, so lines from the signal handler, the main
// thread and the queues never interleave inside a line. A log that cannot be
// opened loses the line and nothing else.

// Works out the log path from $HOME (or the password database) and creates
// the folders. Must run before the signal handlers are installed; the other
// writers call it themselves the first time if nobody did.
void QRVLLogInit();
const std::string& QRVLLogPath();

// "%s app: %s\n": lifecycle lines (started, quit, signals, helper exit).
void QRVLQuitLog(const char* message);
// "%s %s\n": event lines of the switching, capture and link code.
void RefMuteLog(const std::string& text);

// The text as it is written into the log: control characters and bytes that
// are not UTF-8 escaped ("\r", "\x1b", "\u009b"), so that text a peer or a
// file supplied can neither start a line of its own nor reach the terminal
// that shows the log as a command. Well-formed UTF-8 text passes unchanged.
std::string QRVLLogEscape(const char* text, std::size_t len);

// Async-signal-safe form of QRVLQuitLog: no allocation, no locks, no stdio.
void QRVLQuitLogFromSignal(const char* message);

// "2026-01-31 14:05:09 +0000" for the given UNIX time, into `out` (at least
// 26 bytes); returns the length. Allocation-free so the signal path can use it.
int QRVLFormatTime(long long unixSeconds, char* out);

}  // namespace qrvl
