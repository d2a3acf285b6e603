#include "ui/Glow.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <vector>

#include "platform/Log.h"
#include "ui/Avx2.h"
#include "ui/CairoCheck.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qrvl::ui {

namespace {

// cairo's image compositor blends an opaque colour into a pixel by the
// coverage of its span, two channels at a time, with its own rounding of
// byte products (0x7f where pixman's compositing adds 0x80).
inline std::uint32_t mul8x2(std::uint32_t x, unsigned a) {
    const std::uint32_t t = (x & 0xff00ff) * a + 0x7f007f;
    return ((t + ((t >> 8) & 0xff00ff)) >> 8) & 0xff00ff;
}

inline std::uint32_t add8x2(std::uint32_t a, std::uint32_t b) {
    std::uint32_t t = a + b;
    t |= 0x1000100 - ((t >> 8) & 0xff00ff);
    return t & 0xff00ff;
}

inline std::uint32_t lerp8x4(std::uint32_t src, unsigned a, std::uint32_t dst) {
    const unsigned na = 255 - a;
    return add8x2(mul8x2(src, a), mul8x2(dst, na)) | add8x2(mul8x2(src >> 8, a), mul8x2(dst >> 8, na)) << 8;
}

// The view's own drawing beside this cairo's, where it found a difference:
// those shapes are drawn directly.
CairoCheck::LogLine drawnDirectly(const char* what) {
    return [what](std::size_t) {
        return std::string("view: ") + what + " differs from this cairo (" + cairo_version_string() +
               "); they are drawn directly";
    };
}

}  // namespace

std::array<int, 3> boxesForGauss(double sigma) {
    // Three boxes of widths wl (the first m) and wl + 2 (the rest) whose
    // summed variance equals sigma squared.
    constexpr int n = 3;
    if (sigma <= 0) return {1, 1, 1};
    double wIdeal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
    int wl = static_cast<int>(std::floor(wIdeal));
    if (wl % 2 == 0) --wl;
    wl = std::max(wl, 1);
    int wu = wl + 2;
    double mIdeal = (12.0 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4.0);
    int m = static_cast<int>(std::lround(mIdeal));
    m = std::clamp(m, 0, n);
    std::array<int, 3> out {};
    for (int i = 0; i < n; ++i) out[i] = i < m ? wl : wu;
    return out;
}

namespace {

// One box pass down the columns, a row at a time (running sums per column),
// from src to dst (both w x h with the given strides). Nothing aliases: the
// loops over a row go wide.
#if defined(__SSE2__)
// The same with 16-bit sums, eight columns to a register, for boxes up to
// 257 wide (the sum of a box of bytes fits): the rounded product's high half
// is the high half of sum x scale plus the top bit of its low half.
void boxColumns16(const unsigned char* __restrict src, int sstride, unsigned char* __restrict dst, int dstride, int w,
                  int h, int r, unsigned scale) {
    thread_local std::vector<std::uint16_t> store;
    const int lanes = (w + 15) / 16 * 16;
    store.assign(static_cast<size_t>(lanes), 0);
    std::uint16_t* __restrict sum = store.data();
    const __m128i k = _mm_set1_epi16(static_cast<short>(scale));
    // Sixteen columns of a row as two registers of 16-bit values; the tail
    // of a row is read through a copy.
    auto load = [w](const unsigned char* row, int x, __m128i& lo, __m128i& hi) {
        __m128i b;
        if (x + 16 <= w) {
            b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        } else {
            alignas(16) unsigned char tail[16] = {};
            std::memcpy(tail, row + x, static_cast<size_t>(w - x));
            b = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        }
        lo = _mm_unpacklo_epi8(b, _mm_setzero_si128());
        hi = _mm_unpackhi_epi8(b, _mm_setzero_si128());
    };
    auto at = [sum](int x) { return reinterpret_cast<__m128i*>(sum + x); };
    for (int y = 0; y <= r && y < h; ++y) {
        const unsigned char* row = src + static_cast<size_t>(y) * sstride;
        for (int x = 0; x < w; x += 16) {
            __m128i lo, hi;
            load(row, x, lo, hi);
            _mm_store_si128(at(x), _mm_add_epi16(_mm_load_si128(at(x)), lo));
            _mm_store_si128(at(x + 8), _mm_add_epi16(_mm_load_si128(at(x + 8)), hi));
        }
    }
    for (int y = 0; y < h; ++y) {
        unsigned char* __restrict out = dst + static_cast<size_t>(y) * dstride;
        const int add = y + r + 1, sub = y - r;
        const unsigned char* in = add < h ? src + static_cast<size_t>(add) * sstride : nullptr;
        const unsigned char* outOf = sub >= 0 ? src + static_cast<size_t>(sub) * sstride : nullptr;
        for (int x = 0; x < w; x += 16) {
            __m128i s0 = _mm_load_si128(at(x)), s1 = _mm_load_si128(at(x + 8));
            // Glows are mostly empty: where the sums are zero (every row in
            // the box is empty) and the row coming in is empty too, the
            // output is zero and the sums stay as they are.
            if (x + 16 <= w) {
                __m128i any = _mm_or_si128(s0, s1);
                if (in) any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)));
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xffff) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_setzero_si128());
                    continue;
                }
            }
            auto average = [&](__m128i v) {
                return _mm_add_epi16(_mm_mulhi_epu16(v, k), _mm_srli_epi16(_mm_mullo_epi16(v, k), 15));
            };
            // Saturating to a byte is the min(255, …) of the wide form.
            const __m128i bytes = _mm_packus_epi16(average(s0), average(s1));
            if (x + 16 <= w) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), bytes);
            } else {
                alignas(16) unsigned char tail[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(tail), bytes);
                std::memcpy(out + x, tail, static_cast<size_t>(w - x));
            }
            __m128i lo, hi;
            if (in) {
                load(in, x, lo, hi);
                s0 = _mm_add_epi16(s0, lo), s1 = _mm_add_epi16(s1, hi);
            }
            if (outOf) {
                load(outOf, x, lo, hi);
                s0 = _mm_sub_epi16(s0, lo), s1 = _mm_sub_epi16(s1, hi);
            }
            _mm_store_si128(at(x), s0);
            _mm_store_si128(at(x + 8), s1);
        }
    }
}
#endif

#if defined(QRVL_AVX2_PATHS)
// The same again, sixteen columns to a register and thirty-two a step, where
// the processor has AVX2 (asked at run time: the program is built for any
// x86-64). Every lane computes what the form above computes.
#define QRVL_AVX2 __attribute__((target("avx2"), always_inline)) inline
QRVL_AVX2 void loadColumns32(const unsigned char* row, int x, int w, __m256i& lo, __m256i& hi) {
    __m128i a, b;
    if (x + 32 <= w) {
        a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 16));
    } else {
        alignas(32) unsigned char tail[32] = {};
        std::memcpy(tail, row + x, static_cast<size_t>(w - x));
        a = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        b = _mm_load_si128(reinterpret_cast<const __m128i*>(tail + 16));
    }
    lo = _mm256_cvtepu8_epi16(a);
    hi = _mm256_cvtepu8_epi16(b);
}

QRVL_AVX2 __m256i roundedAverage32(__m256i v, __m256i k) {
    return _mm256_add_epi16(_mm256_mulhi_epu16(v, k), _mm256_srli_epi16(_mm256_mullo_epi16(v, k), 15));
}

// The product of two bytes in 16-bit lanes, rounded as (a b + bias) 257 /
// 65536: pixman's rounding with a bias of 0x80, cairo's span compositor's
// with 0x7f. (The same as ((t + (t >> 8)) >> 8) for t = a b + bias, for all
// bytes and both biases.)
QRVL_AVX2 __m256i roundedProduct(__m256i a, __m256i b, __m256i bias) {
    return _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(a, b), bias), _mm256_set1_epi16(0x101));
}

// Eight coverage bytes spread over eight pixels unpacked to 16 bits a
// channel as _mm256_unpack{lo,hi}_epi8 unpack them: in each half of a
// register pixels 0 and 1 (then 4 and 5) go to `lo`, 2 and 3 (6 and 7) to
// `hi`, and a byte to all four channels of its pixel.
QRVL_AVX2 void spreadCoverage(std::uint64_t eight, __m256i& lo, __m256i& hi) {
    constexpr char z = static_cast<char>(0x80);
    const __m256i m = _mm256_set1_epi64x(static_cast<long long>(eight));
    lo = _mm256_shuffle_epi8(m, _mm256_setr_epi8(0, z, 0, z, 0, z, 0, z, 1, z, 1, z, 1, z, 1, z,  //
                                                 4, z, 4, z, 4, z, 4, z, 5, z, 5, z, 5, z, 5, z));
    hi = _mm256_shuffle_epi8(m, _mm256_setr_epi8(2, z, 2, z, 2, z, 2, z, 3, z, 3, z, 3, z, 3, z,  //
                                                 6, z, 6, z, 6, z, 6, z, 7, z, 7, z, 7, z, 7, z));
}
#undef QRVL_AVX2

__attribute__((target("avx2"))) void boxColumns32(const unsigned char* __restrict src, int sstride,
                                                  unsigned char* __restrict dst, int dstride, int w, int h, int r,
                                                  unsigned scale) {
    thread_local std::vector<std::uint16_t> store;
    store.assign(static_cast<size_t>((w + 31) / 32 * 32), 0);
    // Two registers of sums for each step of thirty-two columns.
    __m256i* sums = reinterpret_cast<__m256i*>(store.data());
    const __m256i k = _mm256_set1_epi16(static_cast<short>(scale));
    for (int y = 0; y <= r && y < h; ++y) {
        const unsigned char* row = src + static_cast<size_t>(y) * sstride;
        for (int x = 0; x < w; x += 32) {
            __m256i lo, hi;
            loadColumns32(row, x, w, lo, hi);
            __m256i* s = sums + x / 16;
            _mm256_storeu_si256(s, _mm256_add_epi16(_mm256_loadu_si256(s), lo));
            _mm256_storeu_si256(s + 1, _mm256_add_epi16(_mm256_loadu_si256(s + 1), hi));
        }
    }
    for (int y = 0; y < h; ++y) {
        unsigned char* __restrict out = dst + static_cast<size_t>(y) * dstride;
        const int add = y + r + 1, sub = y - r;
        const unsigned char* in = add < h ? src + static_cast<size_t>(add) * sstride : nullptr;
        const unsigned char* outOf = sub >= 0 ? src + static_cast<size_t>(sub) * sstride : nullptr;
        for (int x = 0; x < w; x += 32) {
            __m256i* s = sums + x / 16;
            __m256i s0 = _mm256_loadu_si256(s), s1 = _mm256_loadu_si256(s + 1);
            // Empty sums and an empty row coming in: zeros out, the sums as
            // they are.
            if (x + 32 <= w) {
                __m256i any = _mm256_or_si256(s0, s1);
                if (in) any = _mm256_or_si256(any, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x)));
                if (_mm256_testz_si256(any, any)) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_setzero_si256());
                    continue;
                }
            }
            // The pack works within each half of the register: its middle
            // quarters change places to put the bytes in column order.
            const __m256i bytes =
                _mm256_permute4x64_epi64(_mm256_packus_epi16(roundedAverage32(s0, k), roundedAverage32(s1, k)), 0xd8);
            if (x + 32 <= w) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), bytes);
            } else {
                alignas(32) unsigned char tail[32];
                _mm256_store_si256(reinterpret_cast<__m256i*>(tail), bytes);
                std::memcpy(out + x, tail, static_cast<size_t>(w - x));
            }
            __m256i lo, hi;
            if (in) {
                loadColumns32(in, x, w, lo, hi);
                s0 = _mm256_add_epi16(s0, lo), s1 = _mm256_add_epi16(s1, hi);
            }
            if (outOf) {
                loadColumns32(outOf, x, w, lo, hi);
                s0 = _mm256_sub_epi16(s0, lo), s1 = _mm256_sub_epi16(s1, hi);
            }
            _mm256_storeu_si256(s, s0);
            _mm256_storeu_si256(s + 1, s1);
        }
    }
}

