#pragma once
// The allocator's policy for a service that serves its connections on several threads.

// Stops the heap from keeping what the serving threads freed: a large block (a request head can
// take a megabyte) is mapped and unmapped on its own rather than left as a hole that pins the
// heap, and the threads share two arenas rather than one per core each. Call first in main.
void keepHeapSmall();

// The size from which a block is mapped on its own.
inline constexpr int ownMappingThreshold = 128 * 1024;
