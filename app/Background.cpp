/*
 * Scans arguments for one exact switch, skipping null entries, without touching the process-wide
 * flag it defines.
 */
#include "app/Background.h"

#include <cstring>

namespace qrvl {

unsigned char gQRVLBackground = 0;

bool QRVLHasBackgroundSwitch(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--background") == 0) return true;
    return false;
}

}  // namespace qrvl
