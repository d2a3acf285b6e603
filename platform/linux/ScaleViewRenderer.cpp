#include "ui/ScaleView.h"

#include <gio/gio.h>

#include <cstdlib>

// The renderer choice and the environment of the programs started from
// here: GIO only, so the desktop actions (which the LV2 plugin links too)
// need no GTK and no Cairo.

namespace qrvl {

namespace {
bool gRendererOurs = false;  // GSK_RENDERER was set here, not by the user
}

void ScaleView::chooseRenderer() {
    if (std::getenv("GSK_RENDERER")) return;
    ::setenv("GSK_RENDERER", "cairo", 1);
    gRendererOurs = true;
}

GAppLaunchContext* ScaleView::launchContext() {
    GAppLaunchContext* ctx = g_app_launch_context_new();
    if (gRendererOurs) g_app_launch_context_unsetenv(ctx, "GSK_RENDERER");
    return ctx;
}

gchar** ScaleView::childEnvironment() {
    gchar** env = g_get_environ();
    return gRendererOurs ? g_environ_unsetenv(env, "GSK_RENDERER") : env;
}

}  // namespace qrvl
