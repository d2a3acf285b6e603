#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <string>

#include "ui/ScaleView.h"

namespace qrvl {
namespace {

TEST(ScaleView, ScalesUniformlyAndCentresTheDesign) {
    struct Case {
        double w, h, dw, dh;
        double scale, ox, oy;
        bool scaled;
    } cases[] = {
        {620, 456, 620, 456, 1.0, 0, 0, true},
        {1240, 456, 620, 456, 1.0, 310, 0, true},     // twice as wide: scale 1, equal margins
        {310, 228, 620, 456, 0.5, 0, 0, true},        // half size: fills exactly
        {930, 999, 620, 666, 1.5, 0, 0, true},
        {1000, 999, 620, 666, 1.5, 23.333333, 0, true},
        {620, 1000, 620, 718, 1.0, 0, 141, true},     // taller than wide
        {620, 456, 0, 0, 1.0, 0, 0, false},           // design not set: 1:1
        {0, 456, 620, 456, 1.0, 0, 0, false},
    };
    for (const Case& c : cases) {
        ScaleView::Fit f = ScaleView::fit(c.w, c.h, c.dw, c.dh);
        EXPECT_EQ(f.scaled, c.scaled) << c.w << "x" << c.h;
        EXPECT_NEAR(f.scale, c.scale, 1e-9) << c.w << "x" << c.h;
        EXPECT_NEAR(f.originX, c.ox, 1e-5) << c.w << "x" << c.h;
        EXPECT_NEAR(f.originY, c.oy, 1e-5) << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace qrvl

namespace qrvl {
namespace {

// Whether a variable is in an environment list, and its value.
std::string valueIn(gchar** env, const char* name) {
    const gchar* v = g_environ_getenv(env, name);
    return v ? v : "(unset)";
}

// The Cairo renderer unless the user chose one; programs started from here
// get the user's environment back, with the user's own choice kept.
TEST(ScaleView, ChoosesCairoRendererUnlessTheUserDidAndKeepsItFromOtherPrograms) {
    ::setenv("GSK_RENDERER", "gl", 1);
    ScaleView::chooseRenderer();
    EXPECT_STREQ(std::getenv("GSK_RENDERER"), "gl");
    gchar** env = ScaleView::childEnvironment();
    EXPECT_EQ(valueIn(env, "GSK_RENDERER"), "gl");
    g_strfreev(env);

    ::unsetenv("GSK_RENDERER");
    ScaleView::chooseRenderer();
    EXPECT_STREQ(std::getenv("GSK_RENDERER"), "cairo");
    env = ScaleView::childEnvironment();
    EXPECT_EQ(valueIn(env, "GSK_RENDERER"), "(unset)");
    EXPECT_NE(valueIn(env, "PATH"), "(unset)");
    g_strfreev(env);
    GAppLaunchContext* ctx = ScaleView::launchContext();
    gchar** launched = g_app_launch_context_get_environment(ctx);
    EXPECT_EQ(valueIn(launched, "GSK_RENDERER"), "(unset)");
    g_strfreev(launched);
    g_object_unref(ctx);
}

}  // namespace
}  // namespace qrvl
