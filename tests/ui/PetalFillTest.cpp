// The petals' own rasterizer against cairo_fill, byte for byte: random petal
// sets as the dial draws them, at the view's scales and the halo's lower
// resolutions, and hand-made polygons along the grid's lines; and the check
// that turns it off where this cairo differs.

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "ui/PetalFill.h"

using namespace qrvl::ui;

namespace {

struct Mask {
    int w = 0, h = 0, stride = 0;
    std::vector<unsigned char> bytes;
};

// What cairo_fill makes of the path in a cleared mask.
Mask cairoFill(const cairo_path_t* path, const cairo_matrix_t& m, double alpha, int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_matrix(cr, &m);
    cairo_append_path(cr, path);
    cairo_set_source_rgba(cr, 0, 0, 0, alpha);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    Mask out {w, h, cairo_image_surface_get_stride(s), {}};
    const unsigned char* d = cairo_image_surface_get_data(s);
    out.bytes.assign(d, d + static_cast<size_t>(out.stride) * h);
    cairo_surface_destroy(s);
    return out;
}

// How the masks differ: the count of bytes and the first one.
std::string differences(const Mask& want, const std::vector<unsigned char>& got) {
    size_t n = 0;
    std::string first;
    for (int y = 0; y < want.h; ++y)
        for (int x = 0; x < want.w; ++x) {
            const size_t i = static_cast<size_t>(y) * want.stride + x;
            if (want.bytes[i] == got[i]) continue;
            if (n++ == 0) {
                char buf[96];
                std::snprintf(buf, sizeof buf, " (first at %d,%d: cairo %d, ours %d)", x, y, want.bytes[i], got[i]);
                first = buf;
            }
        }
    return n == 0 ? std::string() : std::to_string(n) + " bytes differ" + first;
}

// Ours beside cairo's for one path, with each walk over the sub-rows that
// this processor has; empty when they agree.
std::string compare(const cairo_path_t* path, const cairo_matrix_t& m, double alpha, int w, int h) {
    const Mask want = cairoFill(path, m, alpha, w, h);
    std::string out;
    for (bool wide : {false, true}) {
        if (!useWidePetalWalk(wide)) continue;
        std::vector<unsigned char> got(want.bytes.size(), 0);
        const std::string d =
            rasterizePetalPath(path, m, alpha, got.data(), w, h, want.stride) ? differences(want, got) : "not rasterized";
        if (!d.empty()) out += std::string(wide ? "eight edges a step: " : "one edge a step: ") + d + "; ";
    }
    useWidePetalWalk(true);
    return out;
}

// A context to build paths in, at a scale.
struct PathBuilder {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    explicit PathBuilder(double scale = 1) {
        cairo_scale(cr, scale, scale);
        cairo_set_tolerance(cr, 0.25);
    }
    ~PathBuilder() {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
    cairo_path_t* flat() const { return cairo_copy_path_flat(cr); }
};

TEST(PetalFill, RandomPetalSetsMatchCairoByteForByte) {
    std::mt19937 rng(20261220);
    std::uniform_real_distribution<double> u(0, 1);
    struct Res {
        double scale;
        int reduce;  // the mask's pixels per device pixel, as a glow's
        double alpha;
    };
    // The coverage at full resolution, the wide halo (blur 14, at half or a
    // quarter of it) and, at scale 2, the narrow halo filled at its own.
    const Res res[] = {{1, 1, 1}, {1, 2, 0.35}, {1.5, 1, 1}, {1.5, 2, 0.35}, {2, 1, 1}, {2, 4, 0.35}, {2, 2, 0.62}};
    int cases = 0;
    for (int set = 0; set < 24; ++set) {
        float spectrum[64];
        const double tilt = -20 - 30 * u(rng);
        for (int j = 0; j < 64; ++j) spectrum[j] = static_cast<float>(tilt - 0.3 * j + 25 * (u(rng) - 0.5));
        // A silent band now and then (the dial's -150 dB floor).
        if (set % 5 == 0) spectrum[rng() % 64] = -200;
        const double level = 0.2 + 0.8 * u(rng), now = 1000 * u(rng);
        for (const Res& r : res) {
            PathBuilder b(r.scale);
            double sumM = 0;
            const int n = appendPetals(b.cr, {115, 205}, spectrum, level, now, sumM);
            if (n == 0) continue;
            cairo_path_t* path = b.flat();
            // A glow's mask: the box around the dial, padded, from a device
            // origin anywhere on the pixel grid of the window.
            const double ox = std::floor(u(rng) * 4) / 4 + u(rng) * 0.01, oy = u(rng);
            const int pad = 10;
            const double left = std::floor(r.scale * 13 + ox) - pad, top = std::floor(r.scale * 103 + oy) - pad;
            cairo_matrix_t m;
            cairo_matrix_init(&m, r.scale / r.reduce, 0, 0, r.scale / r.reduce, (ox - left) / r.reduce,
                              (oy - top) / r.reduce);
            const int size = static_cast<int>(std::ceil((204 * r.scale + 2 * pad + 2) / r.reduce));
            EXPECT_EQ(compare(path, m, r.alpha, size, size), "")
                << "set " << set << ", scale " << r.scale << ", 1/" << r.reduce << ", alpha " << r.alpha;
            cairo_path_destroy(path);
            ++cases;
        }
    }
    EXPECT_GT(cases, 100);
}

// The outline flattened without cairo's path: the elements and numbers of
// cairo_copy_path_flat, at scales and fractional origins, for random sets;
// and nothing promised on a target with a device offset.
TEST(PetalFill, TheFlattenedOutlineIsCairosToTheLastBit) {
    std::mt19937 rng(20261221);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<cairo_path_data_t> ours;
    int cases = 0;
    for (int set = 0; set < 24; ++set) {
        float spectrum[64];
        const double tilt = -20 - 30 * u(rng);
        for (int j = 0; j < 64; ++j) spectrum[j] = static_cast<float>(tilt - 0.3 * j + 25 * (u(rng) - 0.5));
        const double level = 0.2 + 0.8 * u(rng), now = 1000 * u(rng);
        for (double scale : {1.0, 1.25, 1.5, 2.0}) {
            PathBuilder b(scale);
            cairo_translate(b.cr, u(rng), u(rng));
            double sumOurs = 0, sumCairo = 0;
            const int n = flattenPetals(b.cr, {115, 205}, spectrum, level, now, sumOurs, ours);
            const int want = appendPetals(b.cr, {115, 205}, spectrum, level, now, sumCairo);
            ASSERT_EQ(n, want) << "set " << set << ", scale " << scale;
            EXPECT_EQ(sumOurs, sumCairo);
            cairo_path_t* theirs = b.flat();
            ASSERT_EQ(static_cast<size_t>(theirs->num_data), ours.size()) << "set " << set << ", scale " << scale;
            size_t differ = 0;
            for (size_t i = 0; i < ours.size(); i += static_cast<size_t>(std::max(theirs->data[i].header.length, 1))) {
                const cairo_path_data_t& h = theirs->data[i];
                bool same = h.header.type == ours[i].header.type && h.header.length == ours[i].header.length;
                for (int k = 1; same && k < h.header.length; ++k)
                    same = std::memcmp(&theirs->data[i + k].point, &ours[i + k].point, sizeof h.point) == 0;
                differ += !same;
            }
            EXPECT_EQ(differ, 0u) << "set " << set << ", scale " << scale;
            cairo_path_destroy(theirs);
            cases += n > 0;
        }
    }
    EXPECT_GT(cases, 80);

    cairo_surface_t* shifted = cairo_image_surface_create(CAIRO_FORMAT_A8, 8, 8);
    cairo_surface_set_device_offset(shifted, 0.5, 0);
    cairo_t* cr = cairo_create(shifted);
    float flat[64];
    std::fill(flat, flat + 64, -30.0f);
    double sumM = 0;
    EXPECT_EQ(flattenPetals(cr, {115, 205}, flat, 1, 0, sumM, ours), -1);
    EXPECT_EQ(sumM, 0);
    cairo_destroy(cr);
    cairo_surface_destroy(shifted);
}

TEST(PetalFill, HandMadePolygonsMatchCairo) {
    const double sub = 1.0 / 15;
    struct Case {
        const char* name;
        std::vector<std::vector<double>> polygons;  // x, y pairs, each closed
    };
    const Case cases[] = {
        {"overlapping, same way round", {{2, 2, 30, 5, 8, 29}, {28, 1, 25, 30, 3, 14}}},
        {"overlapping, opposite ways round", {{2, 2, 30, 5, 8, 29}, {3, 14, 25, 30, 28, 1}}},
        {"crossing itself", {{2, 3, 29, 28, 29, 4, 3, 27}}},
        {"horizontal and vertical edges", {{4, 4, 24, 4, 24, 12, 28, 27, 4, 27}}},
        {"corners on pixel lines", {{5, 2, 27, 9, 11, 30}, {1, 1, 9, 1, 1, 9}}},
        {"corners on sub-row lines",
         {{3.5, 2 + 4 * sub, 29.25, 6 + 9 * sub, 9, 28 + 14 * sub}, {20, 10 + sub, 31, 10 + 2 * sub, 25, 25 - sub}}},
        {"a sliver narrower than a column", {{10, 1, 10.3, 1, 10.2, 31}}},
        {"long edges that cross in a row", {{1, 1, 31, 31, 31, 30}, {31, 1, 1, 31, 1, 30}}},
        {"a whole row to itself", {{2, 8, 30, 8.5, 29, 9}}},
        {"a vertical edge beside diagonal ones", {{6, 2, 6, 30, 20, 30}, {6, 2, 20, 2, 12, 16}}},
        {"edges ending on a row's last line", {{1, 1, 9, 1, 1, 9}, {12, 1, 20, 1.1, 12.3, 9}}},
        // A whole row reaches past a corner a little below its top line; cairo
        // draws only the columns of the polygon's box.
        {"a corner on the box's right", {{31, 0.03, 1, 3, 1, 0.03}}},
        {"a corner on the box's left", {{1, 0.03, 31, 3, 31, 0.03}}},
    };
    for (const Case& c : cases) {
        for (double alpha : {1.0, 0.35}) {
            PathBuilder b;
            for (const auto& q : c.polygons) {
                cairo_move_to(b.cr, q[0], q[1]);
                for (size_t k = 2; k + 1 < q.size(); k += 2) cairo_line_to(b.cr, q[k], q[k + 1]);
                cairo_close_path(b.cr);
            }
            cairo_path_t* path = b.flat();
            cairo_matrix_t m;
            cairo_matrix_init_identity(&m);
            EXPECT_EQ(compare(path, m, alpha, 32, 32), "") << c.name << ", alpha " << alpha;
            // The same a fraction of a sub-row lower and a column to the right.
            cairo_matrix_init_translate(&m, 0.7 / 256, 0.031);
            EXPECT_EQ(compare(path, m, alpha, 32, 32), "") << c.name << " shifted, alpha " << alpha;
            cairo_path_destroy(path);
        }
    }
}

// Random polygons, several to a path (overlapping, crossing themselves,
// with horizontal and vertical edges and corners on pixel, sub-row and
// fixed-point lines), where the petals' regular shapes would not go.
TEST(PetalFill, RandomPolygonsMatchCairo) {
    std::mt19937 rng(1642);
    std::uniform_real_distribution<double> u(0, 1);
    constexpr int kSize = 64;
    auto coord = [&] {
        const double v = u(rng) * (kSize - 1);
        switch (rng() % 4) {
            case 0: return std::floor(v);
            case 1: return std::floor(v) + static_cast<double>(rng() % 15) / 15;
            case 2: return std::floor(v * 256) / 256;
            default: return v;
        }
    };
    int filled = 0;
    for (int n = 0; n < 3000; ++n) {
        PathBuilder b;
        for (int p = 1 + static_cast<int>(rng() % 6); p > 0; --p) {
            double x = coord(), y = coord();
            cairo_move_to(b.cr, x, y);
            for (int k = 2 + static_cast<int>(rng() % 5); k > 0; --k) {
                const double nx = rng() % 5 == 0 ? x : coord(), ny = rng() % 5 == 0 ? y : coord();
                cairo_line_to(b.cr, nx, ny);
                x = nx, y = ny;
            }
            cairo_close_path(b.cr);
        }
        cairo_path_t* path = b.flat();
        cairo_matrix_t m;
        cairo_matrix_init_identity(&m);
        const double alpha = n % 2 ? 1 : u(rng);
        std::vector<unsigned char> got(static_cast<size_t>(kSize) * kSize, 0);
        // Paths of only horizontal and vertical lines go to cairo.
        if (rasterizePetalPath(path, m, alpha, got.data(), kSize, kSize, kSize)) {
            EXPECT_EQ(compare(path, m, alpha, kSize, kSize), "") << "polygon set " << n << ", alpha " << alpha;
            ++filled;
        }
        cairo_path_destroy(path);
    }
    EXPECT_GT(filled, 2900);
}

// A path it does not handle leaves the mask alone and says so; the caller's
// fallback, cairo_fill, then gives the same picture as ever.
TEST(PetalFill, RefusesWhatItCannotPromise) {
    struct Case {
        const char* name;
        std::vector<double> polygon;
    };
    const Case cases[] = {
        {"outside the mask", {40, 40, 60, 42, 50, 60}},
        {"partly outside the mask", {-5, 3, 20, 6, 10, 20}},
        {"only horizontal and vertical edges", {4, 4, 20, 4, 20, 20, 4, 20}},
    };
    for (const Case& c : cases) {
        PathBuilder b;
        cairo_move_to(b.cr, c.polygon[0], c.polygon[1]);
        for (size_t k = 2; k + 1 < c.polygon.size(); k += 2) cairo_line_to(b.cr, c.polygon[k], c.polygon[k + 1]);
        cairo_close_path(b.cr);
        cairo_path_t* path = b.flat();
        cairo_matrix_t m;
        cairo_matrix_init_identity(&m);
        std::vector<unsigned char> got(32 * 32, 0);
        EXPECT_FALSE(rasterizePetalPath(path, m, 1, got.data(), 32, 32, 32)) << c.name;
        EXPECT_EQ(std::count(got.begin(), got.end(), 0), 32 * 32) << c.name;

        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 32, 32);
        cairo_t* cr = cairo_create(s);
        EXPECT_FALSE(fillPetalPath(cr, path, 1)) << c.name;
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        cairo_path_destroy(path);
    }
    // A curve is for cairo to flatten.
    PathBuilder b;
    cairo_move_to(b.cr, 2, 2);
    cairo_curve_to(b.cr, 20, 2, 30, 10, 20, 30);
    cairo_close_path(b.cr);
    cairo_path_t* curved = cairo_copy_path(b.cr);
    cairo_matrix_t m;
    cairo_matrix_init_identity(&m);
    std::vector<unsigned char> got(32 * 32, 0);
    EXPECT_FALSE(rasterizePetalPath(curved, m, 1, got.data(), 32, 32, 32));
    cairo_path_destroy(curved);
}

std::string readLog() {
    std::ifstream in(qrvl::QRVLLogPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The first fill in a process checks the rasterizer against this cairo; a
// difference (here made by the test hook) sends every fill to cairo, with one
// line in the log.
TEST(PetalFill, ACheckThatDisagreesSendsTheFillsToCairo) {
    qrvl::QRVLLogInit();
    PathBuilder b;
    cairo_move_to(b.cr, 2, 2);
    cairo_line_to(b.cr, 30, 5);
    cairo_line_to(b.cr, 8, 29);
    cairo_close_path(b.cr);
    cairo_path_t* path = b.flat();
    auto fillOnce = [&](std::vector<unsigned char>& bytes) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 32, 32);
        cairo_t* cr = cairo_create(s);
        const bool own = fillPetalPath(cr, path, 1);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        const unsigned char* d = cairo_image_surface_get_data(s);
        bytes.assign(d, d + 32 * cairo_image_surface_get_stride(s));
        cairo_surface_destroy(s);
        return own;
    };
    const std::string line = "view: the petal rasterizer and this cairo";

    resetPetalRasterizerCheck(false);
    std::vector<unsigned char> ownBytes, none;
    EXPECT_TRUE(petalRasterizerAgrees());
    EXPECT_TRUE(fillOnce(ownBytes));
    cairo_matrix_t m;
    cairo_matrix_init_identity(&m);
    EXPECT_EQ(differences(cairoFill(path, m, 1, 32, 32), ownBytes), "");
    const size_t before = count(readLog(), line);

    resetPetalRasterizerCheck(true);
    EXPECT_FALSE(fillOnce(none));
    EXPECT_FALSE(fillOnce(none));
    EXPECT_FALSE(petalRasterizerAgrees());
    EXPECT_EQ(std::count(none.begin(), none.end(), 0), static_cast<long>(none.size()));
    const std::string log = readLog();
    EXPECT_EQ(count(log, line), before + 1) << log;

    resetPetalRasterizerCheck(false);
    EXPECT_TRUE(fillOnce(ownBytes));
    cairo_path_destroy(path);
}

}  // namespace
