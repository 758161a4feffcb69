// robust_heap.h -- bytes the host process holds on its heap right now, for tests that a run
// gives back all it took and that frames allocate nothing. Only the sanitizer's allocator
// counts exactly: glibc's statistics count blocks parked in its per-thread caches as in use,
// so without a sanitizer these report nothing and the checks fall to the sanitized suite.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define ROBUST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROBUST_ASAN 1
#endif
#endif
#ifdef ROBUST_ASAN
#include <sanitizer/lsan_interface.h>
// Part of every sanitizer runtime; not every compiler ships the header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// True when the heap counts below are exact.
constexpr bool host_heap_counted =
#ifdef ROBUST_ASAN
    true;
#else
    false;
#endif

// Bytes in use on the host's heap; 0 when not counted.
inline size_t host_heap_bytes() {
#ifdef ROBUST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return 0;
#endif
}

// True when LeakSanitizer finds memory no longer reachable (always false without it).
inline bool host_leaked() {
#ifdef ROBUST_ASAN
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}
