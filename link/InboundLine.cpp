#include "link/InboundLine.h"

#include <cstdio>

#include "platform/Utf8.h"

namespace qrvl {

InboundLine RefScanLine(const char* line) {
    InboundLine r;
    if (line[0] == 'X' && line[1] == ' ') {
        r.kind = InboundLine::Command;
        r.rest = line + 2;
        return r;
    }
    // Each format starts with its letter, which must be the line's first
    // byte for the scan to convert anything: the others are not tried.
    const char kind = line[0];
    if (kind == 'T' && std::sscanf(line, "T %d", &r.side) == 1) {
        r.kind = InboundLine::Toggle;
        return r;
    }
    if (kind == 'J' && std::sscanf(line, "J %d %lf", &r.side, &r.a) == 2) {
        r.kind = InboundLine::Seek;
        return r;
    }
    if (kind == 'L' && std::sscanf(line, "L %d %d %lf %lf", &r.side, &r.on, &r.a, &r.b) == 4) {
        r.kind = InboundLine::Loop;
        return r;
    }
    if (kind != 'P') return InboundLine {};
    // A partly matching scan may already have stored the earlier fields; the
    // later ones keep their defaults.
    r.side = 0;
    r.on = 0;
    r.a = r.b = 0;
    // One scan of all twelve fields: the conversions stop at the first field
    // that does not match, so those after the eighth count only when all
    // eight are there, as two scans would have it.
    int n = std::sscanf(line, "P %lf %d %d %d %lf %lf %lf %lf %f %lf %f %f", &r.pos, &r.play, &r.seq, &r.btn, &r.mixDb,
                        &r.low, &r.mid, &r.high, &r.peak, &r.lufs, &r.meter1, &r.meter2);
    if (n > 2) {
        r.kind = InboundLine::Status;
        r.n = n < 8 ? n : 8;
        r.n2 = n - r.n;
        return r;
    }
    r = InboundLine {};
    return r;
}

bool RefIsUtf8(const char* bytes, std::size_t len) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    unsigned cp = 0;
    for (std::size_t i = 0, n; i < len; i += n)
        if ((n = Utf8SequenceAt(s + i, len - i, cp)) == 0) return false;
    return true;
}

}  // namespace qrvl
