#pragma once

// The forms of the view's hot loops for processors with AVX2, chosen at run
// time: the build stays plain x86-64, and a function with AVX2 encodings
// carries target("avx2") and runs only where cpuHasAvx2() says so.

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QRVL_AVX2_PATHS 1

namespace qrvl::ui {

// Asked as the library loads, maybe before the compiler's own detection has
// run in this object (a plugin's UI is a library of its host's).
inline bool cpuHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

}  // namespace qrvl::ui
#endif
