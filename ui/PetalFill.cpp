// The petals' outline and their rasterizer.
//
// The rasterizer follows cairo's antialiasing scan converter, the
// "glitter paths" converter by M Joonas Pihlaja and David Turner's
// reimplementation of Tor Andersson's supersampling rasterizer (cairo's
// cairo-tor-scan-converter.c, MIT licence), step for step where a step
// decides a pixel: coordinates in 24.8 fixed point, a grid of 256 columns
// and 15 sub-rows a pixel, edges stepped in exact quotient and remainder,
// every pixel row either computed analytically (when no edge starts after
// its first sub-row or ends before its last, and none changes places) or
// sampled on its 15 sub-rows, and coverage turned into alpha as the
// converter and cairo's A8 span filler do; the arithmetic is cairo 1.16's. What
// differs is the bookkeeping: the active edges are one array kept sorted
// (with the same order among equal positions, which the choice between the
// two ways of computing a row depends on), a row's coverage is a dense array
// of cells instead of a list, and rows go straight into the mask instead of
// through spans. The path is turned into edges as cairo's path and filler
// do (the same rounding, collinear segments merged, horizontal ones dropped).

#include "ui/PetalFill.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Log.h"
#include "ui/Avx2.h"
#include "ui/CairoCheck.h"

namespace qrvl::ui {

namespace {

// The petals' geometry: for each petal, its base's two corners, the two
// curves' control points and the tip, in the order the outline takes them:
// base, control, control, tip, control, control, base. Returns the count.
template <class Petal>
int eachPetal(Point c, const float* spectrum, double level, double now, double& sumM, Petal petal) {
    constexpr double kPi = std::numbers::pi;
    constexpr double r0 = 79;
    constexpr double a0 = 0.0028797932657906437, a1 = 0.0025918139392115793, a2 = 0.00043196898986859656;
    auto onCircle = [](Point p, double r, double a) { return Point {p.x + r * std::cos(a), p.y + r * std::sin(a)}; };
    // Each petal's length-to-be, fixed by its place: the same every frame.
    static const auto lengths = [] {
        std::array<double, 480> out {};
        for (int pass = 0; pass < 2; ++pass) {
            const double seed = pass == 0 ? 0 : 78.233;
            for (int i = 0; i < 240; ++i) {
                double hh = std::fabs(std::sin(12.9898 * i + seed) * 43758.5453);
                hh -= std::floor(hh);
                out[static_cast<size_t>(pass * 240 + i)] = hh;
            }
        }
        return out;
    }();
    // The sway and the breathing, which the two halves share petal for
    // petal: the clock is in absolute seconds, and the sine of so large an
    // argument takes the library's slow road.
    double sway[240], breathe[240];
    bool known[240] = {};
    int count = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const double sign = pass == 0 ? 1 : -1;
        for (int i = 0; i < 240; ++i) {
            const double t = (i + 0.5) / 240;
            const int k = static_cast<int>(t * 56.7 + 5.2);
            const double tilt = 10 * (2 * t - 1) * (2 * t - 1);
            static const double weights[5] = {1, 1, 2, 1, 1};
            double sum = 0, wsum = 0;
            for (int d = -2; d <= 2; ++d) {
                const int j = k + d;
                if (j < 0 || j > 63) continue;
                const double v = tilt + spectrum[j];
                const double val = v > -150 ? std::clamp((v + 86) / 52, 0.0, 1.0) : 0.45;
                sum += weights[d + 2] * val;
                wsum += weights[d + 2];
            }
            const double avg = wsum > 0 ? sum / wsum : 0;
            const double m = std::pow((level * 0.65 + 0.35) * avg, 1.7);
            if (m < 0.02) continue;
            if (!known[i]) {
                sway[i] = std::sin(2.3 * now + i);
                breathe[i] = std::sin(5 * now + 1.7 * i);
                known[i] = true;
            }
            const double th = sign * t * kPi + kPi / 2 + 0.012 * sway[i];
            const double hh = lengths[static_cast<size_t>(pass * 240 + i)];
            const double L = (0.5 + 0.5 * hh) * std::min(m, 1.0) * 22;
            const double R = r0 + (0.85 + 0.15 * breathe[i]) * L;
            const double R1 = r0 + 0.55 * (R - r0), R2 = R - 0.12 * (R - r0);
            const Point outline[7] = {onCircle(c, r0, th - a0), onCircle(c, R1, th - a1), onCircle(c, R2, th - a2),
                                      onCircle(c, R, th),       onCircle(c, R2, th + a2), onCircle(c, R1, th + a1),
                                      onCircle(c, r0, th + a0)};
            petal(outline);
            sumM += m;
            ++count;
        }
    }
    return count;
}

}  // namespace

