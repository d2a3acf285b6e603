/*
 * Fills a RefClient record with fixed situations and draws the view on it into cairo images. The
 * functions in the unnamed namespace write the fields of one situation, states() pairs them with a
 * scale, an analyzer setting, a frame count and an optional user action, and Rig::render() runs
 * such an entry. Time comes from the rig's own clock, which moves on with each frame drawn, so a
 * run can be repeated. The fill functions set only the fields they name, so a record used for a
 * second state keeps whatever the first one left in the others.
 */
#include "ViewStates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qrvl::testui {

namespace {

void base(RefClient& c) {
    // What the window builder leaves: inside the application, no plugin yet.
    c.linkUp = 0;
}

void start(RefClient& c) { base(c); }

// Slots count B, C, A as 0, 1, 2, whereas lit counts A, B, C. States with a reference on air
// repeat its slot: lit = 1 goes with refLen 243 from slot 0, lit = 2 with 330 from slot 1.
void sources(RefClient& c) {
    c.setSlotName(0, "Spotify");
    c.setSlotName(1, "Music");
    c.setSlotName(2, "Your DAW");
    c.setSlotTitle(0, "Midnight City");
    c.setSlotTitle(1, "Teardrop");
    c.slotLen[0] = 243;
    c.slotPos[0] = 48;
    c.slotLen[1] = 330;
    c.slotPos[1] = 71;
    c.lufs[1] = -9.4;
    c.lufs[2] = -11.8;
}

void daw(RefClient& c) {
    base(c);
    sources(c);
    c.lit = 0;
    c.linkUp = 1;
    // Without a length side A gets no loop strip, and its slider reads "set in DAW".
    c.aDur = 0;
    c.aPosKnown = true;
    c.aPos = 83.0;
    c.aPlaying = true;
    c.dawMeter[0] = -3.2f;
    c.dawMeter[1] = -12.4f;
    // Linear, unlike the meters in dB: 20 * log10(0.69) is about -3.2, the same level as
    // dawMeter[0].
    c.aPeak = 0.69f;
    c.lufs[0] = -18.0;
    c.ana[0].store(demoAnalysis(0));
}

void blind(RefClient& c) {
    base(c);
    sources(c);
    c.linkUp = 1;
    c.blind = true;
    c.lit = 1;
    // While blind, lit is only the tile shown; airSide says whose sound is plotted.
    c.airSide = 1;
    c.slotLen[0] = 200;
    c.slotPos[0] = 70;
    c.loopOn[0] = true;
    c.loopA[0] = 52;
    c.loopB[0] = 118;
    c.refPos = 70;
    c.refLen = 200;
    c.refPlaying = true;
    c.refLevel = 0.5f;
    c.lufs[0] = -14.0;
    // Must follow sources(), which writes real titles.
    c.setSlotTitle(0, "");
    c.setSlotTitle(1, "");
    c.set(&RefClient::refDisplay, "?");
}

// An ABX session of B against C as the program publishes it: X on air,
// nothing that differs between the sides.
void abx(RefClient& c) {
    base(c);
    sources(c);
    c.linkUp = 1;
    c.blind = true;
    c.lit = 2;
    // Side unknown to the view, which then plots no spectrum.
    c.airSide = -1;
    c.matchOn = true;
    c.abxOn = true;
    c.abxFirst = 1;
    c.abxSecond = 2;
    c.abxTrials = 16;
    c.abxDone = 10;
    c.abxRight = 7;
    c.set(&RefClient::matchText, "Matched \u00b7 levels hidden during the ABX test");
    for (int i = 0; i < 3; ++i) {
        c.setSlotName(i, "?");
        c.setSlotTitle(i, "");
    }
    c.set(&RefClient::refDisplay, "?");
}

void match(RefClient& c) {
    base(c);
    sources(c);
    c.linkUp = 1;
    c.lit = 1;
    c.refPos = 48;
    c.refLen = 243;
    c.refPlaying = true;
    c.refLevel = 0.4f;
    c.matchOn = true;
    c.set(&RefClient::matchText, "Matched \u00b7 B \u22122.7");
    c.set(&RefClient::flashText, "Match Level: every side at the same loudness");
    c.lufs[0] = -14.2;
    c.lufs[1] = -14.2;
    c.lufs[2] = -14.2;
    c.ana[2].store(demoAnalysis(1));
}

void analyzer(RefClient& c) {
    base(c);
    sources(c);
    c.linkUp = 1;
    c.lit = 2;
    c.refPos = 71;
    c.refLen = 330;
    c.refPlaying = true;
    c.refLevel = 0.55f;
    c.lufs[0] = -15.1;
    c.ana[0].store(demoAnalysis(0));
    c.ana[1].store(demoAnalysis(1));
    c.ana[3].store(demoAnalysis(2));
    c.anaRef = 1;
    c.ana[2].store(c.ana[1].load());
}

// Every panel busy: petals at full level, loops, tools on, analyzer open.
void busy(RefClient& c) {
    // Starts from the analyzer state, with C on air, and then moves B on air with the length of
    // slot 0.
    analyzer(c);
    c.lit = 1;
    c.refPos = 100;
    c.refLen = 243;
    c.refLevel = 1.0f;
    c.aDur = 200;
    c.aPos = 60;
    c.aPosKnown = true;
    for (int i = 0; i < 3; ++i) {
        c.loopOn[i] = true;
        // Staggered loops: 40 to 110, 50 to 120 and 60 to 130.
        c.loopA[i] = 40 + 10 * i;
        c.loopB[i] = 110 + 10 * i;
    }
    c.matchOn = true;
    c.autoOn = true;
    c.set(&RefClient::matchText, "Matched \u00b7 C \u22121.9");
    c.chan = 2;
    c.band = 3;
    auto a = demoAnalysis(1);
    for (auto& b : a.band) b += 25;
    c.ana[2].store(a);
}

// B on air, playing, but its capture reports that the sound output could
// not be opened.
void capture(RefClient& c) {
    base(c);
    sources(c);
    c.linkUp = 1;
    c.lit = 1;
    c.refPos = 48;
    c.refLen = 243;
    c.refPlaying = true;
    // Playing but silent, which is how a blocked capture looks in the record.
    c.refLevel = 0;
    c.capBlocked = 3;
}

// A plugin view talking to a program of an older build.
void oldapp(RefClient& c) {
    capture(c);
    c.linkUp = -1;
    // Drops the code capture() set, so that the link is the only trouble left.
    c.capBlocked = 0;
    c.appBuild = 40;
    c.linkTries = 12;
    c.linkConnects = 3;
    c.linkLines = 4711;
    c.set(&RefClient::linkLast, "P 12.50 1 7 0");
}

void notplaying(RefClient& c) {
    capture(c);
    c.refPlaying = false;
    c.capBlocked = 14;
}

void menu(RefClient& c) {
    base(c);
    sources(c);
    c.setMenu(1, 0, {"Spotify", "Music", "Firefox", "Rhythmbox  \u00b7  not open", "Audio File (WAV, MP3, AIFF\u2026)\u2026"});
}
void openBMenu(QRVLPremView& v) { v.openSourceMenu(1); }

void syncmenu(RefClient& c) {
    base(c);
    sources(c);
    c.syncLead = 1;
}
// The point lies inside the first tool button, which spans x 22 to 163 and y 324 to 380.
void openSyncMenu(QRVLPremView& v) { v.toolsClick({40, 340}); }

// Inside the plugin without the program: A lit, B named after the reference.
void standalone(RefClient& c) {
    c.linkUp = -1;
    c.standalone = true;
    c.lit = 0;
    c.set(&RefClient::refDisplay, "Spotify");
}

}  // namespace

