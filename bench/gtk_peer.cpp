// The peers the program's window is measured beside: a GTK 4 window of the
// program's size with one Cairo-drawn area, either left alone ("static") or
// redrawn 20 times a second ("redraw"), as the cheapest a window drawn that
// way can be. Runs until it is killed.
//
//   bench_gtk_peer static|redraw

#include <gtk/gtk.h>

#include <cstring>

namespace {

bool gRedraw = false;

void draw(GtkDrawingArea*, cairo_t* cr, int w, int h, gpointer) {
    cairo_set_source_rgb(cr, 7 / 255.0, 9 / 255.0, 13 / 255.0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.3, 0.6, 1.0);
    cairo_arc(cr, w / 2.0, h / 2.0, 80, 0, 6.283);
    cairo_fill(cr);
}

void activate(GtkApplication* app, gpointer) {
    GtkWidget* win = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(win), gRedraw ? "bench peer (redraw)" : "bench peer (static)");
    gtk_window_set_default_size(GTK_WINDOW(win), 620, 500);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw, nullptr, nullptr);
    gtk_window_set_child(GTK_WINDOW(win), area);
    if (gRedraw)
        g_timeout_add(50, [](gpointer a) -> gboolean {
            gtk_widget_queue_draw(GTK_WIDGET(a));
            return G_SOURCE_CONTINUE;
        }, area);
    gtk_window_present(GTK_WINDOW(win));
}

}  // namespace

int main(int argc, char** argv) {
    gRedraw = argc > 1 && std::strcmp(argv[1], "redraw") == 0;
    GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
    int status = g_application_run(G_APPLICATION(app), 1, argv);
    g_object_unref(app);
    return status;
}