int appendPetals(cairo_t* cr, Point c, const float* spectrum, double level, double now, double& sumM) {
    return eachPetal(c, spectrum, level, now, sumM, [cr](const Point (&p)[7]) {
        cairo_move_to(cr, p[0].x, p[0].y);
        cairo_curve_to(cr, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
        cairo_curve_to(cr, p[4].x, p[4].y, p[5].x, p[5].y, p[6].x, p[6].y);
        cairo_close_path(cr);
    });
}

namespace {

// Sub-rows a pixel row is sampled on, and grid columns a pixel (the 24.8
// fixed point of cairo's coordinates, so that x needs no conversion).
constexpr int kGridY = 15;
constexpr int kGridX = 256;
// A pixel's area on the grid: twice a trapezoid's, so that half a sample
// stays an integer.
constexpr int kFullArea = 2 * kGridX * kGridY;

struct Fixed {
    std::int32_t x = 0, y = 0;
    bool operator==(const Fixed&) const = default;
};

// cairo's conversion to 24.8: the double plus 1.5 * 2^44 leaves the value
// rounded to the nearest 1/256 (ties to even) in the low word.
std::int32_t toFixed(double d) {
    const double shifted = d + 26388279066624.0;
    std::uint64_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

// An edge of the polygon as the scan converter steps it. Its x at the
// current sub-row, moved right by half a column, is cell + rem / dy
// (0 <= rem < dy) grid columns, exactly: `cell` is then the x rounded, where
// the edge counts on this sub-row, with nothing to compare as it steps (dy is
// even, so half a column is exactly (dy / 2) / dy). What only whole rows need
// is kept apart (RowStep), by `id`.
// A vertical edge's dy: beyond any remainder, so that stepping it (by
// nothing) leaves it where it is without asking whether it moves.
constexpr std::int32_t kVertical = INT_MAX;

struct Edge {
    std::int32_t cell = 0, rem = 0, dy = kVertical;
    std::int32_t stepQuo = 0, stepRem = 0;  // one sub-row down, 0 <= stepRem < dy
    std::int32_t left = 0;                  // sub-rows still to go
    std::int32_t dir = 0;
    std::int32_t id = 0;
};

struct RowStep {
    std::int32_t quo = 0, rem = 0;          // one pixel row down, 0 <= rem < dy
    std::int32_t halfQuo = 0, halfRem = 0;  // half a sub-row, as the converter halves it
};

// The exact sum x + q + r / dy (0 <= r < dy).
inline void advance(Edge& e, std::int32_t q, std::int32_t r) {
    const std::int32_t rem = e.rem + r;
    const bool carry = rem >= e.dy;
    e.cell += q + carry;
    e.rem = carry ? rem - e.dy : rem;
}

// A position moved back half a sub-row, from a sample to a row's top.
struct Position {
    std::int32_t quo;
    std::int32_t rem;
};

// Where the edge is on its sub-row, without the half column.
inline Position sample(const Edge& e) {
    if (e.dy == kVertical) return {e.cell, 0};
    const std::int32_t half = e.dy / 2;
    if (e.rem >= half) return {e.cell, e.rem - half};
    return {e.cell - 1, e.rem + e.dy - half};
}

inline Position halfBack(const Edge& e, const RowStep& s, Position x) {
    x.quo -= s.halfQuo;
    x.rem -= s.halfRem;
    if (x.rem < 0) {
        --x.quo;
        x.rem += e.dy;
    } else if (x.rem >= e.dy) {
        ++x.quo;
        x.rem -= e.dy;
    }
    return x;
}

// The active edges, ordered by cell: a column for each of an edge's fields,
// so that a sub-row's walk reads them several edges at a time.
class ActiveEdges {
public:
    enum Column { kCell, kRem, kDy, kStepQuo, kStepRem, kLeft, kDir, kId, kColumns };

    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    void clear() { n_ = 0; }
    std::int32_t* col(Column c) { return cols_[c].data(); }
    std::int32_t cell(size_t k) const { return cols_[kCell][k]; }

    Edge get(size_t k) const {
        Edge e;
        for (int c = 0; c < kColumns; ++c) e.*kMembers[c] = cols_[c][k];
        return e;
    }
    void set(size_t k, const Edge& e) {
        for (int c = 0; c < kColumns; ++c) cols_[c][k] = e.*kMembers[c];
    }
    // Each column keeps room for a step of eight past its last edge: the
    // walk reads and writes there (what it finds there it does not use).
    static constexpr size_t kSlack = 8;
    void resize(size_t n) {
        if (n + kSlack > cols_[0].size())
            for (auto& c : cols_) c.resize(2 * n + kSlack);
        n_ = n;
    }
    // e goes in before the edge at `pos`.
    void insert(size_t pos, const Edge& e) {
        resize(n_ + 1);
        for (int c = 0; c < kColumns; ++c) {
            std::int32_t* v = cols_[c].data();
            std::memmove(v + pos + 1, v + pos, (n_ - 1 - pos) * sizeof *v);
            v[pos] = e.*kMembers[c];
        }
    }
    // Sorted edges `add`, each going in before the edge at its `before`
    // (non-decreasing), all moved into place from the back.
    void insertAll(const std::vector<Edge>& add, const std::vector<size_t>& before) {
        const size_t na = n_, m = add.size();
        resize(na + m);
        for (int c = 0; c < kColumns; ++c) {
            std::int32_t* v = cols_[c].data();
            size_t end = na;
            for (size_t k = m; k-- > 0;) {
                std::move_backward(v + before[k], v + end, v + end + k + 1);
                v[before[k] + k] = add[k].*kMembers[c];
                end = before[k];
            }
        }
    }
    // The edges from `from` on that have no sub-rows left leave: the runs
    // between them move down, a column at a time.
    void eraseEnded(size_t from) {
        const std::int32_t* left = cols_[kLeft].data();
        ended_.clear();
        for (size_t k = from; k < n_; ++k)
            if (left[k] == 0) ended_.push_back(k);
        if (ended_.empty()) return;
        ended_.push_back(n_);
        for (auto& c : cols_) {
            std::int32_t* v = c.data();
            size_t out = ended_[0];
            for (size_t i = 0; i + 1 < ended_.size(); ++i) {
                const size_t run = ended_[i + 1] - ended_[i] - 1;
                std::memmove(v + out, v + ended_[i] + 1, run * sizeof *v);
                out += run;
            }
        }
        n_ -= ended_.size() - 1;
    }
    // The first n edges stay: the walk has written those that go on there.
    void truncate(size_t n) { n_ = n; }
    // The edge at k leaves, those after it move down.
    void erase(size_t k) {
        for (auto& c : cols_) std::memmove(c.data() + k, c.data() + k + 1, (n_ - k - 1) * sizeof(std::int32_t));
        --n_;
    }
    // The edge at `from` is copied over the one at `to`.
    void move(size_t from, size_t to) {
        for (auto& c : cols_) c[to] = c[from];
    }
    // Each edge after those at its cell or left of it, in the order they
    // were: the converter's insertion sort.
    void sortByCell() {
        const std::int32_t* cell = cols_[kCell].data();
        for (size_t k = 1; k < n_; ++k) {
            if (cell[k - 1] <= cell[k]) continue;
            const Edge moved = get(k);
            size_t pos = k;
            while (pos > 0 && cell[pos - 1] > moved.cell) {
                move(pos - 1, pos);
                --pos;
            }
            set(pos, moved);
        }
    }

private:
    static constexpr std::int32_t Edge::*kMembers[kColumns] = {&Edge::cell,    &Edge::rem,  &Edge::dy,  &Edge::stepQuo,
                                                               &Edge::stepRem, &Edge::left, &Edge::dir, &Edge::id};
    std::array<std::vector<std::int32_t>, kColumns> cols_;
    size_t n_ = 0;
    std::vector<size_t> ended_;
};

// a / b as quotient and remainder with 0 <= remainder < b (b > 0).
inline void floorDiv(std::int64_t a, std::int64_t b, std::int32_t& quo, std::int32_t& rem) {
    std::int64_t q = a / b, r = a % b;
    if (r < 0) {
        --q;
        r += b;
    }
    quo = static_cast<std::int32_t>(q);
    rem = static_cast<std::int32_t>(r);
}

// A cell's area and height as one word: area + height * 2^16. A cell's area
// stays far inside 16 bits (a sub-row's spans add at most two columns'
// worth to a cell, a row's 15 sub-rows at most 7680), so the low half is the
// area and the rest the height, as the converter's two counts would be.
constexpr std::int32_t cellWord(std::int32_t area, std::int32_t height) { return area + height * 65536; }
inline std::int16_t cellArea(std::int32_t c) { return static_cast<std::int16_t>(c); }
inline std::int32_t cellHeight(std::int32_t c) { return (c - cellArea(c)) >> 16; }

// Cells a row keeps beyond its pixels: one for edges on the right border,
// and room for the blit to read eight at a time.
constexpr size_t kCellPad = 2 + 8;

// What a sub-row's walk leaves to be done: the first edge that ended and how
// many did, and whether the edges may be out of order.
struct SubRowWalk {
    size_t ended = 0;
    bool disorder = false;
    // The edges that ended have left; where the edge that starts on the next
    // sub-row stands in the first one's place (kNoSlot where none does).
    size_t slot = kNoSlot;
    static constexpr size_t kNoSlot = SIZE_MAX;
};

// One sub-row's walk over the active edges: where the winding turns from
// zero to not zero a span starts, a sample's worth of coverage from that
// cell on; where it turns back to zero the span ends and the coverage is
// taken off again. (A span that ends on the cell where the next begins is
// the two of them merged.) Then each edge that goes on is stepped a sub-row
// down, and the edges that end leave once the walk is done; `next`, where
// one edge alone starts on the next sub-row, takes the place of the first
// that ended (the caller sees whether it may stay there).
void walkOne(ActiveEdges& active, std::int32_t* cells, const Edge* next, SubRowWalk& out) {
    const size_t n = active.size();
    std::int32_t* cell = active.col(ActiveEdges::kCell);
    std::int32_t* rem = active.col(ActiveEdges::kRem);
    std::int32_t* left = active.col(ActiveEdges::kLeft);
    const std::int32_t* dy = active.col(ActiveEdges::kDy);
    const std::int32_t* stepQuo = active.col(ActiveEdges::kStepQuo);
    const std::int32_t* stepRem = active.col(ActiveEdges::kStepRem);
    const std::int32_t* dir = active.col(ActiveEdges::kDir);
    int winding = 0, inside = 0;
    std::int32_t prev = INT_MIN;
    size_t first = n;  // the first edge that ends
    for (size_t k = 0; k < n; ++k) {
        winding += dir[k];
        const int now = winding != 0;
        const int turn = now - inside;
        inside = now;
        const std::int32_t c = cell[k];
        cells[c >> 8] += turn * cellWord(2 * (c & (kGridX - 1)), 1);
        if (--left[k] == 0) {
            first = std::min(first, k);
            ++out.ended;
            continue;
        }
        const std::int32_t r = rem[k] + stepRem[k];
        const bool carry = r >= dy[k];
        cell[k] = c + stepQuo[k] + carry;
        rem[k] = carry ? r - dy[k] : r;
        out.disorder |= cell[k] < prev;
        prev = cell[k];
    }
    if (out.ended == 0) return;
    if (next) {
        active.set(first, *next);
        out.slot = first;
    }
    active.eraseEnded(first);
}

WideForm gWideWalk;

#if defined(QRVL_AVX2_PATHS)

__attribute__((target("avx2"))) inline __m256i at(const std::int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline void put(std::int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The same walk eight edges a step: the winding a running sum across the
// lanes, each edge's turn against the lane before it, the coverage added
// cell by cell (edges may share one), and the order checked lane against
// lane. The edges that end leave as it goes, those after them moving down;
// a step in which edges end is finished edge by edge, since those do not
// count in the order. `next`, where one edge alone starts on the next
// sub-row, takes the place of the first that ends (the caller sees whether
// it may stay there). In the last step the lanes past the last edge count
// for nothing: no winding, the first cell, no end, no order.
__attribute__((target("avx2"))) void walkEight(ActiveEdges& active, std::int32_t* cells, const Edge* next,
                                               SubRowWalk& out) {
    const size_t n = active.size();
    std::int32_t* cell = active.col(ActiveEdges::kCell);
    std::int32_t* rem = active.col(ActiveEdges::kRem);
    std::int32_t* left = active.col(ActiveEdges::kLeft);
    std::int32_t* dy = active.col(ActiveEdges::kDy);
    std::int32_t* stepQuo = active.col(ActiveEdges::kStepQuo);
    std::int32_t* stepRem = active.col(ActiveEdges::kStepRem);
    std::int32_t* dir = active.col(ActiveEdges::kDir);
    std::int32_t* id = active.col(ActiveEdges::kId);
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
    const __m256i frac = _mm256_set1_epi32(kGridX - 1), height = _mm256_set1_epi32(cellWord(0, 1));
    // Lane i takes lane i - 1 (lane 0 the carry, blended in); every lane the last.
    const __m256i before = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6), last = _mm256_set1_epi32(7);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i winding = zero, inside = zero, prev = _mm256_set1_epi32(INT_MIN), disorder = zero;
    alignas(32) std::int32_t ix[8], add[8], moved[8], kept[8], lefts[8];
    size_t to = 0;  // where the next edge that goes on is written
    for (size_t k = 0; k < n; k += 8) {
        const int count = static_cast<int>(std::min<size_t>(8, n - k));
        const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lane);
        const __m256i dirs = at(dir + k);
        __m256i w = _mm256_and_si256(dirs, valid);
        w = _mm256_add_epi32(w, _mm256_slli_si256(w, 4));
        w = _mm256_add_epi32(w, _mm256_slli_si256(w, 8));
        w = _mm256_add_epi32(w, _mm256_permute2x128_si256(_mm256_shuffle_epi32(w, 0xff), w, 0x08));
        w = _mm256_add_epi32(w, winding);
        winding = _mm256_permutevar8x32_epi32(w, last);
        const __m256i now = _mm256_andnot_si256(_mm256_cmpeq_epi32(w, zero), one);
        const __m256i was = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(now, before), inside, 1);
        inside = _mm256_permutevar8x32_epi32(now, last);
        const __m256i c = _mm256_and_si256(at(cell + k), valid);
        const __m256i word = _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(c, frac), 1), height);
        put(ix, _mm256_srai_epi32(c, 8));
        put(add, _mm256_sign_epi32(word, _mm256_sub_epi32(now, was)));
        for (int j = 0; j < 8; ++j) cells[ix[j]] += add[j];
        const __m256i l = _mm256_sub_epi32(at(left + k), one);
        const int ends = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(_mm256_cmpeq_epi32(l, zero), valid)));
        const __m256i d = at(dy + k), q = at(stepQuo + k), rs = at(stepRem + k);
        const __m256i r = _mm256_add_epi32(at(rem + k), rs);
        const __m256i noCarry = _mm256_cmpgt_epi32(d, r);
        const __m256i c2 = _mm256_add_epi32(_mm256_add_epi32(c, q), _mm256_add_epi32(noCarry, one));
        const __m256i r2 = _mm256_sub_epi32(r, _mm256_andnot_si256(noCarry, d));
        if (ends == 0) {
            put(cell + to, c2);
            put(rem + to, r2);
            put(left + to, l);
            if (to != k) {
                put(dy + to, d);
                put(stepQuo + to, q);
                put(stepRem + to, rs);
                put(dir + to, dirs);
                put(id + to, at(id + k));
            }
            const __m256i p = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(c2, before), prev, 1);
            disorder = _mm256_or_si256(disorder, _mm256_and_si256(_mm256_cmpgt_epi32(p, c2), valid));
            prev = _mm256_permutevar8x32_epi32(c2, last);
            to += static_cast<size_t>(count);
            continue;
        }
        put(moved, c2);
        put(kept, r2);
        put(lefts, l);
        std::int32_t last1 = _mm256_cvtsi256_si32(prev);
        for (int j = 0; j < count; ++j) {
            const size_t e = k + static_cast<size_t>(j);
            if (ends & (1 << j)) {
                if (out.ended++ == 0 && next) {
                    active.set(to, *next);
                    out.slot = to++;
                }
                continue;
            }
            cell[to] = moved[j];
            rem[to] = kept[j];
            left[to] = lefts[j];
            dy[to] = dy[e];
            stepQuo[to] = stepQuo[e];
            stepRem[to] = stepRem[e];
            dir[to] = dir[e];
            id[to] = id[e];
            ++to;
            out.disorder |= moved[j] < last1;
            last1 = moved[j];
        }
        prev = _mm256_set1_epi32(last1);
    }
    out.disorder |= !_mm256_testz_si256(disorder, disorder);
    active.truncate(to);
}
#endif

