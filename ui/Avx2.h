#pragma once

// The forms of the view's hot loops for processors with AVX2, chosen at run
// time: the build stays plain x86-64, and a function with AVX2 encodings
// carries target("avx2") and runs only where cpuHasAvx2() says so.

#include <atomic>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QRVL_AVX2_PATHS 1
#endif

namespace qrvl::ui {

#if defined(QRVL_AVX2_PATHS)
// Asked as the library loads, maybe before the compiler's own detection has
// run in this object (a plugin's UI is a library of its host's).
inline bool cpuHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#else
inline bool cpuHasAvx2() { return false; }
#endif

// Which form of a hot loop runs: the AVX2 one where the processor has it
// (the default), or the plain one, which tests take turns with.
class WideForm {
public:
    bool on() const { return wide_.load(std::memory_order_relaxed); }
    // False when `on` asks for what this processor lacks.
    bool choose(bool on) {
        wide_.store(on && cpuHasAvx2());
        return cpuHasAvx2() || !on;
    }

private:
    std::atomic<bool> wide_ {cpuHasAvx2()};
};

}  // namespace qrvl::ui
