#pragma once

#include <array>
#include <string>
#include <vector>

#include "link/RefClient.h"

namespace qrvl {

// The lines that answer a plugin's status line, and the source-menu line.
// Numbers use printf in the "C" locale; every line is cut to its byte limit
// before RefServer::send adds the newline, also inside a multi-byte
// character (the plugin drops a broken tail, it never sees a longer line).
// Text fields never carry a newline, carriage return or tab: those would end
// the line or shift the fields for the plugin, so they become spaces.

// Byte limits (without the newline).
inline constexpr std::size_t kMaxS = 599, kMaxZ = 599, kMaxD = 900, kMaxK = 500, kMaxN = 599, kMaxO = 1900;
// The analysis line is built in a buffer of this size.
inline constexpr std::size_t kYBuffer = 600;

// The comparison state.
struct SValues {
    int lit = 0;
    double refPos = -1, refLen = 0;
    int refPlaying = 0, mono = 0, blind = 0;
    double refDb = -200;
    std::array<double, 3> refBand {-200, -200, -200};
    std::array<double, 2> slotPos {-1, -1}, slotLen {0, 0};
    std::array<int, 2> loopOn {0, 0};
    std::array<double, 2> loopA {0, 0}, loopB {0, 0};
    std::string display;
};

std::string RefLineS(const SValues& v);
// Which side really plays: the side on air (0 A, 1 B, 2 C; -1 while that must
// stay hidden from the view) and whether the DAW must be heard (side A on
// air). Sent right after S, since during a blind test S only carries the
// shown tile. Peers that do not know the line ignore it.
std::string RefLineP(int airSide, int dawOn);
std::string RefLineV(double refLevel);
std::string RefLineU(const std::array<double, 3>& lufs);
std::string RefLineZ(int syncLead, int matchOn, int autoOn, int capBlocked, const std::string& matchText,
                     const std::string& flash);
std::string RefLineG(double gain);
std::string RefLineW(int build);
std::string RefLineD(const std::string& diag);
std::string RefLineM(int chan, int band);
std::string RefLineY(int side, int isRef, const RefClient::AnaValues& a);
// The same line written into `buf` as snprintf would write it (cut to
// size - 1 bytes and zero-terminated): "Y %d %d %.1f %.1f %.1f %.1f %.1f",
// then " %.0f" for each band raised to -200, while the text is shorter than
// size - 8. Its length.
std::size_t RefFormatY(char* buf, std::size_t size, int side, int isRef, const RefClient::AnaValues& a);
std::string RefLineK(const std::string& a, const std::string& b, const std::string& c);
std::string RefLineN(const std::string& a, const std::string& b, const std::string& c);
// An ABX session, sent after the Y lines only while one runs: the first and
// second side, the number of trials, answered and right so far.
std::string RefLineA(int first, int second, int trials, int answered, int right);
std::string RefLineO(int side, int selected, const std::vector<std::string>& texts);

// A text field as it may stand on the link (see above).
std::string RefLineText(const std::string& s);

}  // namespace qrvl
