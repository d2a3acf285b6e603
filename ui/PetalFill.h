#pragma once

// The dial's petals: their outline, and a rasterizer of our own for their
// fills. About 480 petals, each thinner than a pixel, are filled two or three
// times a frame while a reference plays; cairo's general scan converter
// spends most of a frame's fill time keeping lists of cells and spans. The
// rasterizer here gives exactly the bytes cairo_fill gives for this one case
// (a flattened path of closed polygons, the nonzero rule, a cleared A8 mask,
// a solid source with OVER), with plain arrays in place of those lists.
//
// The bytes are cairo 1.16's, which other builds of cairo need not share: the
// first fill in a process is checked against cairo_fill on a fixed set of
// petals and polygons, and on any difference cairo fills from then on.

#include <cairo.h>

#include <vector>

#include "ui/Kit.h"

namespace qrvl::ui {

// Appends the petals' outline to the current path: the spectrum's 64 bands
// (dB) seen through the dial's weighting, at `level` (the dial's smoothed
// level, 0..1) and the clock `now` (seconds), around centre c. Returns how
// many petals it drew and adds their magnitudes to sumM.
int appendPetals(cairo_t* cr, Point c, const float* spectrum, double level, double now, double& sumM);

// The same outline flattened as cairo_copy_path_flat flattens it with cr's
// matrix and tolerance, into `data` (the path's elements, for a
// cairo_path_t), without building cairo's path: the same elements and the
// same numbers. Returns how many petals there are, or -1 where it cannot
// promise cairo's numbers (a target with a device offset or scale, a curve
// that cairo would turn into a line, a cairo that flattens otherwise: checked
// once a process), and the caller builds the path with appendPetals.
int flattenPetals(cairo_t* cr, Point c, const float* spectrum, double level, double now, double& sumM,
                  std::vector<cairo_path_data_t>& data);

// Fills `path` (move-to, line-to and close-path only, in cr's user space)
// with the nonzero rule and a solid source of `alpha` into the image that cr
// draws on, which must be a cleared A8 image without a device offset or
// scale, through cr's matrix and without a clip. Gives exactly what
// cairo_fill would there; returns false when it drew nothing because it
// cannot promise that (another cairo, a curve, a point outside the image),
// and the caller fills with cairo.
bool fillPetalPath(cairo_t* cr, const cairo_path_t* path, double alpha);

// The rasterizer itself, without the check against cairo: the path through
// `m` onto a w x h A8 image at data (cleared). False when the path is not one
// it handles (nothing is drawn then).
bool rasterizePetalPath(const cairo_path_t* path, const cairo_matrix_t& m, double alpha, unsigned char* data, int w,
                        int h, int stride);

// Whether fillPetalPath uses the rasterizer in this process: the check
// against cairo_fill, run on first use.
bool petalRasterizerAgrees();

// For benchmarks: with false every fill goes to cairo, as without the
// rasterizer.
void enablePetalRasterizer(bool on);

// For tests: the sub-rows are walked eight edges a step (where the processor
// has AVX2, the default there) or one. False when `on` asks for what this
// processor lacks.
bool useWidePetalWalk(bool on);

// For tests: forgets the check's outcome, and with `spoil` makes the next
// check see a difference (one byte of our mask changed).
void resetPetalRasterizerCheck(bool spoil);

}  // namespace qrvl::ui
