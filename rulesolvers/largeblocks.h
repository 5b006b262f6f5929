// How the rule-driven programs take memory from the system.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Blocks of 1 MB and more are mapped from the system one by one, so that a
// freed work vector leaves the resident set at once. By default malloc raises
// this limit whenever such a block is freed and keeps the later ones in its
// heap, where a freed vector stays resident.
inline void MapLargeBlocks() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}
