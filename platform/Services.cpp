/*
 * Keeps one process-wide Services record, its pointers null until code sets them.
 */
#include "platform/Services.h"

namespace qrvl {

Services& QRVLServices() {
    static Services services;
    return services;
}

}  // namespace qrvl