const bool kAvx2 = cpuHasAvx2();
#endif
WideForm gWideBlur;

void boxColumns(const unsigned char* __restrict src, int sstride, unsigned char* __restrict dst, int dstride, int w,
                int h, int r, std::vector<unsigned>& sums) {
    const int width = 2 * r + 1;
    // Fixed-point 1 / width, rounded to nearest so faint halos keep their weight.
    const unsigned scale = ((1u << 16) + width / 2) / width;
#if defined(__SSE2__)
    if (width >= 3 && width <= 257) {
#if defined(QRVL_AVX2_PATHS)
        if (gWideBlur.on()) {
            boxColumns32(src, sstride, dst, dstride, w, h, r, scale);
            return;
        }
#endif
        boxColumns16(src, sstride, dst, dstride, w, h, r, scale);
        return;
    }
#endif
    sums.assign(static_cast<size_t>(w), 0);
    unsigned* __restrict sum = sums.data();
    for (int y = 0; y <= r && y < h; ++y) {
        const unsigned char* __restrict row = src + static_cast<size_t>(y) * sstride;
        for (int x = 0; x < w; ++x) sum[x] += row[x];
    }
    for (int y = 0; y < h; ++y) {
        unsigned char* __restrict out = dst + static_cast<size_t>(y) * dstride;
        for (int x = 0; x < w; ++x) out[x] = static_cast<unsigned char>(std::min(255u, (sum[x] * scale + 32768) >> 16));
        const int add = y + r + 1, sub = y - r;
        if (add < h && sub >= 0) {
            const unsigned char* __restrict in = src + static_cast<size_t>(add) * sstride;
            const unsigned char* __restrict outOf = src + static_cast<size_t>(sub) * sstride;
            for (int x = 0; x < w; ++x) sum[x] = sum[x] + in[x] - outOf[x];
        } else if (add < h) {
            const unsigned char* __restrict in = src + static_cast<size_t>(add) * sstride;
            for (int x = 0; x < w; ++x) sum[x] += in[x];
        } else if (sub >= 0) {
            const unsigned char* __restrict outOf = src + static_cast<size_t>(sub) * sstride;
            for (int x = 0; x < w; ++x) sum[x] -= outOf[x];
        }
    }
}

// dst[x * dstStride + y] = src[y * srcStride + x] for a w x h image: in
// blocks of 16 x 16 bytes turned in registers, the edges a byte at a time.
void transposeA8(const unsigned char* src, int srcStride, unsigned char* dst, int dstStride, int w, int h) {
    auto bytes = [&](int x0, int x1, int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                dst[static_cast<size_t>(x) * dstStride + y] = src[static_cast<size_t>(y) * srcStride + x];
    };
    int y0 = 0;
#if defined(__SSE2__)
    for (; y0 + 16 <= h; y0 += 16) {
        int x0 = 0;
        for (; x0 + 16 <= w; x0 += 16) {
            __m128i r[16], t[16];
            for (int i = 0; i < 16; ++i)
                r[i] = _mm_loadu_si128(
                    reinterpret_cast<const __m128i*>(src + static_cast<size_t>(y0 + i) * srcStride + x0));
            // An empty block (most of a glow's) is empty turned too.
            __m128i any = r[0];
            for (int i = 1; i < 16; ++i) any = _mm_or_si128(any, r[i]);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xffff) {
                for (int i = 0; i < 16; ++i)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(x0 + i) * dstStride + y0),
                                     any);
                continue;
            }
            // Four rounds of interleaving: bytes, pairs, quads, halves.
            for (int i = 0; i < 8; ++i) {
                t[2 * i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
                t[2 * i + 1] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
            }
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 2; ++j) {
                    r[4 * i + 2 * j] = _mm_unpacklo_epi16(t[4 * i + j], t[4 * i + j + 2]);
                    r[4 * i + 2 * j + 1] = _mm_unpackhi_epi16(t[4 * i + j], t[4 * i + j + 2]);
                }
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 4; ++j) {
                    t[8 * i + 2 * j] = _mm_unpacklo_epi32(r[8 * i + j], r[8 * i + j + 4]);
                    t[8 * i + 2 * j + 1] = _mm_unpackhi_epi32(r[8 * i + j], r[8 * i + j + 4]);
                }
            for (int j = 0; j < 8; ++j) {
                r[2 * j] = _mm_unpacklo_epi64(t[j], t[j + 8]);
                r[2 * j + 1] = _mm_unpackhi_epi64(t[j], t[j + 8]);
            }
            for (int i = 0; i < 16; ++i)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(x0 + i) * dstStride + y0), r[i]);
        }
        bytes(x0, w, y0, y0 + 16);
    }
#endif
    bytes(0, w, y0, h);
}

}  // namespace

namespace {

#if defined(QRVL_AVX2_PATHS)
// The blend of two enlarged rows below, thirty-two columns a step, from x
// while a whole step fits before hi; returns where it stopped.
__attribute__((target("avx2"))) int blendRows32(const std::int32_t* h0, const std::int32_t* h1, unsigned char* out,
                                                int x, int hi, int wy) {
    const __m256 w0 = _mm256_set1_ps(static_cast<float>(256 - wy)), w1 = _mm256_set1_ps(static_cast<float>(wy));
    const __m256 half = _mm256_set1_ps(32768.0f);
    // The packs work within each half of the register: the groups of four
    // bytes come out as 0, 2, 4, 6, 1, 3, 5, 7.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    auto eight = [&](int at) __attribute__((target("avx2"))) {
        const __m256 a = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h0 + at)));
        const __m256 c = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + at)));
        const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a, w0), _mm256_mul_ps(c, w1)), half);
        return _mm256_srli_epi32(_mm256_cvttps_epi32(sum), 16);
    };
    for (; x + 32 <= hi; x += 32) {
        const __m256i a = _mm256_packs_epi32(eight(x), eight(x + 8));
        const __m256i c = _mm256_packs_epi32(eight(x + 16), eight(x + 24));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, c), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), bytes);
    }
    return x;
}
#endif

#if defined(__SSE2__)
// One source row of sw > 1 bytes enlarged by f = 2 or 4 along itself, as
// upsampleA8's runs do it: 256 a + w (b - a) for each destination column,
// from its two source columns a and b. Between the first and the last
// source column the columns come f to a pair, with the weights of their
// sample centres (64 and 192; 32, 96, 160 and 224); the first and the last
// f / 2 take one column alone. Eight source columns a step, two weighted
// sums at once (madd).
void enlargeRow(const unsigned char* r, int sw, int f, std::int32_t* out) {
    const int half = f / 2, dw = sw * f;
    for (int x = 0; x < half; ++x) out[x] = 256 * r[0], out[dw - 1 - x] = 256 * r[sw - 1];
    std::int32_t* body = out + half;
    static const int kWeights[2][4] = {{64, 192, 0, 0}, {32, 96, 160, 224}};
    const int* weights = kWeights[f == 4];
    __m128i pairs[4];
    for (int j = 0; j < f; ++j) pairs[j] = _mm_set1_epi32(256 | weights[j] << 16);
    int i = 0;
    for (; i + 9 <= sw; i += 8) {
        const __m128i a =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + i)), _mm_setzero_si128());
        const __m128i b =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + i + 1)), _mm_setzero_si128());
        const __m128i d = _mm_sub_epi16(b, a);
        for (int part = 0; part < 2; ++part) {
            const __m128i ad = part == 0 ? _mm_unpacklo_epi16(a, d) : _mm_unpackhi_epi16(a, d);
            std::int32_t* at = body + (i + 4 * part) * f;
            if (f == 2) {
                const __m128i v0 = _mm_madd_epi16(ad, pairs[0]), v1 = _mm_madd_epi16(ad, pairs[1]);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi32(v0, v1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 4), _mm_unpackhi_epi32(v0, v1));
            } else {
                const __m128i v0 = _mm_madd_epi16(ad, pairs[0]), v1 = _mm_madd_epi16(ad, pairs[1]);
                const __m128i v2 = _mm_madd_epi16(ad, pairs[2]), v3 = _mm_madd_epi16(ad, pairs[3]);
                const __m128i t0 = _mm_unpacklo_epi32(v0, v1), t1 = _mm_unpacklo_epi32(v2, v3);
                const __m128i t2 = _mm_unpackhi_epi32(v0, v1), t3 = _mm_unpackhi_epi32(v2, v3);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi64(t0, t1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 4), _mm_unpackhi_epi64(t0, t1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 8), _mm_unpacklo_epi64(t2, t3));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 12), _mm_unpackhi_epi64(t2, t3));
            }
        }
    }
    for (; i + 1 < sw; ++i) {
        const int a = r[i], d = r[i + 1] - a;
        for (int j = 0; j < f; ++j) body[i * f + j] = 256 * a + weights[j] * d;
    }
}
#endif

}  // namespace

