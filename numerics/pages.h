// Giving the memory of a large array back to the system while the array is
// still being read: a loader that turns one large array into another holds
// both whole only if it waits for the end to free the first.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Gives the pages that lie wholly inside [begin, end) back to the system;
// what they held reads as zeros afterwards. Pages only partly inside stay.
void ReleasePages(const void* begin, const void* end);

// Blocks of 1 MB and more are mapped from the system one by one, so that a
// freed work vector leaves the resident set at once. By default malloc raises
// this limit whenever such a block is freed and keeps the later ones in its
// heap, where a freed vector stays resident.
inline void MapLargeBlocks() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

// Gives the free memory of the heap back to the system. For processes whose
// allocator keeps every freed block in its heap, as MPI's memory hooks have
// it do: a large array freed there would otherwise stay resident.
inline void ReturnFreeHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}
