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
void RemoveScratch() { ClearScratch(); }

}  // namespace

extern "C" void __sanitizer_set_death_callback(void (*callback)(void));

static const std::string& Scratch() {
  if (ScratchName().empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mrs_fuzz_XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    ScratchName() = pattern;
    static bool registered = false;
    if (!registered) {
      registered = true;
      std::atexit(RemoveScratch);
      __sanitizer_set_death_callback(RemoveScratch);
    }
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

// The folder lives only while one input runs: libFuzzer ends a timeout or a
// signal with _Exit, past every handler, so nothing is left between inputs.
void ClearScratch() {
  if (ScratchName().empty()) return;
  if (DIR* d = opendir(ScratchName().c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") std::remove((ScratchName() + "/" + name).c_str());
    }
    closedir(d);
  }
  rmdir(ScratchName().c_str());
  ScratchName().clear();
}
