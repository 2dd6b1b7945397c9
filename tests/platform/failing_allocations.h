#pragma once
// Memory running out, on one thread at a time: operator new is replaced in this test program.
#include <atomic>

// From now on, operator new throws std::bad_alloc on the calling thread whenever `failing` is
// set; nullptr puts the thread back to normal.
void failAllocationsOnThisThread(const std::atomic<bool>* failing);
