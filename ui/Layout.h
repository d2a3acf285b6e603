#pragma once

// The view's text and layout rules that do not need a drawing context:
// times, hold readouts, bar fills, loop regions, labels, scaling.

#include <cstdint>
#include <string>
#include <vector>

namespace qrvl::ui {

constexpr double kDesignWidth = 620;
constexpr double kDesignClosed = 456;
constexpr double kDesignOpen = 718;
// The three tiles and the source boxes over them: the first one's left edge,
// the distance from one to the next and their width.
constexpr double kTileX = 252;
constexpr double kTileStep = 356.0 / 3.0;
constexpr double kTileW = 326.0 / 3.0;

// Whole numbers, halves away from zero.
long roundHalfAway(double v);

// "m:ss" or "h:mm:ss" of the whole seconds of pos; "–:––" when pos < 0.
std::string timeText(double pos);
// The dial time's size: 17 pt for at most five characters, else 13 pt.
double dialTimeSize(const std::string& text);
// Characters (not bytes) of a UTF-8 text.
size_t charCount(const std::string& text);

// A figure to one decimal ("%.1f"), never "-0.0": a value that rounds to
// zero reads 0.0 whichever side of it it lies.
std::string tenths(double v);

// A meter's peak-hold readout: "–∞" at -60 dB and below, else "%.1f" of the
// hold capped at 0; clipping from -0.1 dB up.
// At or below this a hold reads "–∞".
constexpr double kHoldNone = -60.0;
std::string holdText(double holdDb);
bool holdClips(double holdDb);

// Loudness readout of a tile and the width of its bar fill (0: no fill).
std::string lufsText(double lufs, bool hidden);
double lufsFillWidth(double trackWidth, double lufs);

// The dial's level target 0..1 for a linear peak, and one frame of smoothing.
double dialLevelTarget(double linear);
double smoothLevel(double current, double target);

// The loop region of a strip: left edge and width, at least 4 units wide.
struct Span {
    double x = 0, w = 0;
};
Span loopRegion(double X, double W, double start, double end, double span);

// The label at the right end of side A's slider.
std::string aSliderRightLabel(double aDur, bool hasSeekA, double width, double span);

// The Sync Start tile's detail and the match detail with its prefix removed.
std::string syncDetail(int syncLead);
std::string stripMatched(const std::string& detail);

// The LISTEN bar's selection.
int listenSelected(int chan, bool mono);

// What a frame shows: the side, its colour and whether names are hidden.
struct Display {
    int side = 0;
    std::uint32_t colour = 0;
    bool hidden = false;
};
Display displayFor(bool fresh, bool standalone, int linkUp, int lit, bool blind);

// The capture banner's text and button title for a problem code 1..13
// (larger codes read as 13, smaller as 1).
const char* captureMessage(int code);
const char* captureButton(int code);

// Where an in-view menu of n entries goes for an anchor (content
// coordinates): 24 units an entry plus 10, 250 wide, kept left of x 360
// and inside the body, but never above y 38.
struct MenuBox {
    double x = 0, y = 0, w = 0, h = 0;
};
MenuBox menuFrame(double anchorX, double anchorY, bool up, int n, double bodyHeight);
// The entry a press at y falls on (may be outside 0..n-1: the margins).
int menuEntryAt(double menuY, double y);

// The Sync Start menu's entries inside the program and inside the plugin.
const std::vector<std::string>& syncMenuItems(bool inPlugin);

// The segment of a bar of n segments that a press at x falls on.
int segmentAt(double barX, double barW, int n, double x);

}  // namespace qrvl::ui
