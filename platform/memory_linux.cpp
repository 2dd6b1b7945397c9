#include <malloc.h>

#include "platform/memory.h"

void keepHeapSmall() {
    // A fixed threshold: glibc would otherwise raise it to the largest block freed so far.
    ::mallopt(M_MMAP_THRESHOLD, ownMappingThreshold);
    ::mallopt(M_ARENA_MAX, 2);
}
