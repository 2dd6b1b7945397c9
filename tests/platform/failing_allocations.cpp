/*
 * Replaces the global new and delete so that a test can make allocations on one thread fail.
 * failAllocationsOnThisThread stores a pointer to a flag, and every allocation on that thread
 * reads it. While it reads true, the throwing forms raise bad_alloc and the nothrow forms return
 * null; passing null turns this off.
 */
#include "tests/platform/failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {

// thread_local, so other threads never see the flag; the caller owns the atomic, which must
// outlive its use here.
thread_local const std::atomic<bool>* failingHere = nullptr;

void* allocate(std::size_t size) {
    if (failingHere && failingHere->load()) throw std::bad_alloc();
    // malloc(0) may return null, so a zero-size request asks for one byte instead.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void failAllocationsOnThisThread(const std::atomic<bool>* failing) { failingHere = failing; }

// Every form that pairs with the plain operator delete is replaced, so that blocks come from and go
// back to malloc alike.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
// Every delete form hands the block back to free, matching the malloc in allocate.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
