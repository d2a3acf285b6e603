#pragma once

#include <cstddef>

namespace qrvl {

// The length of the well-formed UTF-8 sequence at the start of `s` (of `len`
// bytes), with its code point in `cp`; 0 when the bytes there are not one
// (overlong forms, surrogates and anything above U+10FFFF are not).
inline std::size_t Utf8SequenceAt(const unsigned char* s, std::size_t len, unsigned& cp) {
    if (len == 0) return 0;
    unsigned c = s[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t extra;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (len <= extra) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        unsigned cc = s[k];
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return extra + 1;
}

}  // namespace qrvl