cairo_surface_t* upsampleA8(cairo_surface_t* src, int f) {
    cairo_surface_flush(src);
    const int sw = cairo_image_surface_get_width(src), sh = cairo_image_surface_get_height(src);
    const int ss = cairo_image_surface_get_stride(src);
    const unsigned char* sd = cairo_image_surface_get_data(src);
    const int dw = sw * f, dh = sh * f;
    cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_A8, dw, dh);
    unsigned char* dd = cairo_image_surface_get_data(dst);
    const int ds = cairo_image_surface_get_stride(dst);
    // Per destination column the weight (of 256) of its second source
    // column; the columns come in runs that take the same two.
    struct Run {
        int from, to, c0, c1;
    };
    std::vector<int> wx(static_cast<size_t>(dw));
    std::vector<Run> runs;
    for (int x = 0; x < dw; ++x) {
        const double u = (x + 0.5) / f - 0.5;
        const int a = static_cast<int>(std::floor(u));
        wx[static_cast<size_t>(x)] = static_cast<int>(std::lround((u - a) * 256));
        const int c0 = std::clamp(a, 0, sw - 1), c1 = std::clamp(a + 1, 0, sw - 1);
        if (runs.empty() || runs.back().c0 != c0 || runs.back().c1 != c1) runs.push_back({x, x, c0, c1});
        runs.back().to = x + 1;
    }
    // Each source row is enlarged along itself once (the weighted sum of its
    // two columns, not yet rounded), and each destination row blends two of
    // those: the same sum of the four weighted samples, rounded once.
    // With each, the destination columns outside which it is zero: a glow
    // is mostly empty at its edges, where nothing is worked out.
    thread_local std::vector<std::int32_t> rows[2];
    int held[2] = {-1, -1}, from[2] = {0, 0}, to[2] = {0, 0};
    auto enlarged = [&](int sy) -> int {
        for (int k = 0; k < 2; ++k)
            if (held[k] == sy) return k;
        // The row two back is no longer needed: rows only move down.
        const int k = held[0] < held[1] ? 0 : 1;
        held[k] = sy;
        rows[k].resize(static_cast<size_t>(dw));
        const unsigned char* r = sd + static_cast<size_t>(sy) * ss;
        std::int32_t* __restrict out = rows[k].data();
        const int* __restrict w = wx.data();
        from[k] = dw, to[k] = 0;
#if defined(__SSE2__)
        if ((f == 2 || f == 4) && sw > 1) {
            // The runs come f / 2 columns of the first source column alone,
            // f for each pair of neighbours, f / 2 of the last alone: the
            // first and the last run that reach a source byte not zero.
            int s0 = 0, s1 = sw - 1;
            while (s0 < sw && r[s0] == 0) ++s0;
            while (s1 > s0 && r[s1] == 0) --s1;
            if (s0 < sw) {
                const int half = f / 2;
                from[k] = s0 == 0 ? 0 : half + (s0 - 1) * f;
                to[k] = s1 == sw - 1 ? dw : half + (s1 + 1) * f;
            }
            enlargeRow(r, sw, f, out);
            return k;
        }
#endif
        // a * (256 - w) + b * w, as 256 a + w (b - a).
        for (const Run& run : runs) {
            const int a = r[run.c0], d = r[run.c1] - a;
            if (a != 0 || d != 0) from[k] = std::min(from[k], run.from), to[k] = run.to;
            for (int x = run.from; x < run.to; ++x) out[x] = 256 * a + w[x] * d;
        }
        return k;
    };
    for (int y = 0; y < dh; ++y) {
        const double v = (y + 0.5) / f - 0.5;
        const int b = static_cast<int>(std::floor(v));
        const int wy = static_cast<int>(std::lround((v - b) * 256));
        const int b0 = std::clamp(b, 0, sh - 1), b1 = std::clamp(b + 1, 0, sh - 1);
        const int k0 = enlarged(b0), k1 = enlarged(b1);
        const std::int32_t* __restrict h0 = rows[k0].data();
        const std::int32_t* __restrict h1 = rows[k1].data();
        unsigned char* __restrict out = dd + static_cast<size_t>(y) * ds;
        // Where both rows are zero, so is the sum ((0 + 0 + 32768) >> 16),
        // and a new image is zero already.
        const int lo = std::min(from[k0], from[k1]), hi = std::max(to[k0], to[k1]);
        int x = lo;
#if defined(__SSE2__)
        // In single floats, sixteen at a time: every product and sum here is
        // an integer below 2^24, which a float holds exactly.
        const __m128 w0 = _mm_set1_ps(static_cast<float>(256 - wy)), w1 = _mm_set1_ps(static_cast<float>(wy));
        const __m128 half = _mm_set1_ps(32768.0f);
        auto four = [&](int at) {
            const __m128 a = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + at)));
            const __m128 c = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + at)));
            const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, w0), _mm_mul_ps(c, w1)), half);
            return _mm_srli_epi32(_mm_cvttps_epi32(sum), 16);
        };
#if defined(QRVL_AVX2_PATHS)
        if (kAvx2) x = blendRows32(h0, h1, out, x, hi, wy);
#endif
        for (; x + 16 <= hi; x += 16) {
            const __m128i a = _mm_packs_epi32(four(x), four(x + 4)), c = _mm_packs_epi32(four(x + 8), four(x + 12));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(a, c));
        }
#endif
        for (; x < hi; ++x) out[x] = static_cast<unsigned char>((h0[x] * (256 - wy) + h1[x] * wy + 32768) >> 16);
    }
    cairo_surface_mark_dirty(dst);
    return dst;
}

bool useWideBlur(bool on) { return gWideBlur.choose(on); }

void boxBlurA8(unsigned char* data, int width, int height, int stride, double sigma) {
    if (width <= 0 || height <= 0 || sigma <= 0) return;
    const auto boxes = boxesForGauss(sigma);
    // Every pass runs down columns a row at a time, which the compiler
    // turns into wide operations: the passes along the rows run on the
    // image turned on its side. Scratch images are kept between calls.
    thread_local std::vector<unsigned char> one, two;
    thread_local std::vector<unsigned> sum;
    const size_t n = static_cast<size_t>(width) * height;
    if (one.size() < n) one.resize(n), two.resize(n);
    unsigned char *cur = one.data(), *other = two.data();
    transposeA8(data, stride, cur, height, width, height);
    for (int b : boxes) {
        const int r = (b - 1) / 2;
        if (r <= 0) continue;
        boxColumns(cur, height, other, height, height, width, r, sum);
        std::swap(cur, other);
    }
    transposeA8(cur, height, data, stride, height, width);
    // Down the columns: from the image to the scratch and back.
    const unsigned char* src = data;
    int srcStride = stride;
    cur = one.data(), other = two.data();
    bool inData = true;
    for (int b : boxes) {
        const int r = (b - 1) / 2;
        if (r <= 0) continue;
        unsigned char* dst = inData ? cur : (src == cur ? other : cur);
        const int dstStride = width;
        if (!inData && src != data) dst = src == cur ? other : cur;
        boxColumns(src, srcStride, dst, dstStride, width, height, r, sum);
        src = dst, srcStride = dstStride, inData = false;
    }
    if (!inData)
        for (int y = 0; y < height; ++y)
            std::copy(src + static_cast<size_t>(y) * width, src + static_cast<size_t>(y + 1) * width,
                      data + static_cast<size_t>(y) * stride);
}

namespace {

// FNV-1a over the shape's rows, eight bytes at a time, with the geometry.
std::uint64_t contentHash(const unsigned char* data, int w, int h, int stride, int f, double sigma, int x, int y) {
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](std::uint64_t v) {
        hash ^= v;
        hash *= 1099511628211ull;
    };
    mix(std::uint64_t(std::uint32_t(w)) << 32 | std::uint32_t(h));
    mix(std::uint64_t(std::uint32_t(x)) << 32 | std::uint32_t(y));
    mix(std::uint64_t(f) << 48 ^ std::uint64_t(std::llround(sigma * 65536.0)));
    for (int r = 0; r < h; ++r) {
        const unsigned char* row = data + static_cast<size_t>(r) * stride;
        int i = 0;
        for (; i + 8 <= w; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, row + i, 8);
            mix(v);
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, row + i, static_cast<size_t>(w - i));
        mix(tail);
    }
    return hash;
}

bool sameRows(const std::vector<unsigned char>& packed, const unsigned char* data, int w, int h, int stride) {
    if (packed.size() != static_cast<size_t>(w) * h) return false;
    for (int r = 0; r < h; ++r)
        if (std::memcmp(packed.data() + static_cast<size_t>(r) * w, data + static_cast<size_t>(r) * stride,
                        static_cast<size_t>(w)) != 0)
            return false;
    return true;
}

}  // namespace

GlowCache::~GlowCache() {
    for (auto& [k, m] : masks_) cairo_surface_destroy(m.surface);
    for (auto& [k, m] : byContent_) cairo_surface_destroy(m.mask.surface);
    for (GlowMask& m : transient_) cairo_surface_destroy(m.surface);
    for (auto& [k, m] : covers_) cairo_surface_destroy(m.surface);
}

void GlowCache::endFrame() {
    ++frame_;
    for (GlowMask& m : transient_) cairo_surface_destroy(m.surface);
    transient_.clear();
    // What was not used for `age` frames goes, with its image.
    auto unused = [this](const GlowMask& m, unsigned long age) {
        if (frame_ - m.usedAt <= age) return false;
        cairo_surface_destroy(m.surface);
        return true;
    };
    std::erase_if(masks_, [&](const auto& e) { return unused(e.second, e.first[0] == kBrief ? 2u : 20u); });
    std::erase_if(kept_, [this](const auto& e) { return frame_ - e.second.usedAt > 20u; });
    // Shapes that move every frame would pile up here: what the last two
    // frames did not draw again goes.
    std::erase_if(covers_, [&](const auto& e) { return unused(e.second, 2); });
    std::erase_if(asked_, [this](const auto& a) { return frame_ - a.second > 2; });
    std::erase_if(byContent_, [&](const auto& e) { return unused(e.second.mask, 2); });
}

namespace {

// The one box of whole device pixels the clip is, or false.
bool clipBox(cairo_t* cr, int& x0, int& y0, int& x1, int& y1) {
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);
    cairo_identity_matrix(cr);
    cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
    cairo_set_matrix(cr, &matrix);
    bool ok = clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles == 1;
    if (ok) {
        const cairo_rectangle_t& r = clip->rectangles[0];
        ok = r.x == std::floor(r.x) && r.y == std::floor(r.y) && r.width == std::floor(r.width) &&
             r.height == std::floor(r.height);
        x0 = static_cast<int>(r.x), y0 = static_cast<int>(r.y);
        x1 = static_cast<int>(r.x + r.width), y1 = static_cast<int>(r.y + r.height);
    }
    cairo_rectangle_list_destroy(clip);
    return ok;
}

// The format of cr's target where it is drawn on directly as an image of
// its own pixels (no group, device offset or scale), else
// CAIRO_FORMAT_INVALID.
cairo_format_t plainFormat(cairo_t* cr) {
    cairo_surface_t* target = cairo_get_target(cr);
    if (cairo_get_group_target(cr) != target || cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
        !GlowCache::keepsLayers(cr))
        return CAIRO_FORMAT_INVALID;
    return cairo_image_surface_get_format(target);
}

