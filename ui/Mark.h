#pragma once

#include <cairo.h>

namespace qrvl::ui {

// The product mark: a 193 x 96 pixel image made once per process from our
// own drawing and kept. Never null.
cairo_surface_t* markImage();

}  // namespace qrvl::ui
