#pragma once

#include <cstdint>
#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace qrvl {

class HostedView;

// The GTK widget that shows the view, scaled and centred as ScaleView::paint
// does, in the program's window and the plugin view. It keeps the last frame
// and puts out only what changed. On X11 the frame goes to a child window of
// the widget's own, laid over it and transparent to input, rectangle by
// rectangle, without a frame of GTK's. Elsewhere (and with
// QRVL_FRAME_AREA=gtk) it hands GTK the frame as tiles, an image each,
// re-using the tiles that did not change, so that GTK's comparison of one
// frame's nodes with the last one's finds only the changed tiles and its
// renderer repaints and uploads only those. frameAreaQueueFrame() asks for a
// new frame; the view then draws only what changed
// (HostedView::drawChanges). Like GtkDrawingArea it emits "resize" (int
// width, int height) after every allocation.
GtkWidget* frameAreaNew(std::shared_ptr<HostedView> view);

// What the widget has put out since it was made, for the benchmarks and
// tests: frames, and the 64-pixel tiles of them that were new (handed to
// GTK, or touched by the rectangles sent to the child window).
struct FrameAreaCounts {
    std::uint64_t frames = 0;
    std::uint64_t tiles = 0;
    std::uint64_t pixels = 0;  // device pixels in those tiles, or in those rectangles
};
FrameAreaCounts frameAreaCounts(GtkWidget* area);

// Asks for a new frame: on X11 the widget's own window takes it without a
// frame of GTK's; elsewhere it is gtk_widget_queue_draw().
void frameAreaQueueFrame(GtkWidget* area);

}  // namespace qrvl
