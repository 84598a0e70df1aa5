/*
 * Tunes glibc's malloc and hands its free memory back to the system; with any other C library the
 * allocator is left as it is.
 */
#include "platform/heap.h"

#include <glib.h>

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv::platform {

namespace {

constexpr int kLargeBlockBytes = 256 * 1024;
constexpr int kTrimThresholdBytes = 1024 * 1024;
constexpr guint kLaterSeconds = 2;

std::atomic<bool> later_pending{false};

void trim() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace

void keep_large_blocks_apart() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
    mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
#endif
}

void return_freed_heap() {
    trim();
    // A burst of calls shares one timer: each call trims at once, but only the first books the
    // later trim.
    if (later_pending.exchange(true)) return;
    g_timeout_add_seconds(
        kLaterSeconds,
        [](gpointer) -> gboolean {
            later_pending = false;
            trim();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

}  // namespace qv::platform
