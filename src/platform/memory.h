#pragma once
// The process's heap, as the system's allocator keeps it.

namespace kestrow::platform {

// Gives the memory freed so far back to the system. glibc keeps what is
// freed for later requests (trimming its heaps only above a threshold that
// grows with the largest block freed, and each thread's heap apart): the
// lists a package's directory was checked with would stay resident while
// the extraction's threads allocate in heaps of their own. Elsewhere
// nothing happens.
void releaseFreedMemory();

}  // namespace kestrow::platform