// `key`, then what places a drawing on the device as it is: the matrix and
// the boxes.
std::string placedKey(const std::string& key, const char* tag, const cairo_matrix_t& m,
                      std::initializer_list<int> boxes) {
    const double tail[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    std::string full = key;
    full.append(tag).append(reinterpret_cast<const char*>(tail), sizeof tail);
    for (int v : boxes) full.append(reinterpret_cast<const char*>(&v), sizeof v);
    return full;
}

// The device pixels of `bounds` (design units, rounded out) inside the
// clip box and the target image; false when there are none.
bool deviceBox(cairo_t* cr, Rect bounds, int cx0, int cy0, int cx1, int cy1, int& x0, int& y0, int& x1, int& y1) {
    double xs[4] = {bounds.x, bounds.x + bounds.w, bounds.x, bounds.x + bounds.w};
    double ys[4] = {bounds.y, bounds.y, bounds.y + bounds.h, bounds.y + bounds.h};
    double bx0 = 1e30, by0 = 1e30, bx1 = -1e30, by1 = -1e30;
    for (int i = 0; i < 4; ++i) {
        cairo_user_to_device(cr, &xs[i], &ys[i]);
        bx0 = std::min(bx0, xs[i]), by0 = std::min(by0, ys[i]), bx1 = std::max(bx1, xs[i]), by1 = std::max(by1, ys[i]);
    }
    cairo_surface_t* target = cairo_get_target(cr);
    x0 = std::max({static_cast<int>(std::floor(bx0)), cx0, 0});
    y0 = std::max({static_cast<int>(std::floor(by0)), cy0, 0});
    x1 = std::min({static_cast<int>(std::ceil(bx1)), cx1, cairo_image_surface_get_width(target)});
    y1 = std::min({static_cast<int>(std::ceil(by1)), cy1, cairo_image_surface_get_height(target)});
    return x0 < x1 && y0 < y1;
}

// What `draw` alone puts onto nothing: drawn with cr's matrix and settings
// inside the clip box [cx0, cx1) x [cy0, cy1) into a new image of `format`
// with the target's pixel coordinates (up to the box's far corner), which
// cairo does not know to be clear, so that every coordinate is rounded and
// every pixel composited as on the target. Null where it paints a pixel
// outside [x0, x1) x [y0, y1).
cairo_surface_t* drawnAlone(cairo_t* cr, cairo_format_t format, int cx0, int cy0, int cx1, int cy1, int x0, int y0,
                            int x1, int y1, const std::function<void(cairo_t*)>& draw) {
    cairo_surface_t* target = cairo_get_target(cr);
    const int sw = std::min(cx1, cairo_image_surface_get_width(target));
    const int sh = std::min(cy1, cairo_image_surface_get_height(target));
    cairo_surface_t* scratch = cairo_image_surface_create(format, sw, sh);
    cairo_surface_flush(scratch);
    unsigned char* sd = cairo_image_surface_get_data(scratch);
    const int ss = cairo_image_surface_get_stride(scratch);
    std::memset(sd, 0, static_cast<size_t>(ss) * sh);
    cairo_surface_mark_dirty(scratch);
    cairo_t* sc = cairo_create(scratch);
    cairo_rectangle(sc, cx0, cy0, cx1 - cx0, cy1 - cy0);
    cairo_clip(sc);
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    cairo_set_matrix(sc, &m);
    cairo_set_antialias(sc, cairo_get_antialias(cr));
    cairo_set_tolerance(sc, cairo_get_tolerance(cr));
    cairo_set_fill_rule(sc, cairo_get_fill_rule(cr));
    draw(sc);
    cairo_destroy(sc);
    cairo_surface_flush(scratch);
    const int bytes = format == CAIRO_FORMAT_A8 ? 1 : 4;
    auto empty = [](const unsigned char* from, int n) {
        for (int i = 0; i < n; ++i)
            if (from[i]) return false;
        return true;
    };
    for (int y = 0; y < sh; ++y) {
        const unsigned char* line = sd + static_cast<size_t>(y) * ss;
        const bool inside = y >= y0 && y < y1;
        const int left = inside ? std::min(x0, sw) : sw, right = inside ? std::min(x1, sw) : sw;
        if (!empty(line, left * bytes) || !empty(line + right * bytes, (sw - right) * bytes)) {
            cairo_surface_destroy(scratch);
            return nullptr;
        }
    }
    return scratch;
}

}  // namespace

void GlowCache::keptPixels(cairo_t* cr, Rect bounds, const std::string& key, const std::function<void(cairo_t*)>& draw,
                           const std::function<void(cairo_t*)>& region) {
    cairo_surface_t* target = cairo_get_target(cr);
    const cairo_format_t format = plainFormat(cr);
    int cx0, cy0, cx1, cy1;
    const bool plain =
        (format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24) && clipBox(cr, cx0, cy0, cx1, cy1);
    auto drawNow = [&] {
        cairo_save(cr);
        draw(cr);
        cairo_restore(cr);
    };
    if (!plain) return drawNow();
    int x0, y0, x1, y1;
    if (!deviceBox(cr, bounds, cx0, cy0, cx1, cy1, x0, y0, x1, y1)) return;  // nothing of it shows

    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const std::string full = placedKey(key, "|kept|", m, {x0, y0, x1, y1, cx0, cy0, cx1, cy1});
    Kept& k = kept_[full];
    k.usedAt = frame_;
    const int w = x1 - x0, h = y1 - y0;
    if (k.spans.empty()) {
        k.spans.assign(static_cast<size_t>(h), {0, w});
        if (region) {
            // The columns the region's coverage reaches in each row.
            const GlowMask& cover = mask(cr, 0, bounds, [&](cairo_t* g) {
                cairo_set_source_rgba(g, 0, 0, 0, 1);
                region(g);
            }, full + "|region");
            std::vector<std::pair<int, int>> found(static_cast<size_t>(h), {INT_MAX, INT_MIN});
            if (cover.surface) {
                cairo_surface_flush(cover.surface);
                const int mw = cairo_image_surface_get_width(cover.surface);
                const int mh = cairo_image_surface_get_height(cover.surface);
                const int ms = cairo_image_surface_get_stride(cover.surface);
                const unsigned char* md = cairo_image_surface_get_data(cover.surface);
                for (int my = 0; my < mh; ++my)
                    for (int mx = 0; mx < mw; ++mx) {
                        if (!md[static_cast<size_t>(my) * ms + mx]) continue;
                        const int px = cover.x + mx - x0, py = cover.y + my - y0;
                        if (py < 0 || py >= h || px < 0 || px >= w) continue;
                        auto& f = found[static_cast<size_t>(py)];
                        f.first = std::min(f.first, px);
                        f.second = std::max(f.second, px + 1);
                    }
            }
            for (int r = 0; r < h; ++r) {
                const auto& f = found[static_cast<size_t>(r)];
                k.spans[static_cast<size_t>(r)] = f.first < f.second ? f : std::pair<int, int> {0, 0};
            }
        }
        k.before.assign(static_cast<size_t>(w) * h, 0);
        k.after.assign(static_cast<size_t>(w) * h, 0);
    }
    cairo_surface_flush(target);
    unsigned char* td = cairo_image_surface_get_data(target);
    const int ts = cairo_image_surface_get_stride(target);
    auto row = [&](int r) { return reinterpret_cast<std::uint32_t*>(td + static_cast<size_t>(y0 + r) * ts) + x0; };
    auto line = [&](std::vector<std::uint32_t>& v, int r) { return v.data() + static_cast<size_t>(r) * w; };
    bool same = k.drawn && !k.strays;
    for (int r = 0; same && r < h; ++r) {
        const auto [a, b] = k.spans[static_cast<size_t>(r)];
        same = b <= a || std::memcmp(row(r) + a, line(k.before, r) + a, sizeof(std::uint32_t) * (b - a)) == 0;
    }
    if (same) {
        for (int r = 0; r < h; ++r) {
            const auto [a, b] = k.spans[static_cast<size_t>(r)];
            if (b > a) std::memcpy(row(r) + a, line(k.after, r) + a, sizeof(std::uint32_t) * (b - a));
        }
        cairo_surface_mark_dirty_rectangle(target, x0, y0, w, h);
        ++keptHits_;
        return;
    }
    // The whole box before: a drawing that changes a pixel outside its
    // region is never put back (the region does not hold it).
    for (int r = 0; r < h; ++r) std::memcpy(line(k.before, r), row(r), sizeof(std::uint32_t) * w);
    drawNow();
    cairo_surface_flush(target);
    td = cairo_image_surface_get_data(target);
    for (int r = 0; r < h && !k.strays; ++r) {
        const auto [a, b] = k.spans[static_cast<size_t>(r)];
        const std::uint32_t* now = row(r);
        const std::uint32_t* was = line(k.before, r);
        const int first = std::max(a, 0), end = std::max(b, first);
        k.strays = std::memcmp(now, was, sizeof(std::uint32_t) * first) != 0 ||
                   std::memcmp(now + end, was + end, sizeof(std::uint32_t) * (w - end)) != 0;
        if (b > a) std::memcpy(line(k.after, r) + a, now + a, sizeof(std::uint32_t) * (b - a));
    }
    k.drawn = true;
}

namespace {

// pixman's OVER of a premultiplied pixel onto another, as its compositing
// rounds byte products (0x80) and saturates the sum.
inline std::uint32_t mulPixman(std::uint32_t x, unsigned a) {
    const std::uint32_t t = (x & 0xff00ff) * a + 0x800080;
    return ((t + ((t >> 8) & 0xff00ff)) >> 8) & 0xff00ff;
}

inline std::uint32_t overPixman(std::uint32_t s, std::uint32_t d) {
    const unsigned na = 255 - (s >> 24);
    return add8x2(s & 0xff00ff, mulPixman(d, na)) | add8x2((s >> 8) & 0xff00ff, mulPixman(d >> 8, na)) << 8;
}

CairoCheck gKeptLayersCheck;

}  // namespace

bool GlowCache::overAgrees() {
    return gKeptLayersCheck.passes([] {
        // A disc filled with a radial gradient and a glow painted through it
        // as the clip, and a translucent box, over a background opaque in one
        // half and not in the other, inside a clip: drawn, and composited from
        // what each step alone gives.
        GlowCache cache;
        const std::function<void(cairo_t*)> steps[3] = {
            [](cairo_t* g) {
                cairo_pattern_t* p = cairo_pattern_create_radial(50, 50 - 7, 0, 50, 50, 40 * 1.4142135623730951);
                cairo_pattern_add_color_stop_rgb(p, 0, 17 / 255.0, 19 / 255.0, 24 / 255.0);
                cairo_pattern_add_color_stop_rgb(p, 1, 5 / 255.0, 5 / 255.0, 7 / 255.0);
                cairo_new_sub_path(g);
                cairo_arc(g, 50, 50, 40, 0, 2 * std::numbers::pi);
                cairo_set_source(g, p);
                cairo_fill(g);
                cairo_pattern_destroy(p);
            },
            [](cairo_t* g) {
                cairo_new_sub_path(g);
                cairo_arc(g, 50, 50, 40, 0, 2 * std::numbers::pi);
                cairo_clip(g);
                cairo_pattern_t* p = cairo_pattern_create_radial(50, 95, 0, 50, 95, 46);
                cairo_pattern_add_color_stop_rgba(p, 0, 0.3, 0.7, 1, 0.5);
                cairo_pattern_add_color_stop_rgba(p, 1, 0.3, 0.7, 1, 0);
                cairo_set_source(g, p);
                cairo_paint(g);
                cairo_pattern_destroy(p);
            },
            [](cairo_t* g) {
                roundedRect(g, {20.5, 70.25, 70, 30}, 6);
                cairo_set_source_rgba(g, 1, 0.5, 0.2, 0.4);
                cairo_fill(g);
            },
        };
        return bothWays(200, 170, [&](cairo_t* cr, int way, int) {
            size_t refused = 0;
            for (int i = 0; i < 3; ++i) {
                if (way == 0) {
                    cairo_save(cr);
                    steps[i](cr);
                    cairo_restore(cr);
                } else if (!cache.composeKept(cr, {0, 0, 100, 105}, "check|" + std::to_string(i), steps[i])) {
                    ++refused;
                }
            }
            return refused;
        });
    }, drawnDirectly("compositing kept layers"));
}

bool GlowCache::keptOver(cairo_t* cr, Rect bounds, const std::string& key, const std::function<void(cairo_t*)>& draw) {
    if (overAgrees() && composeKept(cr, bounds, key, draw)) return true;
    cairo_save(cr);
    draw(cr);
    cairo_restore(cr);
    return false;
}

namespace {

#if defined(QRVL_AVX2_PATHS)
// composeKept's OVER of a row of the kept layer, eight pixels a step while a
// whole step fits; returns where it stopped.
__attribute__((target("avx2"))) int overKeptRow8(const std::uint32_t* layer, std::uint32_t* out, int w) {
    const __m256i zero = _mm256_setzero_si256(), c255 = _mm256_set1_epi16(255), c80 = _mm256_set1_epi16(0x80);
    auto under = [&](__m256i d, __m256i a) __attribute__((target("avx2"))) {
        return roundedProduct(d, _mm256_sub_epi16(c255, a), c80);
    };
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(layer + x));
        const __m256i dst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + x));
        const __m256i alpha = _mm256_srli_epi32(src, 24);
        const __m256i pairs = _mm256_or_si256(alpha, _mm256_slli_epi32(alpha, 16));
        const __m256i lo = under(_mm256_unpacklo_epi8(dst, zero), _mm256_unpacklo_epi32(pairs, pairs));
        const __m256i hi = under(_mm256_unpackhi_epi8(dst, zero), _mm256_unpackhi_epi32(pairs, pairs));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_adds_epu8(src, _mm256_packus_epi16(lo, hi)));
    }
    return x;
}
#endif

}  // namespace

