/*
 * Turns playback, meter and menu state into the strings, widths, positions and colours a view
 * draws, and turns presses back into menu entries and bar segments. The functions keep nothing
 * between calls; smoothLevel() relies on the caller to hand back its last result. Level readouts
 * go through tenths(), so rounding and minus zero are settled in one place. menuFrame() and
 * menuEntryAt() share one geometry, 24 units an entry and 5 of margin at each end, and must change
 * together.
 */
#include "ui/Layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "link/RefClient.h"
#include "ui/Kit.h"

namespace qrvl::ui {

long roundHalfAway(double v) { return std::lround(v); }

std::string timeText(double pos) {
    // Tested before truncation, which would turn -0.5 into 0:00.
    if (pos < 0) return "\u2013:\u2013\u2013";
    long s = static_cast<long>(pos);
    char buf[48];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

size_t charCount(const std::string& text) {
    size_t n = 0;
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so the "–:––" placeholder counts 4
    // characters, not its 10 bytes.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

double dialTimeSize(const std::string& text) { return charCount(text) <= 5 ? 17 : 13; }

std::string tenths(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    // Compared after formatting, so the rounding is printf's own: -0.04 prints as "-0.0" and is
    // caught here.
    if (std::strcmp(buf, "-0.0") == 0) return "0.0";
    return buf;
}

std::string holdText(double holdDb) {
    if (holdDb <= kHoldNone) return "\u2013\u221e";
    // Only the text is capped: a hold of +1.2 reads 0.0.
    return tenths(std::min(holdDb, 0.0));
}

// Takes the unrounded hold: -0.12 reads "-0.1" but does not clip.
bool holdClips(double holdDb) { return holdDb >= -0.1; }

std::string lufsText(double lufs, bool hidden) {
    if (hidden || lufs < -100) return "\u2013 LUFS";
    return tenths(lufs) + " LUFS";
}

double lufsFillWidth(double trackWidth, double lufs) {
    // Negated so that NaN gives no fill either.
    if (!(lufs > -100)) return 0;
    // The bar spans -36 to 0 LUFS: -18 on a 200-unit track fills 100. Anything between -100 and
    // -36 still shows 3 units.
    return std::max(3.0, trackWidth * std::clamp((lufs + 36) / 36, 0.0, 1.0));
}

double dialLevelTarget(double linear) {
    // Keeps zero, negatives and NaN out of the logarithm; 0.0001 is -80 dB.
    if (!(linear > 0.0001)) return 0;
    // The scale spans -54 to 0 dB: a peak of 0.5, about -6 dB, gives 0.89.
    return std::clamp((20 * std::log10(linear) + 54) / 54, 0.0, 1.0);
}

double smoothLevel(double current, double target) {
    // Fast up, slow down: from 0 towards 1 the calls give 0.6, 0.84; from 1 towards 0, 0.82, 0.67.
    // The step is per call, so the speed follows the frame rate.
    return current + (target - current) * (target > current ? 0.6 : 0.18);
}

Span loopRegion(double X, double W, double start, double end, double span) {
    if (!(span > 0)) return {X, 4};
    // With X 10, W 200 and a span of 120, a loop from 30 to 60 runs from 60 to 110.
    double a = X + W * std::clamp(start / span, 0.0, 1.0);
    double b = X + W * std::clamp(end / span, 0.0, 1.0);
    return {a, std::max(4.0, b - a)};
}

std::string aSliderRightLabel(double aDur, bool hasSeekA, double width, double span) {
    if (aDur > 0) return timeText(span);
    if (hasSeekA) return {};
    return width < 200 ? "set in DAW" : "move it in your DAW";
}

std::string syncDetail(int syncLead) {
    if (syncLead < 0) return "Choose who leads";
    static const char* const letters[3] = {"A", "B", "C"};
    return std::string(letters[std::min(syncLead, 2)]) + " leads";
}

std::string stripMatched(const std::string& detail) {
    static const std::string prefix = "Matched \u00b7 ";
    // A detail shorter than the prefix compares unequal and is returned whole.
    if (detail.compare(0, prefix.size(), prefix) == 0) return detail.substr(prefix.size());
    return detail;
}

// A nonzero chan wins; mono counts only while chan is 0.
int listenSelected(int chan, bool mono) { return chan != 0 ? chan : (mono ? 1 : 0); }

Display displayFor(bool fresh, bool standalone, int linkUp, int lit, bool blind) {
    Display d;
    if (!fresh && !standalone && linkUp == -1) {
        d.side = 0;
        d.colour = kSideA;
    } else {
        d.side = std::clamp(lit, 0, 2);
        // Blind listening in the plugin shows A's colour for every side, so the colour gives
        // nothing away. d.side still holds the real side, so drawing code must heed d.hidden.
        d.colour = blind && !standalone ? kSideA : sideColour(d.side);
    }
    d.hidden = blind && !standalone;
    return d;
}

namespace {

// The messages say where the user acts on this desktop: the sound settings
// take the place of the other platform's settings pages, which have no
// counterpart here.
const char* const kCaptureText[13] = {
    "The sound server gives Quorvel only silence from the app: check in the sound settings that the app plays "
    "and is not muted, quit and reopen the app, restart your DAW.",
    "The sound server refused to let Quorvel hear the app (tap error). Check that PipeWire and WirePlumber are "
    "running, then quit and reopen Tessaway Quorvel.",
    "Quorvel couldn't open your computer's sound output. Set the sound settings \u203a Output to the interface "
    "your DAW plays through.",
    "Quorvel's sound output didn't start. Set the sound settings \u203a Output to the interface your DAW plays "
    "through, then reopen Quorvel.",
    "No sound is reaching Quorvel from the app. Quit and reopen the app and Tessaway Quorvel.",
    "The reference app doesn't let Quorvel control it (access denied). Allow it to be controlled in its "
    "permissions (a Flatpak or Snap app's settings), then switch again.",
    "Quorvel can't find the app's sound. Start playing in the app once, then switch again.",
    "The reference app isn't open. Open it and play the song.",
    "The Tessaway Quorvel app isn't connected. Open it from your applications (it stays hidden while the plugin "
    "is open), then switch to B again.",
    "The app is connected and says it hears the reference, but no level reaches the plugin. Send "
    "~/Library/Logs/Quorvel.log to Orvane Audio.",
    "The app's capture keeps restarting (the reference app's sound processes or your computer's output keep "
    "changing). Set the sound settings \u203a Output to one fixed device.",
    "An older Tessaway Quorvel app is running. Quit it (or restart the computer), delete old Quorvel apps, and "
    "reinstall.",
    "The plugin can't reach the Tessaway Quorvel app (a firewall such as OpenSnitch may block it, or the DAW "
    "runs plugins in a sandbox). Allow it, or open the app on its own.",
};

int captureIndex(int code) { return std::clamp(code, 1, 13) - 1; }

}  // namespace

const char* captureMessage(int code) {
    // The two named codes have texts outside the table, so they are matched before captureIndex()
    // clamps the code into it.
    if (code == RefClient::kNoSoundServer)
        return "Quorvel has lost the sound server (PipeWire): nothing can be heard or captured. It picks the "
               "references up again by itself as soon as PipeWire and WirePlumber run again.";
    if (code == RefClient::kUnmatchedSound)
        return "Quorvel hears the app's sound but can't tell which process makes it (a sandboxed app that hides "
               "its process, such as an old Flatpak or Snap through PulseAudio). Update the app or PipeWire.";
    return kCaptureText[captureIndex(code)];
}

const char* captureButton(int code) {
    switch (std::clamp(code, 1, 13)) {
    case 6: return "Open App Permissions";
    case 9: return "Open Quorvel app";
    case 12: return "Quit old app & restart";
    default: return "Open Sound Settings";  // every other settings page is the sound settings here
    }
}

MenuBox menuFrame(double anchorX, double anchorY, bool up, int n, double bodyHeight) {
    MenuBox m;
    m.h = 24.0 * n + 10;
    m.w = 250;
    m.y = up ? anchorY - m.h : anchorY;
    // 360 + 250 leaves 10 units of the 620 design width.
    m.x = std::min(anchorX, 360.0);
    // The lower limit is applied first, so the top one wins in a body too short for both.
    m.y = std::max(38.0, std::min(m.y, bodyHeight - m.h - 8));
    return m;
}

// For a menu at 100, y 130 gives entry 1. With four entries, y 210 gives 4, so callers must check
// the range.
int menuEntryAt(double menuY, double y) {
    // Truncated toward zero: the 5-unit margin above the first entry still
    // picks it.
    return static_cast<int>((y - menuY - 5) / 24);
}

const std::vector<std::string>& syncMenuItems(bool inPlugin) {
    // Off comes first, so an entry's index less one is the lead number syncDetail() takes.
    static const std::vector<std::string> app = {"Off", "A leads  \u00b7  B and C follow",
                                                 "B leads  \u00b7  A and C follow", "C leads  \u00b7  A and B follow"};
    static const std::vector<std::string> plugin = {"Off", "A (your DAW) leads  \u00b7  B and C follow",
                                                    "B leads  \u00b7  C follows", "C leads  \u00b7  B follows"};
    return inPlugin ? plugin : app;
}

int segmentAt(double barX, double barW, int n, double x) {
    if (n <= 0 || !(barW > 0)) return 0;
    // A bar at 10, 300 wide with 3 segments: x 150 gives 1, and the right edge, 310, computes 3
    // and is clamped to 2.
    return std::clamp(static_cast<int>((x - barX) / (barW / n)), 0, n - 1);
}

}  // namespace qrvl::ui
