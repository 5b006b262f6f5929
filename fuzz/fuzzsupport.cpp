#include "fuzzsupport.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

std::string& ScratchName() {
  static std::string dir;
  return dir;
}

// Empties and removes the scratch directory: at a normal exit and when a
// sanitizer ends the process on a finding.
void RemoveScratch() {
  if (ScratchName().empty()) return;
  ClearScratch();
  rmdir(ScratchName().c_str());
  ScratchName().clear();
}

}  // namespace

extern "C" void __sanitizer_set_death_callback(void (*callback)(void));

static const std::string& Scratch() {
  if (ScratchName().empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mrs_fuzz_XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    ScratchName() = pattern;
    std::atexit(RemoveScratch);
    __sanitizer_set_death_callback(RemoveScratch);
  }
  return ScratchName();
}

std::string WriteScratch(const char* name, const uint8_t* data, size_t size) {
  std::string path = Scratch() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

void ClearScratch() {
  if (ScratchName().empty()) return;
  DIR* d = opendir(ScratchName().c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") std::remove((ScratchName() + "/" + name).c_str());
  }
  closedir(d);
}
