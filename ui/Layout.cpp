#include "ui/Layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/Kit.h"

namespace qrvl::ui {

long roundHalfAway(double v) { return std::lround(v); }

std::string timeText(double pos) {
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
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

double dialTimeSize(const std::string& text) { return charCount(text) <= 5 ? 17 : 13; }

std::string holdText(double holdDb) {
    if (holdDb <= -60) return "\u2013\u221e";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", std::min(holdDb, 0.0));
    return buf;
}

bool holdClips(double holdDb) { return holdDb >= -0.1; }

std::string lufsText(double lufs, bool hidden) {
    if (hidden || lufs < -100) return "\u2013 LUFS";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f LUFS", lufs);
    return buf;
}

double lufsFillWidth(double trackWidth, double lufs) {
    if (!(lufs > -100)) return 0;
    return std::max(3.0, trackWidth * std::clamp((lufs + 36) / 36, 0.0, 1.0));
}

double dialLevelTarget(double linear) {
    if (!(linear > 0.0001)) return 0;
    return std::clamp((20 * std::log10(linear) + 54) / 54, 0.0, 1.0);
}

double smoothLevel(double current, double target) {
    return current + (target - current) * (target > current ? 0.6 : 0.18);
}

Span loopRegion(double X, double W, double start, double end, double span) {
    if (!(span > 0)) return {X, 4};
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
    if (detail.compare(0, prefix.size(), prefix) == 0) return detail.substr(prefix.size());
    return detail;
}

int listenSelected(int chan, bool mono) { return chan != 0 ? chan : (mono ? 1 : 0); }

Display displayFor(bool fresh, bool standalone, int linkUp, int lit, bool blind) {
    Display d;
    if (!fresh && !standalone && linkUp == -1) {
        d.side = 0;
        d.colour = kSideA;
    } else {
        d.side = std::clamp(lit, 0, 2);
        d.colour = blind && !standalone ? kSideA : sideColour(d.side);
    }
    d.hidden = blind && !standalone;
    return d;
}

}  // namespace qrvl::ui
