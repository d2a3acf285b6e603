// One full frame of the view, every panel busy: petals at full level, the
// analyzer open with three curves, loops on all sliders, tools on. The view
// redraws 20 times a second, so a frame must stay well under 50 ms; we aim
// for 10 ms at scale 1 and 25 ms at scale 2 on one core.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include "ViewStates.h"
#include "ui/Kit.h"

namespace {

void BM_FullFrame(benchmark::State& st) {
    using namespace qrvl;
    if (ui::familyInstalled("DejaVu Sans")) ui::setFontFamily("DejaVu Sans");
    const double scale = st.range(0) / 10.0;
    testui::Rig rig;
    testui::State busy = *testui::findState("busy");
    busy.scale = scale;
    busy.fill(*rig.client);
    rig.client->set(&RefClient::flashText, "Auto A/B: every 5 seconds");
    rig.setAnalyzer(true);
    rig.view->setUiScale(scale);
    // Every side's curve on, so the panel draws all three with their glows.
    auto a = rig.client->ana[0].load();
    rig.client->ana[2].store(a);
    const int w = static_cast<int>(rig.view->frameWidth()), h = static_cast<int>(rig.view->frameHeight());
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    for (auto _ : st) {
        rig.clock.t += 0.05;
        rig.client->publishedAt = rig.clock.steady();
        // The spectrum moves every frame, as it does while music plays.
        rig.client->refLevel = (static_cast<int>(rig.clock.t * 20) % 2) ? 1.0f : 0.95f;
        cairo_t* cr = cairo_create(s);
        rig.view->drawScaled(cr, w, h);
        cairo_destroy(cr);
        cairo_surface_flush(s);
    }
    cairo_surface_destroy(s);
    st.counters["px"] = w * h;
}

}  // namespace

BENCHMARK(BM_FullFrame)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(2.0);