SubRowWalk walkSubRow(ActiveEdges& active, std::int32_t* cells, const Edge* next) {
    SubRowWalk out;
#if defined(QRVL_AVX2_PATHS)
    if (gWideWalk.on()) {
        walkEight(active, cells, next, out);
        return out;
    }
#endif
    walkOne(active, cells, next, out);
    return out;
}

// Largest edge height (24.8) whose quotient and remainder stay in 32 bits:
// the remainder's denominator is the height times 2 * 256 * 15 and must stay
// below 2^30 (a little over 546 pixels).
constexpr std::int64_t kMaxEdgeHeight = (std::int64_t(1) << 30) / (2 * kGridX * kGridY);

class Rasterizer {
public:
    // Builds the edges of `path` through `m` for a w x h image. False when
    // the path is not one this handles.
    bool build(const cairo_path_t* path, const cairo_matrix_t& m, int w, int h);
    // Renders into the cleared image with the source's alpha byte a8.
    bool render(unsigned a8, unsigned char* data, int stride);

private:
    // The path as cairo keeps it in fixed point (collinear line segments
    // merged, degenerate ones dropped).
    void moveTo(Fixed p);
    void lineTo(Fixed p);
    void closePath();
    // Its edges as cairo's filler makes them.
    bool addEdge(Fixed a, Fixed b);
    bool makeEdges();

    void stepRow(Edge& e) const {
        advance(e, rowSteps_[static_cast<size_t>(e.id)].quo, rowSteps_[static_cast<size_t>(e.id)].rem);
    }
    // The cell a pixel row further down, without moving the edge.
    std::int32_t cellAfterRow(Edge e) const {
        stepRow(e);
        return e.cell;
    }
    void mergeNew(std::vector<int>& ids);
    void mergeFew(std::vector<int>& ids);
    void mergeSorted(const Edge* const* order, size_t m);
    void subRow(std::vector<int>* next);
    bool fullRow();
    bool canDoFullRow();
    void renderEdge(Edge& e, int sign);
    void stepRows(int count);
    void touch(int ix) {
        lo_ = std::min(lo_, ix);
        hi_ = std::max(hi_, ix);
    }
    void blit(int y, int rows, unsigned a8, unsigned char* data, int stride);

    enum Op : std::uint8_t { kMove, kLine, kClose };
    std::vector<Op> ops_;
    std::vector<Fixed> points_;
    Fixed current_, lastMove_;
    bool hasCurrent_ = false, needsMoveTo_ = true;
    bool diagonal_ = false;
    // The polygon's columns (24.8): cairo writes the pixels between them
    // and counts the cells left of them only for the height they carry.
    std::int32_t boxMin_ = INT_MAX, boxMax_ = INT_MIN;

    int w_ = 0, h_ = 0;
    // Every edge, by the pixel row it starts in (in the order they were
    // made), and where in its row.
    std::vector<Edge> edges_;
    std::vector<RowStep> rowSteps_;
    std::vector<int> edgeTop_;
    std::vector<std::vector<int>> rows_;
    std::vector<int> sub_[kGridY];