bool GlowCache::composeKept(cairo_t* cr, Rect bounds, const std::string& key,
                            const std::function<void(cairo_t*)>& draw) {
    cairo_surface_t* target = cairo_get_target(cr);
    int cx0, cy0, cx1, cy1;
    if (plainFormat(cr) != CAIRO_FORMAT_ARGB32 || !clipBox(cr, cx0, cy0, cx1, cy1)) return false;
    const int tw = cairo_image_surface_get_width(target), th = cairo_image_surface_get_height(target);
    int x0, y0, x1, y1;
    if (!deviceBox(cr, bounds, cx0, cy0, cx1, cy1, x0, y0, x1, y1)) return true;  // nothing of it shows
    const int w = x1 - x0, h = y1 - y0;

    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    Kept& k = kept_[placedKey(key, "|over|", m, {x0, y0, x1, y1, cx0, cy0, cx1, cy1, tw, th})];
    k.usedAt = frame_;
    if (!k.drawn) {
        // The layer: what the drawing alone composites onto nothing. One
        // that paints outside its bounds is drawn directly.
        cairo_surface_t* alone = drawnAlone(cr, CAIRO_FORMAT_ARGB32, cx0, cy0, cx1, cy1, x0, y0, x1, y1, draw);
        k.strays = !alone;
        if (alone) {
            k.after.assign(static_cast<size_t>(w) * h, 0);
            const unsigned char* sd = cairo_image_surface_get_data(alone);
            const int ss = cairo_image_surface_get_stride(alone);
            for (int y = y0; y < y1; ++y)
                std::memcpy(k.after.data() + static_cast<size_t>(y - y0) * w, sd + static_cast<size_t>(y) * ss + 4 * x0,
                            4u * w);
            cairo_surface_destroy(alone);
        }
        k.drawn = true;
    }
    if (k.strays) return false;
    cairo_surface_flush(target);
    unsigned char* td = cairo_image_surface_get_data(target);
    const int ts = cairo_image_surface_get_stride(target);
#if defined(__SSE2__)
    // Four pixels at a time in 16-bit lanes, with the same rounding (a clear
    // pixel leaves the one under it as it is, as the product by 255 gives the
    // byte back).
    const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi16(255), c80 = _mm_set1_epi16(0x80);
    auto under = [&](__m128i d, __m128i a) {
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(c255, a)), c80);
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
#endif
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(td + static_cast<size_t>(y0 + y) * ts) + x0;
        const std::uint32_t* layer = k.after.data() + static_cast<size_t>(y) * w;
        int x = 0;
#if defined(QRVL_AVX2_PATHS)
        if (kAvx2) x = overKeptRow8(layer, out, w);
#endif
#if defined(__SSE2__)
        for (; x + 4 <= w; x += 4) {
            const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer + x));
            const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x));
            const __m128i alpha = _mm_srli_epi32(src, 24);
            const __m128i pairs = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
            const __m128i lo = under(_mm_unpacklo_epi8(dst, zero), _mm_unpacklo_epi32(pairs, pairs));
            const __m128i hi = under(_mm_unpackhi_epi8(dst, zero), _mm_unpackhi_epi32(pairs, pairs));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_adds_epu8(src, _mm_packus_epi16(lo, hi)));
        }
#endif
        for (; x < w; ++x)
            if (layer[x]) out[x] = overPixman(layer[x], out[x]);
    }
    cairo_surface_mark_dirty_rectangle(target, x0, y0, w, h);
    return true;
}

const GlowMask& GlowCache::maskBrief(cairo_t* cr, double blur, Rect bounds, const std::function<void(cairo_t*)>& shape,
                                     const std::string& key) {
    return passMask(cr, blur, bounds, shape, kBrief + key, nullptr, 1);
}

void GlowCache::deviceRect(cairo_t* cr, double sigma, Rect bounds, int& ix, int& iy, int& iw, int& ih, int& f) {
    // Device bounds of the shape, grown by what three boxes spread.
    double xs[4] = {bounds.x, bounds.x + bounds.w, bounds.x, bounds.x + bounds.w};
    double ys[4] = {bounds.y, bounds.y, bounds.y + bounds.h, bounds.y + bounds.h};
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    for (int i = 0; i < 4; ++i) {
        double px = xs[i], py = ys[i];
        cairo_user_to_device(cr, &px, &py);
        x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
    }
    auto boxes = boxesForGauss(sigma);
    int pad = (boxes[0] + boxes[1] + boxes[2]) / 2 + 2;
    ix = static_cast<int>(std::floor(x0)) - pad, iy = static_cast<int>(std::floor(y0)) - pad;
    iw = static_cast<int>(std::ceil(x1)) + pad - ix, ih = static_cast<int>(std::ceil(y1)) + pad - iy;
    f = reductionFor(sigma);
}

int GlowCache::reduction(cairo_t* cr, double blur) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    return reductionFor(blur * std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx)) / 2.0);
}

bool GlowCache::visible(cairo_t* cr, double blur, Rect bounds) const {
    if (!damage_ || !damage_->appliesTo(cr)) return true;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    int ix, iy, iw, ih, f;
    deviceRect(cr, blur * std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx)) / 2.0, bounds, ix, iy, iw, ih, f);
    return damage_->touches(ix, iy, ix + iw + f, iy + ih + f);
}

void GlowCache::beginPass(bool first) {
    if (first) passMasks_.clear();
    cursor_.clear();
    section_ = 0;
    inPasses_ = true;
}

void GlowCache::section(int id) { section_ = id; }

void GlowCache::endPasses() {
    inPasses_ = false;
    passMasks_.clear();
    cursor_.clear();
    section_ = 0;
}

const GlowMask& GlowCache::mask(cairo_t* cr, double blur, Rect bounds, const std::function<void(cairo_t*)>& shape,
                                const std::string& key) {
    return passMask(cr, blur, bounds, shape, key, nullptr, 1);
}

const GlowMask& GlowCache::maskScaled(cairo_t* cr, double blur, Rect bounds, const std::function<void(cairo_t*)>& shape,
                                      const GlowMask& cover, double alpha) {
    return passMask(cr, blur, bounds, shape, {}, &cover, alpha);
}

const GlowMask& GlowCache::passMask(cairo_t* cr, double blur, Rect bounds, const std::function<void(cairo_t*)>& shape,
                                    const std::string& key, const GlowMask* cover, double alpha) {
    // Keyed masks are kept anyway. The passes of a frame ask for the same
    // unkeyed masks in the same order.
    if (!inPasses_ || !key.empty()) return make(cr, blur, bounds, shape, key, cover, alpha);
    const size_t n = cursor_[section_]++;
    std::vector<const GlowMask*>& made = passMasks_[section_];
    if (n < made.size() && made[n]) return *made[n];
    const GlowMask& m = make(cr, blur, bounds, shape, key, cover, alpha);
    if (made.size() <= n) made.resize(n + 1, nullptr);
    if (m.surface) made[n] = &m;
    return m;
}

namespace {

// The coverage of a shape filled at `alpha` from its coverage at full
// alpha, as cairo computes it for an A8 target: the alpha as cairo keeps it
// (16 bits), its top byte, and cairo's rounding of the product of bytes.
void scaleCoverage(const GlowMask& cover, double alpha, cairo_surface_t* dst, int dx, int dy) {
    const unsigned a8 = static_cast<unsigned>(alpha * 65535.0 + 0.5) >> 8;
    cairo_surface_t* src = cover.surface;
    const int w = cairo_image_surface_get_width(src), h = cairo_image_surface_get_height(src);
    const int ss = cairo_image_surface_get_stride(src), ds = cairo_image_surface_get_stride(dst);
    const unsigned char* sd = cairo_image_surface_get_data(src);
    unsigned char* dd = cairo_image_surface_get_data(dst);
    for (int y = 0; y < h; ++y) {
        const unsigned char* in = sd + static_cast<size_t>(y) * ss;
        unsigned char* out = dd + static_cast<size_t>(y + dy) * ds + dx;
        int x = 0;
#if defined(__SSE2__)
        // Sixteen at a time in 16-bit lanes: every sum stays below 2^16.
        const __m128i a = _mm_set1_epi16(static_cast<short>(a8)), half = _mm_set1_epi16(0x7f);
        const __m128i zero = _mm_setzero_si128();
        auto scale = [&](__m128i v) {
            const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, a), half);
            return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
        };
        for (; x + 16 <= w; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             _mm_packus_epi16(scale(_mm_unpacklo_epi8(v, zero)), scale(_mm_unpackhi_epi8(v, zero))));
        }
#endif
        for (; x < w; ++x) {
            const unsigned t = in[x] * a8 + 0x7f;
            out[x] = static_cast<unsigned char>((t + (t >> 8)) >> 8);
        }
    }
    cairo_surface_mark_dirty(dst);
}

}  // namespace

const GlowMask& GlowCache::make(cairo_t* cr, double blur, Rect bounds, const std::function<void(cairo_t*)>& shape,
                                const std::string& key, const GlowMask* cover, double alpha) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // Everything below is in device space; a device offset of the target
    // applies to the shape and to its glow alike.
    // The scale of design units on the device (the view is never rotated).
    double scale = std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
    double sigma = blur * scale / 2.0;

    std::string full;
    if (!key.empty()) {
        // The key, then the matrix and the blur as they are: a mask is
        // found again only for exactly the same device placement.
        const double tail[7] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0, blur};
        full.reserve(key.size() + 1 + sizeof tail);
        full.append(key).push_back('|');
        full.append(reinterpret_cast<const char*>(tail), sizeof tail);
        auto it = masks_.find(full);
        if (it != masks_.end()) {
            it->second.usedAt = frame_;
            return it->second;
        }
    }

    int ix, iy, iw, ih, f;
    deviceRect(cr, sigma, bounds, ix, iy, iw, ih, f);
    if (damage_ && damage_->appliesTo(cr) && !damage_->touches(ix, iy, ix + iw + f, iy + ih + f)) {
        static const GlowMask none;
        return none;
    }
    iw = std::max((iw + f - 1) / f, 1);
    ih = std::max((ih + f - 1) / f, 1);
    sigma /= f;

    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, iw, ih);
    // The shape at full alpha is there already, at this resolution and
    // inside this mask: scaled, it is what filling at `alpha` would give.
    const bool fromCover = cover && cover->surface && cover->f == 1 && f == 1 && cover->x >= ix && cover->y >= iy &&
                           cover->x + cairo_image_surface_get_width(cover->surface) <= ix + iw &&
                           cover->y + cairo_image_surface_get_height(cover->surface) <= iy + ih;
    if (fromCover) {
        cairo_surface_flush(s);
        scaleCoverage(*cover, alpha, s, cover->x - ix, cover->y - iy);
    } else {
        cairo_t* mc = cairo_create(s);
        cairo_matrix_t mm;
        mm.xx = m.xx / f, mm.yx = m.yx / f, mm.xy = m.xy / f, mm.yy = m.yy / f;
        mm.x0 = (m.x0 - ix) / f;
        mm.y0 = (m.y0 - iy) / f;
        cairo_set_matrix(mc, &mm);
        cairo_set_antialias(mc, cairo_get_antialias(cr));
        shape(mc);
        cairo_destroy(mc);
    }
    cairo_surface_flush(s);

    // An unkeyed shape that came out exactly as in a recent frame has its
    // blur already.
    // (A shape without blur is its own mask: nothing to look up.)
    std::uint64_t hash = 0;
    std::vector<unsigned char> source;
    const bool byContent = full.empty() && sigma > 0;
    if (byContent) {
        const unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        hash = contentHash(data, iw, ih, stride, f, sigma, ix, iy);
        auto range = byContent_.equal_range(hash);
        for (auto it = range.first; it != range.second; ++it) {
            Made& made = it->second;
            if (made.w == iw && made.h == ih && made.f == f && made.sigma == sigma && made.mask.x == ix &&
                made.mask.y == iy && sameRows(made.source, data, iw, ih, stride)) {
                cairo_surface_destroy(s);
                made.mask.usedAt = frame_;
                ++contentHits_;
                return made.mask;
            }
        }
        source.resize(static_cast<size_t>(iw) * ih);
        for (int r = 0; r < ih; ++r)
            std::memcpy(source.data() + static_cast<size_t>(r) * iw, data + static_cast<size_t>(r) * stride,
                        static_cast<size_t>(iw));
    }

    boxBlurA8(cairo_image_surface_get_data(s), iw, ih, cairo_image_surface_get_stride(s), sigma);
    cairo_surface_mark_dirty(s);
    // Back to device resolution here: compositing a scaled mask is much
    // slower than compositing a plain one.
    if (f != 1) {
        cairo_surface_t* up = upsampleA8(s, f);
        cairo_surface_destroy(s);
        s = up;
    }

    GlowMask out {s, ix, iy, 1, frame_};
    if (!full.empty()) return masks_.emplace(full, out).first->second;
    if (byContent) {
        Made made {out, std::move(source), iw, ih, f, sigma};
        return byContent_.emplace(hash, std::move(made))->second.mask;
    }
    transient_.push_back(out);
    return transient_.back();
}

