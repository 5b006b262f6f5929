#include "fuzzsupport.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

const std::string& Scratch() {
  static std::string dir = [] {
    char pattern[] = "/tmp/mrs_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    return std::string(made);
  }();
  return dir;
}

}  // namespace

std::string WriteScratch(const char* name, const uint8_t* data, size_t size) {
  std::string path = Scratch() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

void ClearScratch() {
  DIR* d = opendir(Scratch().c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") std::remove((Scratch() + "/" + name).c_str());
  }
  closedir(d);
}
