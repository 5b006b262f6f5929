// Helpers shared by the tests: run a program of the suite, work in a scratch
// directory, read and write small files.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mrs::test {

// AddressSanitizer reserves terabytes of address space for its shadow memory,
// so tests that run under an address-space limit cannot run in its build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

struct RunResult {
  int status = -1;      // exit status as the shell sees it (0..255), -1 if it did not exit
  std::string out;      // standard output
  std::string err;      // standard error
};

// Runs build/bin/<program> (a program named with a '/': that file) with the
// arguments (no shell), in directory cwd (empty: the current one), with the
// environment variables env set for it.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd = "",
                     const std::vector<std::pair<std::string, std::string>>& env = {});

// Path of a shipped example model.
std::string ExamplePath(const std::string& name);

// A fresh directory, removed with everything in it when the object dies.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes text to <dir>/name and returns the full path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);
// The names of the entries of dir, sorted.
std::vector<std::string> FilesIn(const std::string& dir);

}  // namespace mrs::test
