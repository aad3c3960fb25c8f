#include "platform/MemoryPolicy.h"

#include <malloc.h>

namespace sl::MemoryPolicy {

void apply() {
    // A fixed threshold: left to itself the C library raises it after each large block is freed,
    // up to 32 MiB, and from then on keeps such blocks in the heap.
    constexpr int largeBlockBytes = 256 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, largeBlockBytes);
}

} // namespace sl::MemoryPolicy