    ActiveEdges active_;
    std::vector<Edge> fresh_, sorted_;
    std::vector<const Edge*> order_;
    std::vector<size_t> before_;
    std::vector<int> next_;
    // As the converter keeps them: a bound on the sub-rows left of the
    // active edges (at most 0 when it must be counted again), and whether
    // they are all vertical.
    int minHeight_ = 0;
    bool vertical_ = true;

    // A row's cells: the area left of the edges in each, and the height
    // they cover (carried to the right), the converter's two 16-bit counts
    // in one word (cellWord()), so that an edge adds to a cell once.
    std::vector<std::int32_t> cells_;
    int lo_ = INT_MAX, hi_ = INT_MIN;
};

void Rasterizer::moveTo(Fixed p) {
    // A new sub-path: its move-to is kept only once a line follows.
    needsMoveTo_ = true;
    hasCurrent_ = true;
    current_ = p;
    lastMove_ = p;
}

void Rasterizer::lineTo(Fixed p) {
    if (!hasCurrent_) return moveTo(p);
    if (needsMoveTo_) {
        needsMoveTo_ = false;
        lastMove_ = current_;
        ops_.push_back(kMove);
        points_.push_back(current_);
    }
    if (ops_.back() != kMove && p == current_) return;
    if (ops_.back() == kLine) {
        const Fixed pen = points_[points_.size() - 2];
        bool drop = pen == current_;
        if (!drop) {
            // The same direction exactly (the cross product in 64 bits), not
            // reversed: the previous segment just grows.
            const std::int64_t pdx = current_.x - pen.x, pdy = current_.y - pen.y;
            const std::int64_t sdx = p.x - current_.x, sdy = p.y - current_.y;
            const bool backwards = ((pdx ^ sdx) | (pdy ^ sdy)) < 0;
            drop = pdy * sdx == sdy * pdx && !backwards;
        }
        if (drop) {
            ops_.pop_back();
            points_.pop_back();
        }
    }
    current_ = p;
    ops_.push_back(kLine);
    points_.push_back(p);
}

void Rasterizer::closePath() {
    if (!hasCurrent_) return;
    lineTo(lastMove_);
    if (ops_.back() == kLine) {
        ops_.pop_back();
        points_.pop_back();
    }
    needsMoveTo_ = true;
    ops_.push_back(kClose);
}

bool Rasterizer::addEdge(Fixed a, Fixed b) {
    diagonal_ = diagonal_ || (a.x != b.x && a.y != b.y);
    if (a.y == b.y) return true;
    int dir = 1;
    if (a.y > b.y) {
        std::swap(a, b);
        dir = -1;
    }
    if (b.y - a.y >= kMaxEdgeHeight) return false;
    // cairo composites only the columns of the polygon's box, rounded out.
    boxMin_ = std::min({boxMin_, a.x, b.x});
    boxMax_ = std::max({boxMax_, a.x, b.x});
    // Rounded to the nearest sub-row.
    const int ytop = static_cast<int>((std::int64_t(a.y) * kGridY + kGridX / 2) >> 8);
    const int ybot = static_cast<int>((std::int64_t(b.y) * kGridY + kGridX / 2) >> 8);
    if (ybot <= ytop) return true;
    Edge e;
    e.left = ybot - ytop;
    e.dir = dir;
    e.id = static_cast<std::int32_t>(edges_.size());
    rowSteps_.emplace_back();
    if (a.x == b.x) {
        e.cell = a.x;
    } else {
        // x at the middle of each sub-row, in units of 1 / (2 * 256 * 15 * height).
        const std::int64_t ex = std::int64_t(b.x - a.x) * kGridX;
        const std::int64_t ey = std::int64_t(b.y - a.y) * kGridY * 2 * kGridX;
        RowStep& row = rowSteps_.back();
        // The converter halves its step as it stores it (each part rounded
        // towards zero); the step itself only its exact value matters.
        row.halfQuo = static_cast<std::int32_t>(ex * 2 * kGridX / ey / 2);
        row.halfRem = static_cast<std::int32_t>(ex * 2 * kGridX % ey / 2);
        floorDiv(ex * 2 * kGridX, ey, e.stepQuo, e.stepRem);
        std::int64_t t = (std::int64_t(2) * ytop + 1) << 8;
        t -= std::int64_t(a.y) * kGridY * 2;
        t *= ex;
        std::int64_t quo = t / ey + a.x, rem = t % ey;
        if (rem < 0) {
            --quo;
            rem += ey;
        } else if (rem >= ey) {
            ++quo;
            rem -= ey;
        }
        if (e.left >= kGridY) floorDiv(ex * (2 * kGridY << 8), ey, row.quo, row.rem);
        e.dy = static_cast<std::int32_t>(ey);
        // Half a column on.
        rem += e.dy / 2;
        if (rem >= ey) {
            ++quo;
            rem -= ey;
        }
        e.cell = static_cast<std::int32_t>(quo);
        e.rem = static_cast<std::int32_t>(rem);
    }
    rows_[ytop / kGridY].push_back(static_cast<int>(edges_.size()));
    edges_.push_back(e);
    edgeTop_.push_back(ytop);
    return true;
}

bool Rasterizer::makeEdges() {
    diagonal_ = false;
    boxMin_ = INT_MAX, boxMax_ = INT_MIN;
    Fixed cur, move;
    size_t pi = 0;
    for (Op op : ops_) {
        if (op == kMove) {
            if (!addEdge(cur, move)) return false;
            cur = move = points_[pi++];
        } else if (op == kLine) {
            const Fixed p = points_[pi++];
            if (!addEdge(cur, p)) return false;
            cur = p;
        } else {
            if (!addEdge(cur, move)) return false;
            cur = move;
        }
    }
    // A path of only horizontal and vertical lines cairo fills by another
    // route (as boxes).
    return addEdge(cur, move) && diagonal_;
}

bool Rasterizer::build(const cairo_path_t* path, const cairo_matrix_t& m, int w, int h) {
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096 || !path || path->status != CAIRO_STATUS_SUCCESS) return false;
    w_ = w, h_ = h;
    ops_.clear();
    points_.clear();
    hasCurrent_ = false, needsMoveTo_ = true;
    current_ = lastMove_ = {};
    // Every point must lie on the image: cairo would clip the others.
    const double xmax = static_cast<double>(w) * kGridX, ymax = static_cast<double>(h) * kGridX;
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        const cairo_path_data_t& d = path->data[i];
        if (d.header.length < 1 || i + d.header.length > path->num_data) return false;
        if (d.header.type == CAIRO_PATH_CLOSE_PATH) {
            closePath();
            continue;
        }
        if (d.header.type == CAIRO_PATH_CURVE_TO || d.header.length < 2) return false;
        double x = path->data[i + 1].point.x, y = path->data[i + 1].point.y;
        cairo_matrix_transform_point(&m, &x, &y);
        if (!(x >= 0 && y >= 0 && x <= w && y <= h)) return false;
        const Fixed p {toFixed(x), toFixed(y)};
        if (p.x < 0 || p.y < 0 || p.x > xmax || p.y > ymax) return false;
        if (d.header.type == CAIRO_PATH_MOVE_TO)
            moveTo(p);
        else
            lineTo(p);
    }
    edges_.clear();
    edgeTop_.clear();
    rowSteps_.clear();
    rows_.resize(static_cast<size_t>(h) + 1);
    for (auto& r : rows_) r.clear();
    return makeEdges();
}

