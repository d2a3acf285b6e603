// One frame of the view with every panel busy: petals at full level, the
// analyzer open with B's curve (BM_KeptFrameSides: with A's and C's beside
// it, which do not move), loops on all sliders, tools on, a reference
// playing. BM_FullFrame draws the whole frame; BM_KeptFrame brings
// a retained frame up to date as the program's window does, with what moves
// while music plays moving every frame (the clock, the level, the positions,
// the loudness, the spectrum, the analyzer's figures and the levels in dB
// the notes take); the counter "drawn" is the share of the frame's pixels
// drawn again. The *_CairoPetals forms draw the same frames with the petals
// filled by cairo_fill instead of the view's own rasterizer (the same
// pixels); BM_PetalMask fills one of the petals' masks both ways.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ViewStates.h"
#include "ui/Kit.h"
#include "ui/PetalFill.h"

namespace {

using namespace qrvl;

struct Busy {
    testui::Rig rig;
    int w = 0, h = 0;
    explicit Busy(double scale, bool analyzer = true) {
        if (ui::familyInstalled("DejaVu Sans")) ui::setFontFamily("DejaVu Sans");
        testui::State busy = *testui::findState("busy");
        busy.scale = scale;
        busy.fill(*rig.client);
        rig.client->set(&RefClient::flashText, "Auto A/B: every 5 seconds");
        rig.setAnalyzer(analyzer);
        rig.view->setUiScale(scale);
        // B's spectrum starts from A's. The panel shows the curve of the side
        // heard, B's; sideBySide() adds A's and C's.
        auto a = rig.client->ana[0].load();
        rig.client->ana[2].store(a);
        bands = a.band;
        w = static_cast<int>(rig.view->frameWidth());
        h = static_cast<int>(rig.view->frameHeight());
    }
    // One frame's worth of music: the clock, and (when `playing`) what the
    // publisher moves.
    void advance(bool playing) {
        RefClient& c = *rig.client;
        rig.clock.t += 0.05;
        c.publishedAt = rig.clock.steady();
        const int k = static_cast<int>(std::lround(rig.clock.t * 20));
        // The spectrum moves every frame, as it does while music plays.
        c.refLevel = (k % 2) ? 1.0f : 0.95f;
        if (!playing) return;
        c.refPos = c.refPos.load() + 0.05;
        c.slotPos[0] = c.refPos.load();
        c.lufs[1] = -9.4 + 0.01 * (k % 10);
        // The levels in dB for the notes move with every publication.
        c.refDb = -14.0 + 0.01 * (k % 10);
        c.mixDb = -12.0 - 0.01 * (k % 10);
        // Music's bands never come back to the same values: a curve or a
        // set of petals drawn once is not seen again.
        auto a = c.ana[2].load();
        for (int j = 0; j < RefClient::kBands; ++j)
            a.band[j] = bands[static_cast<size_t>(j)] + 1.5f * std::sin(0.7f * j + 0.37f * static_cast<float>(k));
        a.value[1] += k % 2 ? 0.1f : -0.1f;
        c.ana[2].store(a);
    }
    // The analyzer's other two curves shown beside B's (their chips
    // pressed): A's and C's stay as they are while B's moves.
    void sideBySide() {
        rig.step();
        for (int i : {0, 2}) {
            const ui::Rect chip = rig.view->anaChip(i);
            rig.view->mouseDown(chip.x + 5, chip.y + 5 + 12);
            rig.view->mouseUp(chip.x + 5, chip.y + 5 + 12);
        }
    }
    ~Busy() { rig.setAnalyzer(false); }
    decltype(RefClient::AnaValues::band) bands {};
};

void fullFrames(benchmark::State& st) {
    Busy b(st.range(0) / 10.0);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b.w, b.h);
    for (auto _ : st) {
        b.advance(false);
        cairo_t* cr = cairo_create(s);
        b.rig.view->drawScaled(cr, b.w, b.h);
        cairo_destroy(cr);
        cairo_surface_flush(s);
    }
    cairo_surface_destroy(s);
    st.counters["px"] = b.w * b.h;
}

// `digest`: the label names every frame's pixels (FNV-1a of them all), so
// that two builds can be shown to draw the same frames.
void keptFrames(benchmark::State& st, bool analyzer, bool digest = false, bool sides = false) {
    Busy b(st.range(0) / 10.0, analyzer);
    if (sides) b.sideBySide();
    const double scale = b.w / 620.0;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b.w, b.h);
    std::vector<PixelRect> changed;
    bool full = true;
    double drawn = 0;
    std::uint32_t hash = 2166136261u;
    for (auto _ : st) {
        b.advance(true);
        changed.clear();
        cairo_t* cr = cairo_create(s);
        cairo_scale(cr, scale, scale);
        b.rig.view->drawChanges(cr, full, changed);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        full = false;
        for (const PixelRect& r : changed) drawn += static_cast<double>(r.w) * r.h;
        if (digest) {
            const unsigned char* p = cairo_image_surface_get_data(s);
            const size_t n = static_cast<size_t>(cairo_image_surface_get_stride(s)) * b.h;
            for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 16777619u;
        }
    }
    if (digest) {
        char label[32];
        std::snprintf(label, sizeof label, "digest %08x", hash);
        st.SetLabel(label);
    }
    cairo_surface_destroy(s);
    st.counters["px"] = b.w * b.h;
    // The share of the frame's pixels drawn again.
    st.counters["drawn"] = drawn / (static_cast<double>(b.w) * b.h * static_cast<double>(st.iterations()));
}

