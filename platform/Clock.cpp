/*
 * Backs the Clock interface with the std::chrono clocks, read as seconds in a double, through one
 * shared object built on first use.
 */
#include "platform/Clock.h"

#include <chrono>

namespace qrvl {
namespace {

class SystemClock final : public Clock {
public:
    double now() const override {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
    double steady() const override {
        using namespace std::chrono;
        // The epoch is unspecified, so only differences between two values mean anything.
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace qrvl