bool GlowCache::keepsLayers(cairo_t* cr) {
    cairo_surface_t* target = cairo_get_target(cr);
    double ox = 0, oy = 0, sx = 0, sy = 0;
    cairo_surface_get_device_offset(target, &ox, &oy);
    cairo_surface_get_device_scale(target, &sx, &sy);
    return ox == 0 && oy == 0 && sx == 1 && sy == 1;
}

namespace {

// A kept layer through a mask: by the view itself where it can promise
// cairo's bytes, by cairo (both below).
bool layerThrough(cairo_t* cr, cairo_surface_t* layer, const GlowMask& m);
void layerWithCairo(cairo_t* cr, cairo_surface_t* layer, const GlowMask& m);

}  // namespace

void GlowCache::paintLayer(cairo_t* cr, Rect bounds, const std::function<void(cairo_t*)>& paint,
                           const std::string& key, const GlowMask* through) {
    // A mask left out (outside the pixels drawn) shows nothing.
    if (through && !through->surface) return;
    // The layer has the target's own device space (from its origin), so
    // that the gradient is evaluated at exactly the coordinates it would be
    // there; a target with a device offset or scale is painted directly.
    if (!keepsLayers(cr)) {
        cairo_save(cr);
        if (through) {
            cairo_push_group(cr);
            paint(cr);
            cairo_pop_group_to_source(cr);
            cairo_identity_matrix(cr);
            cairo_mask_surface(cr, through->surface, through->x, through->y);
        } else {
            paint(cr);
        }
        cairo_restore(cr);
        return;
    }
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // The key, then the matrix as it is.
    const double tail[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    std::string full;
    full.reserve(key.size() + 7 + sizeof tail);
    full.append(key).append("|layer|");
    full.append(reinterpret_cast<const char*>(tail), sizeof tail);
    auto it = masks_.find(full);
    if (it == masks_.end()) {
        double xs[4] = {bounds.x, bounds.x + bounds.w, bounds.x, bounds.x + bounds.w};
        double ys[4] = {bounds.y, bounds.y, bounds.y + bounds.h, bounds.y + bounds.h};
        double x1 = 0, y1 = 0;
        for (int i = 0; i < 4; ++i) {
            cairo_user_to_device(cr, &xs[i], &ys[i]);
            x1 = std::max(x1, xs[i]), y1 = std::max(y1, ys[i]);
        }
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(x1)) + 1,
                                                        static_cast<int>(std::ceil(y1)) + 1);
        cairo_t* lc = cairo_create(s);
        cairo_set_matrix(lc, &m);
        cairo_set_operator(lc, CAIRO_OPERATOR_SOURCE);
        paint(lc);
        cairo_destroy(lc);
        cairo_surface_flush(s);
        it = masks_.emplace(full, GlowMask {s, 0, 0, 1, frame_}).first;
    }
    it->second.usedAt = frame_;
    if (through) {
        if (!glowBlendAgrees() || !layerThrough(cr, it->second.surface, *through))
            layerWithCairo(cr, it->second.surface, *through);
        return;
    }
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, it->second.surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

namespace {

// The mask painted in the colour by cairo_mask.
void maskWithCairo(cairo_t* cr, const GlowMask& m, Rgba colour);

// What cairo hands pixman for a colour (and what painting it puts into an
// image): premultiplied, each channel the top byte of cairo's 16-bit value;
// found by painting it.
std::uint32_t premultipliedPixel(Rgba colour) {
    struct Known {
        double r, g, b, a;
        std::uint32_t pixel;
    };
    thread_local std::vector<Known> known;
    for (const Known& k : known)
        if (k.r == colour.r && k.g == colour.g && k.b == colour.b && k.a == colour.a) return k.pixel;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    setSource(cr, colour);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    std::uint32_t pixel;
    std::memcpy(&pixel, cairo_image_surface_get_data(s), sizeof pixel);
    cairo_surface_destroy(s);
    if (known.size() >= 64) known.erase(known.begin());
    known.push_back({colour.r, colour.g, colour.b, colour.a, pixel});
    return pixel;
}

// pixman's product of two bytes, rounded: (a b + 0x80) 257 / 65536.
inline unsigned mulUn8(unsigned a, unsigned b) {
    return ((a * b + 0x80) * 0x101) >> 16;
}

// A solid colour `pixel` through a mask byte m over a pixel, as pixman
// composites OVER with a solid source and an A8 mask: the colour and its
// alpha each scaled by m, then the pixel scaled by what is left, every
// channel alike (the fourth too, whatever the format keeps there).
inline std::uint32_t overThrough(std::uint32_t pixel, unsigned m, std::uint32_t d) {
    const unsigned am = mulUn8(pixel >> 24, m);
    std::uint32_t out = 0;
    for (int c = 0; c < 32; c += 8) {
        const unsigned v = mulUn8(pixel >> c & 0xff, m) + mulUn8(d >> c & 0xff, 255 - am);
        out |= std::min(v, 255u) << c;
    }
    return out;
}

#if defined(QRVL_AVX2_PATHS)
// The same, eight pixels a step, for the rows [x0, x1) of y0..y1 of the
// target (`td`, stride ts) under the mask (`md`, stride ms) placed at mx, my:
// the colour `pixel`, or with kLayer each pixel's own from the layer `ld`
// (stride ls) at the same place on the device, as pixman composites a
// surface through a mask.
template <bool kLayer>
__attribute__((target("avx2"))) void overThroughRows(unsigned char* td, int ts, const unsigned char* md, int ms, int mx,
                                                     int my, int x0, int y0, int x1, int y1, std::uint32_t pixel,
                                                     const unsigned char* ld = nullptr, int ls = 0) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c0080 = _mm256_set1_epi16(0x80), c00ff = _mm256_set1_epi16(0xff);
    // Two pixels of the colour in each half, a channel to 16 bits.
    const __m256i colour = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(pixel)), zero);
    const __m256i colourA = _mm256_set1_epi16(static_cast<short>(pixel >> 24));
    auto mul = [&](__m256i a, __m256i b) __attribute__((target("avx2"))) {
        return roundedProduct(a, b, c0080);
    };
    auto over = [&](__m256i src, __m256i srcA, __m256i d, __m256i m) __attribute__((target("avx2"))) {
        const __m256i left = _mm256_xor_si256(mul(srcA, m), c00ff);
        return _mm256_add_epi16(mul(src, m), mul(d, left));
    };
    for (int y = y0; y < y1; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(td + static_cast<size_t>(y) * ts);
        const unsigned char* in = md + static_cast<size_t>(y - my) * ms - mx;
        const std::uint32_t* layer = nullptr;
        if constexpr (kLayer) layer = reinterpret_cast<const std::uint32_t*>(ld + static_cast<size_t>(y) * ls);
        int x = x0;
        for (; x + 8 <= x1; x += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, in + x, sizeof eight);
            if (eight == 0) continue;
            __m256i mlo, mhi;
            spreadCoverage(eight, mlo, mhi);
            const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + x));
            __m256i slo = colour, shi = colour, alo = colourA, ahi = colourA;
            if constexpr (kLayer) {
                const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(layer + x));
                slo = _mm256_unpacklo_epi8(l, zero), shi = _mm256_unpackhi_epi8(l, zero);
                // Each pixel's alpha in all four of its channels.
                alo = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(slo, 0xff), 0xff);
                ahi = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(shi, 0xff), 0xff);
            }
            const __m256i lo = over(slo, alo, _mm256_unpacklo_epi8(d, zero), mlo);
            const __m256i hi = over(shi, ahi, _mm256_unpackhi_epi8(d, zero), mhi);
            // Saturated to bytes, as pixman's sum is.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(lo, hi));
        }
        for (; x < x1; ++x)
            if (in[x]) out[x] = overThrough(kLayer ? layer[x] : pixel, in[x], out[x]);
    }
}
#endif

// The pixels [x0, x1) x [y0, y1) that a mask of full resolution paints
// inside the single box of the current clip and the target. False where
// cairo would take another road (a reduced mask, a clip that is not one
// box, another operator or target) or the processor lacks AVX2.
bool throughBox(cairo_t* cr, const GlowMask& m, int& x0, int& y0, int& x1, int& y1) {
#if defined(QRVL_AVX2_PATHS)
    if (!kAvx2) return false;
    cairo_surface_t* target = cairo_get_target(cr);
    const cairo_format_t format = plainFormat(cr);
    if ((format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) || m.f != 1 ||
        cairo_get_operator(cr) != CAIRO_OPERATOR_OVER ||
        cairo_surface_get_type(m.surface) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(m.surface) != CAIRO_FORMAT_A8)
        return false;
    int cx0, cy0, cx1, cy1;
    if (!clipBox(cr, cx0, cy0, cx1, cy1)) return false;
    const int tw = cairo_image_surface_get_width(target), th = cairo_image_surface_get_height(target);
    const int mw = cairo_image_surface_get_width(m.surface), mh = cairo_image_surface_get_height(m.surface);
    x0 = std::max({m.x, cx0, 0}), y0 = std::max({m.y, cy0, 0});
    x1 = std::min({m.x + mw, cx1, tw}), y1 = std::min({m.y + mh, cy1, th});
    return true;
#else
    (void)cr, (void)m, (void)x0, (void)y0, (void)x1, (void)y1;
    return false;
#endif
}

