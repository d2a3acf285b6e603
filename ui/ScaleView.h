#pragma once

typedef struct _cairo cairo_t;
typedef struct _GAppLaunchContext GAppLaunchContext;
typedef char gchar;

namespace qrvl {

class HostedView;
struct PixelRect;

// The content of every frame that shows the view (the program's window, the
// plugin view, the plugin's UI inside a DAW): it scales the view's design
// canvas uniformly to the frame and centres it, so the view always draws in
// design units. Cairo only, no toolkit.
struct ScaleView {
    struct Fit {
        double scale = 1;            // design units to window pixels
        double originX = 0, originY = 0;  // where design (0, 0) lands, in design units from the bounds' corner
        bool scaled = false;         // false: the design size is not set, draw 1:1
    };
    // For a frame of w by h pixels and a design of dw by dh units.
    static Fit fit(double w, double h, double dw, double dh);
    // Fills a frame of w by h pixels with the window's background and draws
    // `view` (if any) into it, scaled to a design of dw by dh and centred.
    static void paint(cairo_t* cr, double w, double h, double dw, double dh, HostedView* view);
    // The device pixels a view drawn with cr's matrix may touch: its design
    // rectangle of dw by dh units, widened to whole pixels and by the reach
    // of the glows at its edges, within cr's target.
    static PixelRect frameBounds(cairo_t* cr, double dw, double dh);
    // Clips cr to the device rectangle r and fills it with the window's
    // background; the matrix stays as it was.
    static void clipAndClear(cairo_t* cr, PixelRect r);
    // The clip to r alone, where what is drawn next covers every pixel of it
    // with an opaque colour, so that the clearing would be painted over.
    static void clip(cairo_t* cr, PixelRect r);
    // Frame pixels to design units: the inverse of paint's transform.
    static void toDesign(double w, double h, double dw, double dh, double& x, double& y);
    // Before GTK starts: GTK's Cairo renderer, unless the user chose one
    // with GSK_RENDERER. The view is a Cairo drawing handed to GTK as image
    // tiles, and only the Cairo renderer repaints no more than the tiles
    // that changed: measured on the test desktop, a 20 Hz window moving a
    // small dot through those tiles costs 13.5 % of a core with GL and
    // 0.9 % with Cairo; a 20 Hz window redrawn whole 12 % and 7 %.
    // Other programs started from here get the environment without that
    // choice: a launch context (g_object_unref it) and an environment for
    // g_spawn (g_strfreev it).
    static void chooseRenderer();
    static GAppLaunchContext* launchContext();
    static gchar** childEnvironment();
};

}  // namespace qrvl
