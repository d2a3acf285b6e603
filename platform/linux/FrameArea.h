#pragma once

#include <cstdint>
#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace qrvl {

class HostedView;

// The GTK widget that shows the view, scaled and centred as ScaleView::paint
// does, in the program's window and the plugin view. It keeps the last frame
// and hands GTK the frame as tiles, an image each, re-using the tiles that
// did not change, so that GTK's comparison of one frame's nodes with the
// last one's finds only the changed tiles and its renderer repaints and
// uploads only those. gtk_widget_queue_draw() asks for a new frame; the view
// then draws only what changed (HostedView::drawChanges). Like
// GtkDrawingArea it emits "resize" (int width, int height) after every
// allocation.
GtkWidget* frameAreaNew(std::shared_ptr<HostedView> view);

// What the widget has handed GTK since it was made: frames and tiles of
// them that were new, for the benchmarks and tests.
struct FrameAreaCounts {
    std::uint64_t frames = 0;
    std::uint64_t tiles = 0;
    std::uint64_t pixels = 0;  // device pixels in those tiles
};
FrameAreaCounts frameAreaCounts(GtkWidget* area);

}  // namespace qrvl