// New edges join the active ones as cairo's merge sort puts them: the new
// edges sorted among themselves, then merged, and among equal cells the list
// being walked goes first.
void Rasterizer::mergeNew(std::vector<int>& ids) {
    if (ids.size() == 1) {
        // Most often one edge starts: it goes after the active edges at its
        // cell or left of it, where the merge below would put it.
        const Edge& e = edges_[static_cast<size_t>(ids[0])];
        ids.clear();
        const std::int32_t* cells = active_.col(ActiveEdges::kCell);
        active_.insert(static_cast<size_t>(std::upper_bound(cells, cells + active_.size(), e.cell) - cells), e);
        return;
    }
    if (ids.size() <= 3) return mergeFew(ids);
    // Sorting a linked list bottom-up, exactly as the converter does (its
    // order among equal cells is what the later rows see).
    fresh_.clear();
    for (int id : ids) fresh_.push_back(edges_[static_cast<size_t>(id)]);
    ids.clear();
    const int n = static_cast<int>(fresh_.size());
    next_.assign(static_cast<size_t>(n), -1);
    for (int i = 0; i + 1 < n; ++i) next_[static_cast<size_t>(i)] = i + 1;
    auto cell = [&](int i) { return fresh_[static_cast<size_t>(i)].cell; };
    auto nx = [&](int i) -> int& { return next_[static_cast<size_t>(i)]; };
    auto merge = [&](int a, int b) {
        int head;
        int* link = &head;
        bool fromA = cell(a) <= cell(b);
        while (true) {
            if (fromA) {
                *link = a;
                while (a >= 0 && cell(a) <= cell(b)) link = &nx(a), a = nx(a);
                *link = b;
                if (a < 0) return head;
            } else {
                *link = b;
                while (b >= 0 && cell(b) <= cell(a)) link = &nx(b), b = nx(b);
                *link = a;
                if (b < 0) return head;
            }
            fromA = !fromA;
        }
    };
    auto sort = [&](auto& self, int list, unsigned level, int& headOut) -> int {
        int other = nx(list);
        if (other < 0) {
            headOut = list;
            return -1;
        }
        int remaining = nx(other);
        if (cell(list) <= cell(other)) {
            headOut = list;
            nx(other) = -1;
        } else {
            headOut = other;
            nx(other) = list;
            nx(list) = -1;
        }
        for (unsigned i = 0; i < level && remaining >= 0; ++i) {
            int sorted;
            remaining = self(self, remaining, i, sorted);
            headOut = merge(headOut, sorted);
        }
        return remaining;
    };
    int head;
    sort(sort, 0, UINT_MAX, head);
    order_.clear();
    for (int b = head; b >= 0; b = nx(b)) order_.push_back(&fresh_[static_cast<size_t>(b)]);
    mergeSorted(order_.data(), order_.size());
}

// New edges in their order among themselves merged with the active edges,
// which end in a sentinel beyond every cell (the new ones are used up
// first): where each new one lands, as the count of active edges before it,
// then all moved into place from the back.
void Rasterizer::mergeSorted(const Edge* const* order, size_t m) {
    const size_t na = active_.size();
    sorted_.clear();
    before_.clear();
    size_t i = 0, b = 0;
    const std::int32_t* cells = active_.col(ActiveEdges::kCell);
    bool fromA = na > 0 && cells[0] <= order[0]->cell;
    while (b < m) {
        if (fromA) {
            i = static_cast<size_t>(std::upper_bound(cells + i, cells + na, order[b]->cell) - cells);
        } else {
            const std::int32_t x = i < na ? cells[i] : INT_MAX;
            while (b < m && order[b]->cell <= x) {
                sorted_.push_back(*order[b]);
                before_.push_back(i);
                ++b;
            }
        }
        fromA = !fromA;
    }
    active_.insertAll(sorted_, before_);
}

// Two or three new edges, in the order the merge sort above leaves them:
// the first two by cell (the second first only when it is left of the
// first), the third after those of them at its cell or left of it.
void Rasterizer::mergeFew(std::vector<int>& ids) {
    const Edge* order[3];
    const size_t m = ids.size();
    const Edge& e0 = edges_[static_cast<size_t>(ids[0])];
    const Edge& e1 = edges_[static_cast<size_t>(ids[1])];
    if (e0.cell <= e1.cell)
        order[0] = &e0, order[1] = &e1;
    else
        order[0] = &e1, order[1] = &e0;
    if (m == 3) {
        const Edge* e2 = &edges_[static_cast<size_t>(ids[2])];
        if (order[1]->cell <= e2->cell) {
            order[2] = e2;
        } else if (order[0]->cell <= e2->cell) {
            order[2] = order[1], order[1] = e2;
        } else {
            order[2] = order[1], order[1] = order[0], order[0] = e2;
        }
    }
    ids.clear();
    mergeSorted(order, m);
}

// One sub-row: the spans where the winding is not zero, at the edges' cells,
// then every edge a sub-row down, kept in order as the converter's insertion
// sort keeps it (each edge, in the order they were, goes after those at its
// new cell or left of it); edges that end leave.
void Rasterizer::subRow(std::vector<int>* next) {
    const size_t n = active_.size();
    if (n == 0) return;
    std::int32_t* cell = active_.col(ActiveEdges::kCell);
    // The cells are in order: the first and the last bound what this
    // sub-row touches.
    lo_ = std::min(lo_, cell[0] >> 8);
    hi_ = std::max(hi_, cell[n - 1] >> 8);
    // An edge that ends where the next of its outline starts (`next` holds
    // the edges of the next sub-row in this row): where that one alone
    // starts there and falls where the ended one was, after the edges at its
    // cell or left of it and before the others, it takes the place, as the
    // removal and the merge would put it.
    const Edge* alone = next && next->size() == 1 ? &edges_[static_cast<size_t>((*next)[0])] : nullptr;
    const SubRowWalk walk = walkSubRow(active_, cells_.data(), alone);
    if (const size_t k = walk.slot; k != SubRowWalk::kNoSlot) {
        if (walk.ended == 1 && !walk.disorder && (k == 0 || cell[k - 1] <= alone->cell) &&
            (k + 1 == active_.size() || alone->cell < cell[k + 1])) {
            next->clear();
            minHeight_ = -1;
            return;
        }
        active_.erase(k);
    }
    if (!active_.empty()) minHeight_ = -1;
    if (walk.disorder) active_.sortByCell();
}

bool Rasterizer::canDoFullRow() {
    if (minHeight_ <= 0) {
        int minHeight = INT_MAX;
        bool vertical = true;
        const std::int32_t* left = active_.col(ActiveEdges::kLeft);
        const std::int32_t* dy = active_.col(ActiveEdges::kDy);
        for (size_t k = 0; k < active_.size(); ++k) {
            minHeight = std::min(minHeight, static_cast<int>(left[k]));
            vertical = vertical && dy[k] == kVertical;
        }
        vertical_ = vertical;
        minHeight_ = minHeight;
    }
    if (minHeight_ < kGridY) return false;
    std::int32_t prev = INT_MIN;
    for (size_t k = 0; k < active_.size(); ++k) {
        const std::int32_t cell = cellAfterRow(active_.get(k));
        if (cell < prev) return false;
        prev = cell;
    }
    return true;
}

// The exact area an edge covers in each cell it crosses on a whole pixel
// row: the line from where it crosses the row's top to where it crosses its
// bottom (its samples moved back half a sub-row), in exact fractions.
void Rasterizer::renderEdge(Edge& e, int sign) {
    Position x1 = sample(e);
    stepRow(e);
    Position x2 = sample(e);
    if (e.dy != kVertical) {
        const RowStep& step = rowSteps_[static_cast<size_t>(e.id)];
        x1 = halfBack(e, step, x1);
        x2 = halfBack(e, step, x2);
    }
    int ix1 = x1.quo >> 8, fx1 = x1.quo & (kGridX - 1);
    int ix2 = x2.quo >> 8, fx2 = x2.quo & (kGridX - 1);
    auto add = [&](int ix, std::int64_t a, std::int64_t hgt) {
        cells_[ix] += cellWord(static_cast<std::int32_t>(a), static_cast<std::int32_t>(hgt));
    };
    if (ix1 == ix2) {
        touch(ix1);
        add(ix1, sign * (fx1 + fx2) * kGridY, sign * kGridY);
        return;
    }
    if (ix2 < ix1) {
        std::swap(ix1, ix2);
        std::swap(fx1, fx2);
        std::swap(x1, x2);
    }
    touch(ix1);
    touch(ix2);
    // Sub-rows (exactly, as quotient and remainder of dx) the edge spends
    // left of each column line it crosses.
    const std::int64_t dx = std::int64_t(x2.quo - x1.quo) * e.dy + (x2.rem - x1.rem);
    std::int64_t t = std::int64_t(ix1 + 1) * kGridX * e.dy;
    t -= std::int64_t(x1.quo) * e.dy + x1.rem;
    t *= kGridY;
    std::int64_t yQuo = t / dx, yRem = t % dx;
    add(ix1, sign * yQuo * (kGridX + fx1), sign * yQuo);
    std::int64_t yLast = yQuo;
    if (ix1 + 1 < ix2) {
        const std::int64_t per = std::int64_t(kGridY) * kGridX * e.dy, perQuo = per / dx, perRem = per % dx;
        for (int ix = ix1 + 1; ix != ix2; ++ix) {
            yQuo += perQuo;
            yRem += perRem;
            if (yRem >= dx) {
                ++yQuo;
                yRem -= dx;
            }
            add(ix, sign * (yQuo - yLast) * kGridX, sign * (yQuo - yLast));
            yLast = yQuo;
        }
    }
    add(ix2, sign * (kGridY - yLast) * fx2, sign * (kGridY - yLast));
}