// side must be 0, 1 or 2, as it indexes the tables below. It also shifts the phase of the sine, so
// the curves differ in ripple as well as in level. For side 0 the first band comes to about -33.5.
RefClient::AnaValues demoAnalysis(int side) {
    RefClient::AnaValues a;
    const double lift[3] = {0, 2.5, -1.5};
    for (int k = 0; k < RefClient::kBands; ++k) {
        const double t = k / 63.0;
        // Pink-ish slope with a kick/bass bump and a presence lift.
        double v = -34 - 30 * t + 9 * std::exp(-std::pow((t - 0.12) / 0.07, 2)) +
                   4 * std::exp(-std::pow((t - 0.7) / 0.1, 2)) + lift[side] + 1.5 * std::sin(k * 0.9 + side);
        a.band[k] = static_cast<float>(v);
    }
    const float integrated[3] = {-14.6f, -9.2f, -11.7f};
    a.value[0] = integrated[side];
    a.value[1] = integrated[side] + 0.8f;
    a.value[2] = side == 1 ? 0.3f : -1.2f;
    // Gives 13.4, 9.5 and 10.5 for sides 0, 1 and 2.
    a.value[3] = a.value[2] - a.value[0];
    a.value[4] = 5.4f + side;
    a.valid = true;
    return a;
}

