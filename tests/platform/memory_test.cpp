#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>

#include "platform/memory.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // they bring allocators of their own
namespace {

// Bytes of the blocks the allocator mapped on their own.
size_t ownMappings() { return ::mallinfo2().hblkhd; }

// A block the compiler cannot leave out: filled, and its address seen by code it cannot inspect.
void* touched(size_t size) {
    void* p = ::malloc(size);
    std::memset(p, 1, size);
    asm volatile("" : : "r"(p) : "memory");
    return p;
}

}  // namespace

// After a megabyte-sized request head was freed, the next one must still get a mapping of its own;
// from the heap it would leave a hole that a small block allocated after it keeps resident.
TEST(HeapPolicy, LargeBlocksStayMappedAfterOneIsFreed) {
    keepHeapSmall();
    constexpr size_t big = 1 << 20;
    ::free(touched(big));

    size_t before = ownMappings();
    void* second = touched(big);
    void* pin = touched(64);
    EXPECT_GE(ownMappings(), before + big);
    ::free(second);
    EXPECT_EQ(ownMappings(), before);
    ::free(pin);
}
#endif