// A whole pixel row at once: each span's left and right edge covers its
// trapezoid; edges inside a span only move on.
bool Rasterizer::fullRow() {
    const size_t n = active_.size();
    bool removed = false;
    auto dec = [&](Edge& e) {
        e.left -= kGridY;
        if (e.left == 0) {
            removed = true;
            minHeight_ = -1;
        }
    };
    size_t k = 0;
    while (k < n) {
        Edge left = active_.get(k);
        dec(left);
        int winding = left.dir;
        size_t r = k + 1;
        Edge right;
        while (true) {
            if (r >= n) return false;  // an open polygon: cannot happen
            right = active_.get(r);
            dec(right);
            winding += right.dir;
            const std::int32_t nextCell = r + 1 < n ? active_.cell(r + 1) : INT_MAX;
            if (winding == 0 && nextCell != right.cell) break;
            stepRow(right);
            active_.set(r, right);
            ++r;
        }
        renderEdge(left, 1);
        renderEdge(right, -1);
        active_.set(k, left);
        active_.set(r, right);
        k = r + 1;
    }
    if (removed) active_.eraseEnded(0);
    return true;
}

void Rasterizer::stepRows(int count) {
    bool removed = false;
    std::int32_t* left = active_.col(ActiveEdges::kLeft);
    for (size_t k = 0; k < active_.size(); ++k) {
        left[k] -= count * kGridY;
        if (left[k] == 0) {
            removed = true;
            minHeight_ = -1;
        }
    }
    if (removed) active_.eraseEnded(0);
}

inline std::uint8_t mul8(unsigned a, unsigned b) {
    const unsigned t = a * b + 0x7f;
    return static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
}

void Rasterizer::blit(int y, int rows, unsigned a8, unsigned char* data, int stride) {
    if (lo_ > hi_) return;
    const int first = std::max(lo_, boxMin_ >> 8);
    const int end = std::min({hi_, (boxMax_ + kGridX - 1) / kGridX - 1, w_ - 1});
    unsigned char* row = data + static_cast<size_t>(y) * stride;
    std::int32_t* cells = cells_.data();
    std::int16_t cover = 0;
    for (int x = lo_; x < first; ++x) {
        cover = static_cast<std::int16_t>(cover + cellHeight(cells[x]) * 2 * kGridX);
        cells[x] = 0;
    }
    // Eight pixels at a time: the running sum of the heights in 16 bits, as
    // the converter keeps it, and each alpha in 32 bits, of which the
    // converter keeps the low byte.
    int x = first;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(256), low = _mm_set1_epi32(0xff);
    const __m128i source = _mm_set1_epi16(static_cast<short>(a8)), half = _mm_set1_epi16(0x7f);
    __m128i carry = _mm_set1_epi16(cover);
    for (; x + 8 <= end + 1; x += 8) {
        auto* cp = reinterpret_cast<__m128i*>(cells + x);
        const __m128i p0 = _mm_loadu_si128(cp), p1 = _mm_loadu_si128(cp + 1);
        _mm_storeu_si128(cp, zero);
        _mm_storeu_si128(cp + 1, zero);
        // Each word's two counts: the area its low half, sign-extended.
        const __m128i a0 = _mm_srai_epi32(_mm_slli_epi32(p0, 16), 16);
        const __m128i a1 = _mm_srai_epi32(_mm_slli_epi32(p1, 16), 16);
        const __m128i a = _mm_packs_epi32(a0, a1);
        const __m128i hgt = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(p0, a0), 16),
                                            _mm_srai_epi32(_mm_sub_epi32(p1, a1), 16));
        __m128i c = _mm_slli_epi16(hgt, 9);
        c = _mm_add_epi16(c, _mm_slli_si128(c, 2));
        c = _mm_add_epi16(c, _mm_slli_si128(c, 4));
        c = _mm_add_epi16(c, _mm_slli_si128(c, 8));
        c = _mm_add_epi16(c, carry);
        carry = _mm_shufflehi_epi16(c, 0xff);
        carry = _mm_unpackhi_epi64(carry, carry);
        // (v * 17 + 256) >> 9: 255 / (2 * 256 * 15), as the converter
        // rounds it.
        const __m128i v = _mm_sub_epi16(c, a);
        const __m128i sign = _mm_srai_epi16(v, 15);
        __m128i lo = _mm_unpacklo_epi16(v, sign), hi = _mm_unpackhi_epi16(v, sign);
        lo = _mm_and_si128(_mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(lo, 4), lo), round), 9), low);
        hi = _mm_and_si128(_mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(hi, 4), hi), round), 9), low);
        __m128i alpha = _mm_packs_epi32(lo, hi);
        if (a8 != 255) {
            // mul8, eight at a time (every sum stays below 2^16).
            const __m128i t = _mm_add_epi16(_mm_mullo_epi16(alpha, source), half);
            alpha = _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(t, 8), t), 8);
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(alpha, alpha));
    }
    cover = static_cast<std::int16_t>(_mm_cvtsi128_si32(carry));
#endif
    for (; x <= hi_; ++x) {
        cover = static_cast<std::int16_t>(cover + cellHeight(cells[x]) * 2 * kGridX);
        const std::int16_t v = static_cast<std::int16_t>(cover - cellArea(cells[x]));
        cells[x] = 0;
        if (x > end) continue;
        // 255 / (2 * 256 * 15), as the converter rounds it.
        const auto alpha = static_cast<std::uint8_t>((v * 17 + 256) >> 9);
        row[x] = a8 == 255 ? alpha : mul8(alpha, a8);
    }
    for (int r = 1; r < rows && end >= first; ++r)
        std::memcpy(row + static_cast<size_t>(r) * stride + first, row + first, static_cast<size_t>(end - first + 1));
    lo_ = INT_MAX, hi_ = INT_MIN;
}

bool Rasterizer::render(unsigned a8, unsigned char* data, int stride) {
    static_assert(kFullArea == 7680, "the alpha conversion below is for this grid");
    cells_.assign(static_cast<size_t>(w_) + kCellPad, 0);
    lo_ = INT_MAX, hi_ = INT_MIN;
    active_.clear();
    for (auto& s : sub_) s.clear();
    minHeight_ = 0;
    vertical_ = true;
    const int h = h_;
    for (int i = 0, j; i < h; i = j) {
        j = i + 1;
        bool full = false;
        {
            int maxSub = 0;
            for (int id : rows_[static_cast<size_t>(i)]) {
                const Edge& e = edges_[static_cast<size_t>(id)];
                const int s = edgeTop_[static_cast<size_t>(id)] - i * kGridY;
                sub_[s].push_back(id);
                maxSub = std::max(maxSub, s);
                minHeight_ = std::min(minHeight_, static_cast<int>(e.left));
                vertical_ = vertical_ && e.dy == kVertical;
            }
            if (maxSub == 0) {
                if (!sub_[0].empty()) mergeNew(sub_[0]);
                if (active_.empty()) {
                    minHeight_ = INT_MAX;
                    vertical_ = true;
                    while (j < h && rows_[static_cast<size_t>(j)].empty()) ++j;
                    continue;
                }
                full = canDoFullRow();
            }
        }
        if (full) {
            if (!fullRow()) return false;
            if (vertical_) {
                while (j < h && rows_[static_cast<size_t>(j)].empty() && minHeight_ >= 2 * kGridY) {
                    minHeight_ -= kGridY;
                    ++j;
                }
                if (j != i + 1) stepRows(j - (i + 1));
            }
        } else {
            for (int s = 0; s < kGridY; ++s) {
                if (!sub_[s].empty()) mergeNew(sub_[s]);
                subRow(s + 1 < kGridY ? &sub_[s + 1] : nullptr);
            }
        }
        blit(i, j - i, a8, data, stride);
        minHeight_ -= kGridY;
    }
    return true;
}