// Built once and never changed, so the pointers findState() hands out stay valid.
const std::vector<State>& states() {
    static const std::vector<State> all = {
        {"start", false, 1, start},       {"daw", false, 1, daw},         {"blind", false, 1, blind},
        {"match", false, 1, match},       {"analyzer", true, 1, analyzer}, {"scale15", false, 1.5, daw},
        {"busy", true, 1, busy},
        {"capture", false, 1, capture, 130},
        {"oldapp", false, 1, oldapp, 130},
        {"notplaying", false, 1, notplaying, 130},
        {"menu", false, 1, menu, 30, openBMenu},
        {"syncmenu", false, 1, syncmenu, 30, openSyncMenu},
        {"standalone", false, 1, standalone},
        {"abx", false, 1, abx},
    };
    return all;
}

// Returns null for an unknown name.
const State* findState(const std::string& name) {
    for (const auto& s : states())
        if (s.name == name) return &s;
    return nullptr;
}

// The view is given the address of a member, so a Rig must stay where it was built, and clock must
// stay declared before view to outlive it.
Rig::Rig() {
    view = QRVLCreateView(client);
    view->setClock(&clock);
}

void Rig::setAnalyzer(bool open) {
    // The panel state is shared by all views, so another rig may have left it open; a blind toggle
    // would then close it.
    if (QRVLPremView::anaOpen() != open) view->toggleAnalyzer();
}

// ARGB32 pixels are native-endian 32-bit words, so reading a whole word and shifting works on any
// byte order. Rows are stride bytes apart. The point must lie inside the image.
Pixel pixelAt(cairo_surface_t* s, int x, int y) {
    const unsigned char* d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    std::uint32_t p;
    std::memcpy(&p, d + static_cast<size_t>(y) * stride + 4 * x, 4);
    return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
}

void Rig::step(bool publish) { cairo_surface_destroy(frame(publish)); }

cairo_surface_t* Rig::frame(bool publish) {
    clock.t += 0.05;
    // Stamped after the clock has moved, so the record's age is 0 when drawn. Without publishing
    // it grows by 0.05 s a frame, and 31 such frames make 1.55 s.
    if (publish) client->publishedAt = clock.steady();
    // Read anew each frame, because scale and analyzer change the size.
    const int w = static_cast<int>(view->frameWidth()), h = static_cast<int>(view->frameHeight());
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    view->drawScaled(cr, w, h);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

// The caller owns the returned surface and must destroy it.
cairo_surface_t* Rig::render(const State& s) {
    s.fill(*client);
    setAnalyzer(s.analyzer);
    view->setUiScale(s.scale);
    cairo_surface_t* out = nullptr;
    // At least one frame is drawn, so the result is not null even for a count of 0. 130 frames
    // cover 6.5 s, past the banner's 6 s wait.
    for (int i = 0; i < std::max(s.frames, 1); ++i) {
        if (out) cairo_surface_destroy(out);
        out = frame();
        if (i == 0 && s.act) s.act(*view);
    }
    return out;
}

}  // namespace qrvl::testui
