/*
 * Renders the window into PNG files with no user at hand, steered by environment variables. A run
 * first refreshes and draws the current state, then applies each requested override in a fixed
 * order, drawing after each, so a later override wins where two set the same field. It ends in one
 * of two ways: a hit-test report plus an optional single picture, or a timed series of demo frames
 * that exits by itself. The values go straight into the shared UI record, and demo values are
 * computed from the time alone, so equal times give equal pictures.
 */
#include "app/Snapshot.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "link/RefClient.h"
#include "platform/MainLoop.h"

namespace qrvl {

namespace {

// Null means unset; a variable set to an empty string still counts as set, so the plain switches
// need no value.
const char* env(const char* name) { return std::getenv(name); }

// 300 frames at 20 a second make 15 s of demo time; the last frame is drawn for 14.95 s.
constexpr int kSeqFrames = 300;
constexpr double kSeqFps = 20;
constexpr double kSeqWriteGap = 0.045;  // seconds between written frames

// A smooth, gently wandering curve: the same t gives the same value.
double wander(double t, double base, double depth, double speed, double phase) {
    // The weights 0.6 and 0.4 add up to 1, so the result stays within base ± depth: base -8 with
    // depth 1.8 stays between -9.8 and -6.2.
    return base + depth * (0.6 * std::sin(t * speed + phase) + 0.4 * std::sin(t * speed * 2.3 + phase * 1.7));
}

// A spectrum shaped like programme material: a low-end hump, a gentle
// downward tilt and a little movement.
void demoSpectrum(RefClient::AnaValues& a, double t, double level, double seed, bool loud) {
    for (int j = 0; j < RefClient::kBands; ++j) {
        double x = j / 63.0;
        // The hump is centred at x = 0.12, where the shape is about +4.1 dB; at x = 1 the tilt has
        // brought it down to -16 dB.
        double shape = -6.0 * x - 10.0 * x * x + 5.0 * std::exp(-std::pow((x - 0.12) / 0.08, 2));
        double move = 2.5 * std::sin(t * 1.7 + j * 0.37 + seed) + 1.2 * std::sin(t * 3.1 + j * 0.11 + seed * 2);
        a.band[j] = static_cast<float>(level - 32.0 + shape + move + (loud ? 25.0 : 0.0));
    }
}

void demoRecord(RefClient::AnaValues& a, double t, double lufs, double seed, bool loud) {
    // Summary values in the analyzer's order: integrated, short-term, true
    // peak, peak to loudness, loudness range.
    double st = wander(t, lufs, 1.2, 0.9, seed);
    // True peak is built on the short-term value, so it stays 8.9 to 10.1 dB above it however the
    // curves move.
    double tp = st + 9.5 + wander(t, 0, 0.6, 1.3, seed + 1);
    a.value = {static_cast<float>(lufs), static_cast<float>(st), static_cast<float>(tp),
               static_cast<float>(tp - lufs), static_cast<float>(5.5 + seed)};
    demoSpectrum(a, t, st, seed, loud);
    a.valid = true;
}

}  // namespace

// The loop is held by reference and must outlive this object. The redraw hook may be empty; the
// others are called without a check.
Snapshot::Snapshot(std::shared_ptr<RefClient> ui, MainLoop& loop, Hooks hooks)
    : ui_(std::move(ui)), loop_(loop), hooks_(std::move(hooks)) {}

void Snapshot::fillDemoAnalysis(RefClient& ui, double t, bool loud) {
    RefClient::AnaValues a, b, c;
    demoRecord(a, t, -10.8, 0.0, loud);
    demoRecord(b, t, -8.9, 1.3, loud);
    demoRecord(c, t, -12.6, 2.6, loud);
    // Slot 0 is side A, 2 is B and 3 is C, while slot 1 repeats the reference that anaRef names.
    // With anaRef at 1, slots 1 and 2 must both get B's record.
    ui.ana[0].store(a);
    ui.ana[1].store(b);
    ui.ana[3].store(c);
    ui.ana[2].store(b);
    ui.anaRef.store(1);
}

void Snapshot::demoFrame(RefClient& ui, double t, bool loud) {
    int lit;
    // This schedule is repeated in the position loop below; both must change together, or
    // positions advance for a side that is not lit. From 12 s on the side changes every second: 12
    // gives A, 13 B, 14 C.
    if (t < 2.5) lit = 0;
    else if (t < 5) lit = 1;
    else if (t < 7.5) lit = 2;
    else if (t < 9.5) lit = 0;
    else if (t < 12) lit = 1;
    else lit = static_cast<int>(std::floor(t)) % 3;
    ui.lit.store(lit);

    // Positions advance only while their side is lit, 0.05 s a frame; the
    // running totals follow from the lit schedule, so any frame can be drawn
    // on its own.
    double pos[3] = {62.0, 48.0, 71.0};
    // Rounded, not truncated, so a product just under a whole number does not lose a frame.
    int frames = static_cast<int>(std::lround(t * kSeqFps));
    for (int k = 0; k < frames; ++k) {
        double tk = k / kSeqFps;
        int l = tk < 2.5 ? 0 : tk < 5 ? 1 : tk < 7.5 ? 2 : tk < 9.5 ? 0 : tk < 12 ? 1 : static_cast<int>(std::floor(tk)) % 3;
        // One frame's worth of time, 1 / kSeqFps; a different frame rate needs a different step
        // here.
        pos[l] += 0.05;
        // At 9.5 s B has played 2.5 s and stands at 50.5, before the loop, so its next step lands
        // on 52 instead of 50.55.
        if (l == 1 && tk >= 9.5 && (pos[1] < 52 || pos[1] >= 118)) pos[1] = 52;  // B's loop
    }
    bool loopOn = t >= 9.5;
    // The slot and loop arrays count from B: index 0 is B and 1 is C, unlike pos and lit, where 0
    // is A.
    ui.loopOn[0].store(loopOn);
    ui.loopA[0].store(52);
    ui.loopB[0].store(118);

    ui.aPos.store(pos[0]);
    ui.aPlaying.store(lit == 0);
    ui.slotPos[0].store(pos[1]);
    ui.slotPos[1].store(pos[2]);
    ui.slotLen[0].store(214);
    ui.slotLen[1].store(187);
    if (lit == 0) {
        // With A lit there is no reference on air, which the record expresses as position -1 and
        // length 0.
        ui.refPos.store(-1);
        ui.refLen.store(0);
        ui.refPlaying.store(false);
    } else {
        ui.refPos.store(pos[lit]);
        ui.refLen.store(lit == 1 ? 214 : 187);
        ui.refPlaying.store(true);
    }

    ui.matchOn.store(t >= 7.5);
    ui.autoOn.store(t >= 12);
    ui.syncLead.store(-1);
    std::string match = t >= 7.5 ? "Matched · B −2.7" : "";
    std::string flash;
    if (t >= 12) flash = "Auto A/B: every 5 seconds";
    else if (t >= 9.5) flash = "Loop on B  ·  0:52 – 1:58";
    else if (t >= 7.5) flash = "Match Level: every side at the same loudness";
    ui.set(&RefClient::matchText, match);
    ui.set(&RefClient::flashText, flash);

    // Levels move along smooth curves; the lit side is the loud one.
    double mix = wander(t, -9.5, 1.5, 1.1, 0.3);
    ui.mixDb.store(mix);
    for (int i = 0; i < 3; ++i) ui.mixBand[i].store(mix - 3.0 - 2.0 * i + wander(t, 0, 1, 1.7, i));
    double ref = wander(t, -8.0, 1.8, 0.8, 1.1);
    ui.refDb.store(ref);
    for (int i = 0; i < 3; ++i) ui.refBand[i].store(ref - 2.5 - 2.2 * i + wander(t, 0, 1, 1.3, i + 2));
    ui.dawMeter[0].store(static_cast<float>(mix + 3.0));
    ui.dawMeter[1].store(static_cast<float>(mix - 6.0));
    // The level in dB plus 4 becomes a linear peak: a mix of -9.5 gives 10^(-5.5/20), about 0.53.
    // Loud mode pins just the lit side to full scale.
    ui.aPeak.store(loud && lit == 0 ? 1.0f : static_cast<float>(std::pow(10.0, (mix + 4) / 20.0)));
    ui.refLevel.store(loud && lit != 0 ? 1.0f : static_cast<float>(std::pow(10.0, (ref + 4) / 20.0)));
    ui.lufs[0].store(wander(t, -10.8, 0.8, 0.6, 0.1));
    ui.lufs[1].store(wander(t, -8.9, 0.8, 0.6, 0.9));
    ui.lufs[2].store(wander(t, -12.6, 0.8, 0.6, 1.7));
    fillDemoAnalysis(ui, t, loud);
}

void Snapshot::run() {
    RefClient& ui = *ui_;
    auto redraw = [&] {
        if (hooks_.redraw) hooks_.redraw();
    };
    hooks_.refresh();
    redraw();

    // The click and its refreshes come before the overrides below, so they cannot replace values
    // stored there. A number that does not parse stays 0.
    if (const char* v = env("QRVL_SNAPCLICK")) {
        double x = 0, y = 0;
        std::sscanf(v, "%lf,%lf", &x, &y);
        hooks_.click(x, y);
        hooks_.refresh();
        hooks_.refresh();
        redraw();
    }
    if (const char* v = env("QRVL_SNAPSIZE")) {
        double w = 0, h = 0;
        std::sscanf(v, "%lfx%lf", &w, &h);
        hooks_.setContentSize(w, h);
        redraw();
    }
    if (const char* v = env("QRVL_SNAPSCALE")) {
        double s = std::atof(v);
        // The factor scales a 620 by 666 content size: 1.5 gives 930 by 999. It replaces a size
        // set just above.
        hooks_.setContentSize(620 * s, 666 * s);
        redraw();
    }
    if (const char* v = env("QRVL_SNAPWHY")) {
        ui.lit.store(1);
        ui.capBlocked.store(std::atoi(v));
        redraw();
    }
    if (env("QRVL_SNAPDAW")) {
        ui.lit.store(0);
        ui.linkUp.store(1);
        ui.aDur.store(0);
        ui.aPosKnown.store(true);
        ui.aPos.store(83.0);
        ui.aPlaying.store(true);
        ui.dawMeter[0].store(-3.2f);
        ui.dawMeter[1].store(-12.4f);
        redraw();
    }
    if (const char* v = env("QRVL_SNAPMATCH")) {
        ui.matchOn.store(true);
        ui.set(&RefClient::matchText, v);
        // The flash text is read only together with a match text; without one it has no effect,
        // and when unset the flash is cleared.
        const char* f = env("QRVL_SNAPFLASH");
        ui.set(&RefClient::flashText, f ? f : "");
        redraw();
    }
    if (env("QRVL_SNAPBLIND")) {
        ui.blind.store(true);
        ui.lit.store(1);
        ui.airSide.store(1);  // the shown tile's side plays
        ui.slotLen[0].store(200);
        ui.slotPos[0].store(70);
        ui.loopOn[0].store(true);
        ui.loopA[0].store(52);
        ui.loopB[0].store(118);
        redraw();
    }
    if (env("QRVL_SNAPDEMO")) {
        // Time is fixed at 0, so the curves are the same in every picture.
        fillDemoAnalysis(ui, 0, false);
        redraw();
    }
    if (const char* v = env("QRVL_SNAPSEQ")) {
        // Directory and loudness are kept in members because later frames run from the main loop,
        // after this call has returned.
        seqDir_ = v;
        loud_ = env("QRVL_SNAPLOUD") != nullptr;
        ui.linkUp.store(1);
        ui.aDur.store(0);
        ui.aPosKnown.store(true);
        ui.noPlugin.store(false);
        ui.setSlotName(0, "Spotify");
        ui.setSlotName(1, "Firefox");
        ui.setSlotName(2, "Your DAW");
        ui.setSlotTitle(0, "Northern Lights (Club Mix)");
        ui.setSlotTitle(1, "Slow Tide");
        ui.setSlotTitle(2, "");
        sequenceFrame(0);
        // Returning here skips the report and the single picture; the sequence calls the exit hook
        // after its last frame.
        return;
    }

    // The hit-test report: what lies under two points of the content.
    double w = 0, h = 0;
    hooks_.contentSize(w, h);
    for (auto [x, y] : {std::pair {0.66 * w, 0.72 * h}, std::pair {40.0, 40.0}})
        std::fputs(hooks_.hitReport(x, y).c_str(), stdout);
    // Flushed here so the report is out however the exit hook ends the process.
    std::fflush(stdout);

    if (const char* path = env("QRVL_SNAPSHOT")) hooks_.writePng(path);  // a failed write is lost; still exit 0
    hooks_.exit(0);
}

// Draws and writes frame k, then schedules the next one, so k = 0 to 299 become f0000.png to
// f0299.png and k = 300 exits. Demo time comes from k, not from the clock, so slow writes do not
// change the pictures.
void Snapshot::sequenceFrame(int k) {
    if (k >= kSeqFrames) {
        hooks_.exit(0);
        return;
    }
    demoFrame(*ui_, k / kSeqFps, loud_);
    if (hooks_.redraw) hooks_.redraw();
    char name[32];
    std::snprintf(name, sizeof name, "/f%04d.png", k);
    hooks_.writePng(seqDir_ + name);
    // The callback holds a plain this, so the object must live until the sequence has ended.
    loop_.after(kSeqWriteGap, [this, k] { sequenceFrame(k + 1); });
}

}  // namespace qrvl