// One rasterizer a thread: its arrays are kept between fills.
Rasterizer& scratch() {
    thread_local Rasterizer r;
    return r;
}

unsigned alphaByte(double alpha) {
    // cairo keeps a colour's alpha in 16 bits; an A8 fill takes the top byte.
    const double a = std::clamp(alpha, 0.0, 1.0);
    return static_cast<unsigned>(static_cast<std::uint16_t>(a * 65535.0 + 0.5)) >> 8;
}

}  // namespace

bool rasterizePetalPath(const cairo_path_t* path, const cairo_matrix_t& m, double alpha, unsigned char* data, int w,
                        int h, int stride) {
    Rasterizer& r = scratch();
    if (!r.build(path, m, w, h)) return false;
    if (r.render(alphaByte(alpha), data, stride)) return true;
    std::memset(data, 0, static_cast<size_t>(stride) * h);
    return false;
}

namespace {

// The rasterizer's check against this cairo; whether the next one is made
// to fail; whether the rasterizer is used at all.
CairoCheck gRasterizerCheck;
std::atomic<bool> gSpoil {false};
std::atomic<bool> gEnabled {true};

// Where a check of the view's own work against this cairo found `differ`
// differences (of `unit`), the log says how many and what is done instead.
CairoCheck::LogLine doneInstead(const char* what, const char* unit, const char* instead) {
    return [=](std::size_t differ) {
        return std::string("view: ") + what + " and this cairo (" + cairo_version_string() + ") differ in " +
               std::to_string(differ) + " " + unit + " of their check; " + instead;
    };
}

// What cairo_fill puts into a cleared w x h mask, and ours.
struct Masks {
    std::vector<unsigned char> cairo, own;
    bool handled = false;
};

Masks fillBoth(const cairo_path_t* path, const cairo_matrix_t& m, double alpha, int w, int h) {
    Masks out;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_matrix(cr, &m);
    cairo_append_path(cr, path);
    cairo_set_source_rgba(cr, 0, 0, 0, alpha);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    out.cairo.assign(d, d + static_cast<size_t>(stride) * h);
    cairo_surface_destroy(s);
    out.own.assign(out.cairo.size(), 0);
    out.handled = rasterizePetalPath(path, m, alpha, out.own.data(), w, h, stride);
    return out;
}

// A fixed set the rasterizer must agree on: petals at the view's scales and
// the halo's resolution, overlapping and crossing polygons, edges along the
// pixel and sub-row lines. Returns how many bytes differ (or cases it
// refused, counted as one byte each).
size_t checkAgainstCairo(bool spoil) {
    size_t differ = 0;
    cairo_surface_t* scratchSurface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    auto compare = [&](cairo_t* cr, const cairo_matrix_t& m, double alpha, int w, int h) {
        cairo_path_t* path = cairo_copy_path_flat(cr);
        Masks k = fillBoth(path, m, alpha, w, h);
        cairo_path_destroy(path);
        if (!k.handled) {
            ++differ;
            return;
        }
        if (spoil) {
            k.own[k.own.size() / 2] ^= 1;
            spoil = false;
        }
        for (size_t i = 0; i < k.own.size(); ++i) differ += k.own[i] != k.cairo[i];
    };
    float spectrum[64];
    for (int j = 0; j < 64; ++j) spectrum[j] = static_cast<float>(-34 - 0.4 * j + 9 * std::sin(0.9 * j));
    struct Case {
        double scale;
        int reduce;
        double alpha, level, now, ox, oy;
    };
    static const Case cases[] = {
        {1, 1, 1, 0.9, 12.3, 0.0, 0.0},
        {1, 2, 0.35, 0.9, 12.3, 0.0, 0.0},
        {1.5, 4, 0.35, 1.0, 7.7, 0.3, 0.6},
    };
    for (const Case& c : cases) {
        cairo_t* cr = cairo_create(scratchSurface);
        cairo_scale(cr, c.scale, c.scale);
        double sumM = 0;
        appendPetals(cr, {115, 102}, spectrum, c.level, c.now, sumM);
        cairo_set_tolerance(cr, 0.25);
        // The mask's device space, as a glow's mask places the petals' box.
        const int pad = 8;
        cairo_matrix_t m;
        cairo_matrix_init(&m, c.scale / c.reduce, 0, 0, c.scale / c.reduce, (c.ox - c.scale * 13 + pad) / c.reduce,
                          (c.oy + pad) / c.reduce);
        const int size = static_cast<int>(std::ceil((204 * c.scale + 2 * pad + 1) / c.reduce));
        compare(cr, m, c.alpha, size, size);
        cairo_destroy(cr);
    }
    // Overlapping and crossing outlines, horizontal and vertical edges,
    // corners on pixel and sub-row lines.
    cairo_t* cr = cairo_create(scratchSurface);
    const double sub = 1.0 / 15;
    const double shapes[][8] = {
        {2, 2, 30, 4, 12, 28, 2, 2},
        {10, 3, 28, 27, 3, 20, 10, 3},
        {4, 4 + 7 * sub, 20, 4 + 7 * sub, 26, 20, 4, 24},
        {16, 1, 16, 30, 5.5, 12 + 3 * sub, 16, 1},
        {1, 28, 31, 2, 31, 28, 1, 2},
    };
    for (const auto& q : shapes) {
        cairo_move_to(cr, q[0], q[1]);
        for (int k = 2; k < 8; k += 2) cairo_line_to(cr, q[k], q[k + 1]);
        cairo_close_path(cr);
    }
    cairo_matrix_t unit;
    cairo_matrix_init_identity(&unit);
    compare(cr, unit, 1, 32, 32);
    compare(cr, unit, 0.35, 32, 32);
    cairo_destroy(cr);
    // Edges that end on the last line of a row, beside each other.
    cr = cairo_create(scratchSurface);
    for (int k = 0; k < 3; ++k) {
        const double x = 1 + 10 * k, y = 1 + 9 * k * sub;
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + 8, y + 0.1 * k);
        cairo_line_to(cr, x + 0.3 * k, y + 8 + k);
        cairo_close_path(cr);
    }
    // A whole row that reaches past the corner on the box's right.
    cairo_move_to(cr, 31, 12.03);
    cairo_line_to(cr, 1, 15);
    cairo_line_to(cr, 1, 12.03);
    cairo_close_path(cr);
    compare(cr, unit, 1, 32, 32);
    cairo_destroy(cr);
    cairo_surface_destroy(scratchSurface);
    return differ;
}

}  // namespace

bool petalRasterizerAgrees() {
    return gRasterizerCheck.passes([] { return checkAgainstCairo(gSpoil.exchange(false)); },
                                   doneInstead("the petal rasterizer", "bytes", "cairo fills the petals"));
}

void resetPetalRasterizerCheck(bool spoil) {
    gSpoil.store(spoil);
    gRasterizerCheck.reset();
}

bool useWidePetalWalk(bool on) { return gWideWalk.choose(on); }

void enablePetalRasterizer(bool on) { gEnabled.store(on); }