// A mask painted in a colour over the target, inside the single box of the
// current clip, as cairo_mask has pixman do it; false, painting nothing,
// where throughBox says no.
bool blendThrough(cairo_t* cr, const GlowMask& m, Rgba colour) {
    int x0, y0, x1, y1;
    if (!throughBox(cr, m, x0, y0, x1, y1)) return false;
#if defined(QRVL_AVX2_PATHS)
    const std::uint32_t pixel = premultipliedPixel(colour);
    if (pixel == 0 || x0 >= x1 || y0 >= y1) return true;
    cairo_surface_t* target = cairo_get_target(cr);
    cairo_surface_flush(target);
    cairo_surface_flush(m.surface);
    overThroughRows<false>(cairo_image_surface_get_data(target), cairo_image_surface_get_stride(target),
                           cairo_image_surface_get_data(m.surface), cairo_image_surface_get_stride(m.surface), m.x, m.y,
                           x0, y0, x1, y1, pixel);
    cairo_surface_mark_dirty_rectangle(target, x0, y0, x1 - x0, y1 - y0);
#else
    (void)colour;
#endif
    return true;
}

// An image of the device's pixels from its origin (ARGB32, premultiplied)
// painted through a mask, as cairo_mask_surface paints that image as the
// source; false, painting nothing, where throughBox says no.
bool layerThrough(cairo_t* cr, cairo_surface_t* layer, const GlowMask& m) {
    int x0, y0, x1, y1;
    if (!throughBox(cr, m, x0, y0, x1, y1) || cairo_surface_get_type(layer) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(layer) != CAIRO_FORMAT_ARGB32)
        return false;
    // Beyond the image the source is clear, which leaves the pixels as they are.
    x1 = std::min(x1, cairo_image_surface_get_width(layer));
    y1 = std::min(y1, cairo_image_surface_get_height(layer));
    if (x0 >= x1 || y0 >= y1) return true;
#if defined(QRVL_AVX2_PATHS)
    cairo_surface_t* target = cairo_get_target(cr);
    cairo_surface_flush(target);
    cairo_surface_flush(m.surface);
    cairo_surface_flush(layer);
    overThroughRows<true>(cairo_image_surface_get_data(target), cairo_image_surface_get_stride(target),
                          cairo_image_surface_get_data(m.surface), cairo_image_surface_get_stride(m.surface), m.x, m.y,
                          x0, y0, x1, y1, 0, cairo_image_surface_get_data(layer),
                          cairo_image_surface_get_stride(layer));
    cairo_surface_mark_dirty_rectangle(target, x0, y0, x1 - x0, y1 - y0);
#endif
    return true;
}

// A layer through a mask by cairo, as paintLayer paints it.
void layerWithCairo(cairo_t* cr, cairo_surface_t* layer, const GlowMask& m) {
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, layer, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_mask_surface(cr, m.surface, m.x, m.y);
    cairo_restore(cr);
}

CairoCheck gThroughCheck;

// Masks of every kind of byte (empty runs, full runs, anything) painted in
// translucent and opaque colours over backgrounds opaque in one half and not
// in the other, partly outside a clip box and the image, in both formats:
// by cairo_mask and by blendThrough. The differences found.
size_t throughDifferences() {
    size_t differ = 0;
    unsigned seed = 5;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    cairo_surface_t* masks[3];
    for (int k = 0; k < 3; ++k) {
        const int w = 37 + 29 * k, h = 23 + 11 * k;
        masks[k] = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
        unsigned char* d = cairo_image_surface_get_data(masks[k]);
        const int s = cairo_image_surface_get_stride(masks[k]);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned r = next() % 8;
                d[y * s + x] = static_cast<unsigned char>(r < 3 ? 0 : r < 5 ? 255 : next() % 256);
            }
        cairo_surface_mark_dirty(masks[k]);
    }
    const Rgba colours[4] = {hex(0x4fb3ff, 0.8), white(0.35), hex(0xff5a36, 1), rgb(44, 44, 49)};
    // Smaller than the canvas: some masks reach past it.
    cairo_surface_t* layer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 101, 77);
    {
        cairo_t* lc = cairo_create(layer);
        cairo_pattern_t* p = cairo_pattern_create_radial(50, 40, 0, 60, 45, 70);
        cairo_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 0.9);
        cairo_pattern_add_color_stop_rgba(p, 0.4, 0.3, 0.8, 1, 0.04);
        cairo_pattern_add_color_stop_rgba(p, 1, 0.9, 0.2, 0.4, 1);
        cairo_set_source(lc, p);
        cairo_paint(lc);
        cairo_pattern_destroy(p);
        cairo_destroy(lc);
        cairo_surface_flush(layer);
    }
    for (cairo_format_t format : {CAIRO_FORMAT_ARGB32, CAIRO_FORMAT_RGB24}) {
        cairo_surface_t* out[2];
        for (int way = 0; way < 2; ++way) {
            out[way] = cairo_image_surface_create(format, 120, 90);
            cairo_t* cr = checkCanvas(out[way], 1, 0, 0);
            for (int i = 0; i < 8; ++i) {
                const GlowMask m {masks[i % 3], -9 + 17 * i, -6 + 11 * i, 1};
                const Rgba c = colours[i % 4];
                if (way == 0 || !blendThrough(cr, m, c)) {
                    if (way == 1) ++differ;
                    maskWithCairo(cr, m, c);
                }
                // And a layer of every alpha through the same mask a little
                // further on.
                const GlowMask n {masks[(i + 1) % 3], 5 + 13 * i, 3 + 9 * i, 1};
                if (way == 0 || !layerThrough(cr, layer, n)) {
                    if (way == 1) ++differ;
                    layerWithCairo(cr, layer, n);
                }
            }
            cairo_destroy(cr);
            cairo_surface_flush(out[way]);
        }
        if (differentPixels(out[0], out[1])) ++differ;
    }
    for (cairo_surface_t* s : masks) cairo_surface_destroy(s);
    cairo_surface_destroy(layer);
    return differ;
}

}  // namespace

bool glowBlendAgrees() {
#if defined(QRVL_AVX2_PATHS)
    return kAvx2 && gThroughCheck.passes(throughDifferences, drawnDirectly("painting glows through masks"));
#else
    return false;
#endif
}

void paintGlow(cairo_t* cr, const GlowMask& m, Rgba colour) {
    if (!m.surface || colour.a <= 0) return;
    if (m.f == 1 && glowBlendAgrees() && blendThrough(cr, m, colour)) return;
    maskWithCairo(cr, m, colour);
}

namespace {

void maskWithCairo(cairo_t* cr, const GlowMask& m, Rgba colour) {
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_translate(cr, m.x, m.y);
    if (m.f != 1) cairo_scale(cr, m.f, m.f);
    setSource(cr, colour);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(m.surface);
    cairo_pattern_set_filter(p, m.f != 1 ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
    cairo_mask(cr, p);
    cairo_pattern_destroy(p);
    cairo_restore(cr);
}

}  // namespace

void Glow(cairo_t* cr, GlowCache& cache, Rgba colour, double blur, Rect bounds,
          const std::function<void(cairo_t*)>& shape, const std::string& key) {
    paintGlow(cr, cache.mask(cr, blur, bounds, shape, key), colour);
    shape(cr);
}

namespace {

// The pixel cairo makes of an opaque colour: what painting it puts into an
// image.
std::uint32_t opaquePixel(Rgba colour) {
    return premultipliedPixel(withAlpha(colour, 1));
}

#if defined(QRVL_AVX2_PATHS)
// lerp8x4 for eight pixels at once, by the eight coverage bytes `eight`:
// the same products, rounded the same way, saturated to bytes. Full and
// empty coverage give the colour and the pixel as they are.
__attribute__((target("avx2"))) void lerpEight(std::uint32_t* px, std::uint64_t eight, std::uint32_t pixel) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c007f = _mm256_set1_epi16(0x7f), c00ff = _mm256_set1_epi16(0xff);
    const __m256i src = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(pixel)), zero);
    auto mul = [&](__m256i x, __m256i a) __attribute__((target("avx2"))) {
        return roundedProduct(x, a, c007f);
    };
    auto lerp = [&](__m256i d, __m256i a) __attribute__((target("avx2"))) {
        return _mm256_add_epi16(mul(src, a), mul(d, _mm256_xor_si256(a, c00ff)));
    };
    __m256i mlo, mhi;
    spreadCoverage(eight, mlo, mhi);
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
    const __m256i lo = lerp(_mm256_unpacklo_epi8(d, zero), mlo);
    const __m256i hi = lerp(_mm256_unpackhi_epi8(d, zero), mhi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(px), _mm256_packus_epi16(lo, hi));
}
#endif

// The blend itself, inside the rectangles of the current clip (device
// space, whole pixels). False, painting nothing, where cairo would not
// draw the shape that way or the clip is not such rectangles.
bool blendOpaque(cairo_t* cr, const GlowMask& m, Rgba colour) {
    cairo_surface_t* target = cairo_get_target(cr);
    const cairo_format_t format = plainFormat(cr);
    if ((format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) || m.f != 1 ||
        cairo_get_operator(cr) != CAIRO_OPERATOR_OVER)
        return false;
    // cairo blends in place only within a clip that is a single box.
    int cx0, cy0, cx1, cy1;
    if (!clipBox(cr, cx0, cy0, cx1, cy1)) return false;
    const std::uint32_t pixel = opaquePixel(colour);
    const int tw = cairo_image_surface_get_width(target), th = cairo_image_surface_get_height(target);
    const int mw = cairo_image_surface_get_width(m.surface), mh = cairo_image_surface_get_height(m.surface);
    const int x0 = std::max({m.x, cx0, 0}), y0 = std::max({m.y, cy0, 0});
    const int x1 = std::min({m.x + mw, cx1, tw}), y1 = std::min({m.y + mh, cy1, th});
    if (x0 >= x1 || y0 >= y1) return true;
    cairo_surface_flush(target);
    cairo_surface_flush(m.surface);
    unsigned char* td = cairo_image_surface_get_data(target);
    const int ts = cairo_image_surface_get_stride(target);
    const unsigned char* md = cairo_image_surface_get_data(m.surface);
    const int ms = cairo_image_surface_get_stride(m.surface);
    for (int y = y0; y < y1; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(td + static_cast<size_t>(y) * ts);
        const unsigned char* in = md + static_cast<size_t>(y - m.y) * ms - m.x;
        auto one = [&](int x) {
            const unsigned a = in[x];
            if (a == 255)
                out[x] = pixel;
            else if (a != 0)
                out[x] = lerp8x4(pixel, a, out[x]);
        };
        // An outline's coverage is mostly empty and a fill's mostly full:
        // eight pixels at a time where they are all one or the other.
        int x = x0;
        for (; x + 8 <= x1; x += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, in + x, sizeof eight);
            if (eight == 0) continue;
            if (eight == ~std::uint64_t(0)) {
                for (int k = 0; k < 8; ++k) out[x + k] = pixel;
                continue;
            }
#if defined(QRVL_AVX2_PATHS)
            if (kAvx2) {
                lerpEight(out + x, eight, pixel);
                continue;
            }
#endif
            for (int k = 0; k < 8; ++k) one(x + k);
        }
        for (; x < x1; ++x) one(x);
    }
    cairo_surface_mark_dirty_rectangle(target, x0, y0, x1 - x0, y1 - y0);
    return true;
}

CairoCheck gOpaqueCheck;

}  // namespace

