/*
 * Hands the whole pages inside a byte range back to the system.
 */
#include "pages.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

void ReleasePages(const void* begin, const void* end) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, [100, 9000) rounds to [4096, 8192), so only one page is released.
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end) / page * page;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}