namespace {

// cairo's flattening of a curve, its spline decomposition in 24.8 fixed
// point: halved by de Casteljau until both control points lie within the
// tolerance of the chord; each piece's start (one that repeats the point
// before left out), then the curve's end.
struct Knots {
    Fixed a, b, c, d;
};

Fixed halfWay(Fixed a, Fixed b) { return {a.x + ((b.x - a.x) >> 1), a.y + ((b.y - a.y) >> 1)}; }

double fromFixed(std::int32_t f) { return static_cast<double>(f) / 256.0; }

// An upper bound of the squared distance of the control points from the
// chord.
double chordError(const Knots& k) {
    double bdx = fromFixed(k.b.x - k.a.x), bdy = fromFixed(k.b.y - k.a.y);
    double cdx = fromFixed(k.c.x - k.a.x), cdy = fromFixed(k.c.y - k.a.y);
    if (k.a.x != k.d.x || k.a.y != k.d.y) {
        const double dx = fromFixed(k.d.x - k.a.x), dy = fromFixed(k.d.y - k.a.y);
        const double v = dx * dx + dy * dy;
        auto towards = [&](double& ex, double& ey) {
            const double u = ex * dx + ey * dy;
            if (u <= 0) return;
            if (u >= v) {
                ex -= dx;
                ey -= dy;
            } else {
                ex -= u / v * dx;
                ey -= u / v * dy;
            }
        };
        towards(bdx, bdy);
        towards(cdx, cdy);
    }
    const double berr = bdx * bdx + bdy * bdy, cerr = cdx * cdx + cdy * cdy;
    return berr > cerr ? berr : cerr;
}

template <class Add>
void decompose(Knots s1, double tolerance2, Add& add) {
    if (chordError(s1) < tolerance2) return add(s1.a);
    const Fixed ab = halfWay(s1.a, s1.b), bc = halfWay(s1.b, s1.c), cd = halfWay(s1.c, s1.d);
    const Fixed abbc = halfWay(ab, bc), bccd = halfWay(bc, cd), mid = halfWay(abbc, bccd);
    decompose(Knots {s1.a, ab, abbc, mid}, tolerance2, add);
    decompose(Knots {mid, bccd, cd, s1.d}, tolerance2, add);
}

int flattenUnchecked(cairo_t* cr, Point c, const float* spectrum, double level, double now, double& sumM,
                     std::vector<cairo_path_data_t>& data) {
    data.clear();
    cairo_surface_t* target = cairo_get_group_target(cr);
    double ox, oy, sx, sy;
    cairo_surface_get_device_offset(target, &ox, &oy);
    cairo_surface_get_device_scale(target, &sx, &sy);
    if (ox != 0 || oy != 0 || sx != 1 || sy != 1) return -1;
    // The matrix and the inverse cairo keeps of it (found exactly: a
    // distance has no translation, and a product by 0 or 1 is exact).
    cairo_matrix_t ctm, inverse;
    cairo_get_matrix(cr, &ctm);
    double ixx = 1, iyx = 0, ixy = 0, iyy = 1, ix0 = 0, iy0 = 0;
    cairo_device_to_user_distance(cr, &ixx, &iyx);
    cairo_device_to_user_distance(cr, &ixy, &iyy);
    cairo_device_to_user(cr, &ix0, &iy0);
    cairo_matrix_init(&inverse, ixx, iyx, ixy, iyy, ix0, iy0);
    const double tolerance = cairo_get_tolerance(cr);
    const double tolerance2 = tolerance * tolerance;

    auto element = [&](cairo_path_data_type_t type, int length) {
        cairo_path_data_t h {};
        h.header.type = type;
        h.header.length = length;
        data.push_back(h);
    };
    auto point = [&](Fixed f) {
        cairo_path_data_t p;
        p.point.x = fromFixed(f.x);
        p.point.y = fromFixed(f.y);
        cairo_matrix_transform_point(&inverse, &p.point.x, &p.point.y);
        data.push_back(p);
    };
    auto lineTo = [&](Fixed f) {
        element(CAIRO_PATH_LINE_TO, 2);
        point(f);
    };
    bool plain = true;
    Fixed start;
    const int count = eachPetal(c, spectrum, level, now, sumM, [&](const Point (&p)[7]) {
        Fixed f[7];
        for (int i = 0; i < 7; ++i) {
            double x = p[i].x, y = p[i].y;
            cairo_matrix_transform_point(&ctm, &x, &y);
            f[i] = {toFixed(x), toFixed(y)};
        }
        start = f[0];
        element(CAIRO_PATH_MOVE_TO, 2);
        point(f[0]);
        for (int k = 0; k < 2; ++k) {
            const Knots knots {f[3 * k], f[3 * k + 1], f[3 * k + 2], f[3 * k + 3]};
            // A curve that cairo takes as a line (or drops): left to cairo.
            if (knots.c == knots.d && (knots.a == knots.b || knots.b == knots.d)) plain = false;
            Fixed last = knots.a;
            auto add = [&](Fixed q) {
                if (q == last) return;
                last = q;
                lineTo(q);
            };
            decompose(knots, tolerance2, add);
            lineTo(knots.d);
        }
        element(CAIRO_PATH_CLOSE_PATH, 1);
    });
    if (!plain) return -1;
    // After the last close-path the path is at its sub-path's start.
    if (count > 0) {
        element(CAIRO_PATH_MOVE_TO, 2);
        point(start);
    }
    return count;
}

CairoCheck gFlatteningCheck;

// The same elements with the same numbers, to the bit.
bool samePath(const cairo_path_t* path, const std::vector<cairo_path_data_t>& data) {
    if (path->num_data != static_cast<int>(data.size())) return false;
    for (size_t i = 0; i < data.size();) {
        const cairo_path_data_t& a = path->data[i];
        const cairo_path_data_t& b = data[i];
        if (a.header.type != b.header.type || a.header.length != b.header.length || a.header.length < 1 ||
            i + a.header.length > data.size())
            return false;
        for (int k = 1; k < a.header.length; ++k)
            if (std::memcmp(&path->data[i + k].point, &data[i + k].point, sizeof(a.point)) != 0) return false;
        i += a.header.length;
    }
    return true;
}

// The flattening beside cairo_copy_path_flat at scales and fractional
// origins: the number of cases that differ.
size_t checkFlattening() {
    size_t differ = 0;
    float spectrum[64];
    for (int j = 0; j < 64; ++j) spectrum[j] = static_cast<float>(-30 - 0.4 * j + 12 * std::sin(1.3 * j));
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    std::vector<cairo_path_data_t> ours;
    for (int k = 0; k < 4; ++k) {
        cairo_t* cr = cairo_create(s);
        cairo_scale(cr, 1 + 0.25 * k, 1 + 0.25 * k);
        cairo_translate(cr, 0.37 * k, 0.61 * k);
        cairo_set_tolerance(cr, 0.25);
        double sumOurs = 0, sumCairo = 0;
        const int n = flattenUnchecked(cr, {115, 102}, spectrum, 0.9, 3.1 + k, sumOurs, ours);
        appendPetals(cr, {115, 102}, spectrum, 0.9, 3.1 + k, sumCairo);
        cairo_path_t* theirs = cairo_copy_path_flat(cr);
        if (n <= 0 || !samePath(theirs, ours)) ++differ;
        cairo_path_destroy(theirs);
        cairo_destroy(cr);
    }
    cairo_surface_destroy(s);
    return differ;
}

}  // namespace

int flattenPetals(cairo_t* cr, Point c, const float* spectrum, double level, double now, double& sumM,
                  std::vector<cairo_path_data_t>& data) {
    if (!gFlatteningCheck.passes(checkFlattening, doneInstead("the petals' flattening", "cases", "cairo flattens them")))
        return -1;
    double sum = 0;
    const int count = flattenUnchecked(cr, c, spectrum, level, now, sum, data);
    if (count >= 0) sumM += sum;
    return count;
}

bool fillPetalPath(cairo_t* cr, const cairo_path_t* path, double alpha) {
    if (!gEnabled.load(std::memory_order_relaxed)) return false;
    cairo_surface_t* s = cairo_get_target(cr);
    if (cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE || cairo_image_surface_get_format(s) != CAIRO_FORMAT_A8)
        return false;
    double ox, oy, sx, sy;
    cairo_surface_get_device_offset(s, &ox, &oy);
    cairo_surface_get_device_scale(s, &sx, &sy);
    const cairo_antialias_t aa = cairo_get_antialias(cr);
    if (ox != 0 || oy != 0 || sx != 1 || sy != 1 || cairo_get_operator(cr) != CAIRO_OPERATOR_OVER ||
        aa == CAIRO_ANTIALIAS_NONE || aa == CAIRO_ANTIALIAS_FAST)
        return false;
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // No clip: its extents in device space are the whole image.
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    cairo_identity_matrix(cr);
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    cairo_set_matrix(cr, &m);
    if (x1 > 0 || y1 > 0 || x2 < w || y2 < h) return false;
    if (!petalRasterizerAgrees()) return false;
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    if (!rasterizePetalPath(path, m, alpha, data, w, h, stride)) return false;
    cairo_surface_mark_dirty(s);
    return true;
}

}  // namespace qrvl::ui
