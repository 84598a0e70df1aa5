#include "platform/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv::platform {

void return_freed_heap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace qv::platform