// The petals filled by cairo (`own` false) or the rasterizer, for the
// length of a benchmark.
struct PetalRoute {
    explicit PetalRoute(bool own) { ui::enablePetalRasterizer(own); }
    ~PetalRoute() { ui::enablePetalRasterizer(true); }
};

void BM_FullFrame(benchmark::State& st) { fullFrames(st); }
void BM_FullFrame_CairoPetals(benchmark::State& st) {
    PetalRoute cairo(false);
    fullFrames(st);
}
void BM_KeptFrame(benchmark::State& st) { keptFrames(st, true); }
void BM_KeptFrame_CairoPetals(benchmark::State& st) {
    PetalRoute cairo(false);
    keptFrames(st, true);
}
// The same with the analyzer closed: the dial, the tiles and the small
// spectrum move.
void BM_KeptFrameClosed(benchmark::State& st) { keptFrames(st, false); }
// The analyzer open with all three curves: B's moves, A's and C's do not.
void BM_KeptFrameSides(benchmark::State& st) { keptFrames(st, true, false, true); }
void BM_KeptFrameDigest(benchmark::State& st) { keptFrames(st, st.range(1) != 0, true, st.range(2) != 0); }

// One mask of the busy state's petals as the dial's glow cache makes it (a
// fresh A8 image, the petals' box padded, at the scale st.range(0) / 10 and
// 1 / st.range(1) of its resolution): the coverage (alpha 1) at full
// resolution, the wide halo (alpha 0.35) at a half or a quarter; filled by
// cairo_fill (st.range(2) 0) or the own rasterizer (1).
void BM_PetalMask(benchmark::State& st) {
    const double scale = st.range(0) / 10.0;
    const int reduce = static_cast<int>(st.range(1));
    const bool own = st.range(2) != 0;
    const double alpha = reduce == 1 ? 1 : 0.35;
    Busy b(scale);
    const auto ana = b.rig.client->ana[2].load();
    float spectrum[RefClient::kBands];
    for (int j = 0; j < RefClient::kBands; ++j) spectrum[j] = ana.band[j];
    cairo_surface_t* one = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* pc = cairo_create(one);
    cairo_scale(pc, scale, scale);
    double sumM = 0;
    const int petals = ui::appendPetals(pc, {115, 205}, spectrum, 1.0, 12.3, sumM);
    cairo_set_tolerance(pc, 0.25);
    cairo_path_t* path = cairo_copy_path_flat(pc);
    cairo_destroy(pc);
    cairo_surface_destroy(one);
    const int pad = 30;
    const double left = std::floor(scale * 13) - pad, top = std::floor(scale * 103) - pad;
    cairo_matrix_t m;
    cairo_matrix_init(&m, scale / reduce, 0, 0, scale / reduce, -left / reduce, -top / reduce);
    const int size = static_cast<int>(std::ceil((204 * scale + 2 * pad) / reduce));
    for (auto _ : st) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, size, size);
        cairo_t* cr = cairo_create(s);
        cairo_set_matrix(cr, &m);
        if (!own || !ui::fillPetalPath(cr, path, alpha)) {
            cairo_append_path(cr, path);
            cairo_set_source_rgba(cr, 0, 0, 0, alpha);
            cairo_fill(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(s);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
        cairo_surface_destroy(s);
    }
    cairo_path_destroy(path);
    st.counters["petals"] = petals;
    st.counters["px"] = size * size;
}

}  // namespace

BENCHMARK(BM_FullFrame)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_KeptFrame)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FullFrame_CairoPetals)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_KeptFrame_CairoPetals)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PetalMask)
    ->ArgsProduct({{10}, {1, 2}, {0, 1}})
    ->ArgsProduct({{20}, {1, 4}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
BENCHMARK(BM_KeptFrameClosed)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_KeptFrameSides)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_KeptFrameSides)->Name("BM_KeptFrameSidesCount")->Arg(10)->Arg(20)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptFrameSides)->Name("BM_KeptFrameSidesLong")->Arg(10)->Arg(20)->Iterations(120)->Unit(benchmark::kMillisecond);
// The kept frames a fixed 40 times (the first whole), for counting what they
// execute under callgrind, where timings on a shared machine drift:
//   valgrind --tool=callgrind bench_ui --benchmark_filter=KeptFrameCount/10
// and 120 times: the difference is what 80 frames after the first cost, without
// the whole first frame and the process's one-time checks
// (bench/frame_instructions.sh).
BENCHMARK(BM_KeptFrame)->Name("BM_KeptFrameCount")->Arg(10)->Arg(20)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptFrame)->Name("BM_KeptFrameLong")->Arg(10)->Arg(20)->Iterations(120)->Unit(benchmark::kMillisecond);
// What 40 kept frames draw, named by a digest of their pixels (the label),
// at scales 1, 1.25, 1.5 and 2, the analyzer open (1) and closed (0), with
// one curve or all three (1): the same digest from two builds, the same
// frames.
BENCHMARK(BM_KeptFrameDigest)
    ->ArgsProduct({{10, 12, 15, 20}, {0, 1}, {0}})
    ->ArgsProduct({{10, 12, 15, 20}, {1}, {1}})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