bool opaqueCoverageAgrees() {
    return gOpaqueCheck.passes([] {
        // Strokes and fills of the view's kinds, at scales and fractional
        // origins, over a background opaque in one half and not in the other,
        // inside a clip: drawn, and blended through their coverage.
        GlowCache cache;
        const Rgba colours[3] = {rgb(44, 44, 49), hex(0x4fb3ff, 1), white(1)};
        const std::function<void(cairo_t*)> shapes[4] = {
            [](cairo_t* g) {
                roundedRect(g, {4.5, 4.5, 60, 40}, 9);
                cairo_set_line_width(g, 1);
                cairo_stroke(g);
            },
            [](cairo_t* g) {
                roundedRect(g, {20, 30, 50, 44}, 10);
                cairo_fill(g);
            },
            [](cairo_t* g) {
                cairo_new_sub_path(g);
                cairo_arc(g, 70, 40, 25.3, 0, 2 * std::numbers::pi);
                cairo_set_line_width(g, 2.5);
                cairo_stroke(g);
            },
            [](cairo_t* g) {
                cairo_rectangle(g, 10.3, 60, 90, 1.5);
                cairo_rectangle(g, 12, 70, 1, 20);
                cairo_fill(g);
            },
        };
        return bothWays(240, 200, [&](cairo_t* cr, int way, int k) {
            size_t refused = 0;
            for (int i = 0; i < 4; ++i) {
                const Rgba c = colours[(i + k) % 3];
                if (way == 0) {
                    setSource(cr, c);
                    shapes[i](cr);
                    continue;
                }
                auto cover = [&](cairo_t* g) {
                    cairo_set_source_rgba(g, 0, 0, 0, 1);
                    shapes[i](g);
                };
                const GlowMask& m = cache.mask(cr, 0, {0, 0, 110, 95}, cover, "check|" + std::to_string(i));
                if (!m.surface || !blendOpaque(cr, m, c)) ++refused;
            }
            return refused;
        });
    }, drawnDirectly("blending opaque colours through their coverage"));
}

bool paintOpaque(cairo_t* cr, const GlowMask& cover, Rgba colour) {
    if (colour.a < 1 || !opaqueCoverageAgrees()) return false;
    if (!cover.surface) return true;  // left out: outside the pixels drawn
    return blendOpaque(cr, cover, colour);
}

namespace {

// The coverage cairo gives `shape` inside the clip box [cx0, cx1) x [cy0,
// cy1) and `clip`, as drawnAlone draws it, as a new image of its pixels
// [x0, x1) x [y0, y1); null where it covers a pixel outside them.
cairo_surface_t* clippedCoverage(cairo_t* cr, int cx0, int cy0, int cx1, int cy1, int x0, int y0, int x1, int y1,
                                 const std::function<void(cairo_t*)>& clip,
                                 const std::function<void(cairo_t*)>& shape) {
    cairo_surface_t* alone = drawnAlone(cr, CAIRO_FORMAT_A8, cx0, cy0, cx1, cy1, x0, y0, x1, y1, [&](cairo_t* g) {
        clip(g);
        cairo_clip(g);
        cairo_set_source_rgba(g, 0, 0, 0, 1);
        shape(g);
    });
    if (!alone) return nullptr;
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_A8, x1 - x0, y1 - y0);
    cairo_surface_flush(out);
    unsigned char* od = cairo_image_surface_get_data(out);
    const int os = cairo_image_surface_get_stride(out);
    const unsigned char* sd = cairo_image_surface_get_data(alone);
    const int ss = cairo_image_surface_get_stride(alone);
    for (int y = y0; y < y1; ++y)
        std::memcpy(od + static_cast<size_t>(y - y0) * os, sd + static_cast<size_t>(y) * ss + x0,
                    static_cast<size_t>(x1 - x0));
    cairo_surface_mark_dirty(out);
    cairo_surface_destroy(alone);
    return out;
}

CairoCheck gClippedCheck;

}  // namespace

bool GlowCache::clippedAgrees() {
    return gClippedCheck.passes([] {
        // A curve of the analyzer's kind stroked, and a shape filled, in
        // opaque colours inside a rounded clip that cuts them, at scales and
        // fractional origins, over a background opaque in one half and not
        // in the other: drawn, and blended through their coverage.
        auto clip = [](cairo_t* g) { roundedRect(g, {6, 8, 120, 90}, 10); };
        const Rgba colours[2] = {hex(0x4fb3ff, 1), white(1)};
        const std::function<void(cairo_t*)> shapes[2] = {
            [](cairo_t* g) {
                cairo_move_to(g, 4, 60);
                double px = 4, py = 60;
                for (int k = 1; k < 24; ++k) {
                    const double x = 4 + 5.3 * k, y = 50 + 38 * std::sin(0.9 * k) * std::cos(0.31 * k);
                    cairo_curve_to(g, px, py, px, py, (px + x) / 2, (py + y) / 2);
                    px = x, py = y;
                }
                cairo_line_to(g, px, py);
                cairo_set_line_width(g, 2);
                cairo_set_line_join(g, CAIRO_LINE_JOIN_ROUND);
                cairo_set_line_cap(g, CAIRO_LINE_CAP_ROUND);
                cairo_stroke(g);
            },
            [](cairo_t* g) {
                cairo_move_to(g, 30.3, 20);
                cairo_curve_to(g, 90, 0, 140, 70, 60, 100.6);
                cairo_line_to(g, 2, 44);
                cairo_close_path(g);
                cairo_fill(g);
            },
        };
        return bothWays(240, 160, [&](cairo_t* cr, int way, int k) {
            size_t refused = 0;
            for (int i = 0; i < 2; ++i) {
                const Rgba colour = colours[(i + k) % 2];
                if (way == 0) {
                    cairo_save(cr);
                    clip(cr);
                    cairo_clip(cr);
                    setSource(cr, colour);
                    shapes[i](cr);
                    cairo_restore(cr);
                    continue;
                }
                int cx0, cy0, cx1, cy1, x0, y0, x1, y1;
                GlowMask m;
                if (clipBox(cr, cx0, cy0, cx1, cy1) &&
                    deviceBox(cr, {0, 0, 150, 110}, cx0, cy0, cx1, cy1, x0, y0, x1, y1))
                    m = {clippedCoverage(cr, cx0, cy0, cx1, cy1, x0, y0, x1, y1, clip, shapes[i]), x0, y0, 1};
                if (!m.surface || !blendOpaque(cr, m, colour)) ++refused;
                if (m.surface) cairo_surface_destroy(m.surface);
            }
            return refused;
        });
    }, drawnDirectly("blending opaque colours through their coverage inside a shaped clip"));
}

bool GlowCache::repeats(const std::string& key) {
    auto [it, fresh] = asked_.try_emplace(key, frame_);
    if (fresh) return false;
    const bool again = frame_ - it->second <= 1;
    it->second = frame_;
    return again;
}

void GlowCache::clippedSolid(cairo_t* cr, Rgba colour, Rect bounds, const std::function<void(cairo_t*)>& clip,
                             const std::function<void(cairo_t*)>& shape, const std::string& key) {
    auto direct = [&] {
        cairo_save(cr);
        clip(cr);
        cairo_clip(cr);
        setSource(cr, colour);
        shape(cr);
        cairo_restore(cr);
    };
    const cairo_format_t format = plainFormat(cr);
    int cx0, cy0, cx1, cy1;
    if (colour.a < 1 || (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) ||
        cairo_get_operator(cr) != CAIRO_OPERATOR_OVER || !clipBox(cr, cx0, cy0, cx1, cy1) || !opaqueCoverageAgrees() ||
        !clippedAgrees())
        return direct();
    int x0, y0, x1, y1;
    if (!deviceBox(cr, bounds, cx0, cy0, cx1, cy1, x0, y0, x1, y1)) return;  // nothing of it shows
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const std::string full = placedKey(key, "|clipped|", m, {x0, y0, x1, y1, cx0, cy0, cx1, cy1});
    auto it = covers_.find(full);
    if (it == covers_.end()) {
        if (!repeats(full)) return direct();
        // Without a surface where the shape strays outside its bounds: drawn.
        const GlowMask cover {clippedCoverage(cr, cx0, cy0, cx1, cy1, x0, y0, x1, y1, clip, shape), x0, y0, 1};
        it = covers_.emplace(full, cover).first;
    }
    it->second.usedAt = frame_;
    if (!it->second.surface || !blendOpaque(cr, it->second, colour)) direct();
}

void SolidShape(cairo_t* cr, GlowCache& cache, Rgba colour, Rect bounds, const std::function<void(cairo_t*)>& shape,
                const std::string& key) {
    auto cover = [&](cairo_t* g) {
        cairo_set_source_rgba(g, 0, 0, 0, 1);
        shape(g);
    };
    if (colour.a >= 1) {
        // An opaque colour is blended in as cairo blends it, where it can be.
        if (!opaqueCoverageAgrees() || !paintOpaque(cr, cache.mask(cr, 0, bounds, cover, key + "|cover"), colour)) {
            setSource(cr, colour);
            shape(cr);
        }
        cairo_new_path(cr);
        return;
    }
    paintGlow(cr, cache.mask(cr, 0, bounds, cover, key + "|cover"), colour);
    cairo_new_path(cr);
}

namespace {

// The shape's name and its numbers as they are (their bytes: a key, never
// shown).
std::string roundedKey(const char* what, Rect r, double radius, double width) {
    const double numbers[6] = {r.x, r.y, r.w, r.h, radius, width};
    std::string key(what);
    key.push_back('|');
    key.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
    return key;
}

}  // namespace

void fillRounded(cairo_t* cr, GlowCache& cache, Rect r, double radius, Rgba c) {
    SolidShape(cr, cache, c, r, [&](cairo_t* g) {
        roundedRect(g, r, radius);
        cairo_fill(g);
    }, roundedKey("fill", r, radius, 0));
}

void strokeRounded(cairo_t* cr, GlowCache& cache, Rect r, double radius, double width, Rgba c) {
    SolidShape(cr, cache, c, r.inset(-width), [&](cairo_t* g) {
        roundedRect(g, r, radius);
        cairo_set_line_width(g, width);
        cairo_stroke(g);
    }, roundedKey("stroke", r, radius, width));
}

void SolidGlow(cairo_t* cr, GlowCache& cache, Rgba glow, double blur, Rect bounds, Rgba colour,
               const std::function<void(cairo_t*)>& shape, const std::string& key) {
    auto drawn = [&](cairo_t* g) {
        setSource(g, colour);
        shape(g);
    };
    paintGlow(cr, cache.mask(cr, blur, bounds, drawn, key), glow);
    SolidShape(cr, cache, colour, bounds, shape, key);
}

void OpaqueGlow(cairo_t* cr, GlowCache& cache, Rgba glow, double blur, Rect bounds, Rgba colour,
                const std::function<void(cairo_t*)>& shape) {
    auto drawn = [&](cairo_t* g) {
        setSource(g, colour);
        shape(g);
    };
    // A glow made at a lower resolution draws the shape again there; the
    // shape is then drawn directly, as it always is in a colour that is not
    // opaque.
    if (colour.a < 1 || !opaqueCoverageAgrees() || GlowCache::reduction(cr, blur) != 1)
        return Glow(cr, cache, glow, blur, bounds, drawn);
    // The glow's mask is the coverage at full alpha as it is (the deque the
    // cache keeps it in does not move it).
    const GlowMask& cover = cache.mask(cr, 0, bounds, drawn, {});
    paintGlow(cr, cache.maskScaled(cr, blur, bounds, drawn, cover, 1), glow);
    if (!paintOpaque(cr, cover, colour)) drawn(cr);
    cairo_new_path(cr);
}

}  // namespace qrvl::ui
