/*
 * Estimates a model's memory from its state and transition counts and compares the estimate with
 * the smallest of four limits: physical memory, the soft address-space limit, the soft data limit
 * and the control group's memory.max. Any source that cannot be read, or is unlimited, counts as
 * UINT64_MAX, so it never lowers the minimum.
 */
#include "modelmemory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

uint64_t SoftLimit(int resource) {
  struct rlimit r;
  if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<uint64_t>(r.rlim_cur);
}

// The control group's memory.max, when this process runs under one.
uint64_t GroupLimit() {
  std::ifstream in("/sys/fs/cgroup/memory.max");
  std::string text;
  if (!(in >> text) || text == "max") return UINT64_MAX;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // Only a whole positive decimal number counts as a limit; any other text means no limit.
  return end && *end == '\0' && v > 0 ? v : UINT64_MAX;
}

}  // namespace

uint64_t UsableMemoryBytes() {
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  uint64_t bytes = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : UINT64_MAX;
  return std::min({bytes, SoftLimit(RLIMIT_AS), SoftLimit(RLIMIT_DATA), GroupLimit()});
}

uint64_t ModelBytes(uint64_t states, uint64_t transitions, uint64_t perState) {
  // For example, 1,000,000 states, 5,000,000 transitions and perState 32 give 72,000,000 +
  // 8,000,000 + 32,000,000 = 112,000,000 bytes, shown as "107 MB".
  return 12 * (transitions + states) + 8 * states + perState * states;
}

std::string ByteSize(uint64_t bytes) {
  char text[64];
  const double mb = bytes / 1048576.0;
  // Sizes from 1024 MB upward are shown in GB with one decimal. Anything under 1 MB shows as "1
  // MB".
  if (mb >= 1024.0)
    std::snprintf(text, sizeof text, "%.1f GB", mb / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.0f MB", std::max(mb, 1.0));
  return text;
}

std::string CheckModelFits(uint64_t states, uint64_t transitions, uint64_t perState) {
  const uint64_t need = ModelBytes(states, transitions, perState), have = UsableMemoryBytes();
  if (need <= have) return "";
  return "The model needs about " + ByteSize(need) + " of memory (" + std::to_string(states) + " states, " +
         std::to_string(transitions) + " transitions), more than the " + ByteSize(have) +
         " this machine offers!";
}
