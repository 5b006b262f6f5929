/*
 * Runs the suite's programs in a forked child, sending its standard output and error to unlinked
 * temporary files that the parent reads back once the child has exited. Scratch directories are
 * made under /tmp and removed with their contents when the object is destroyed. The remaining
 * helpers read, split and list small files.
 */
#include "testsupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mrs::test {

namespace fs = std::filesystem;

// The child's writes through the shared descriptor leave the offset at the end, so it is rewound
// before reading until read returns 0 or an error.
static std::string Slurp(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  return text;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd,
                     const std::vector<std::pair<std::string, std::string>>& env) {
  RunResult result;
  std::string path = program.find('/') == std::string::npos ? std::string(MRS_BIN_DIR) + "/" + program : program;
  char outName[] = "/tmp/mrs_outXXXXXX";
  char errName[] = "/tmp/mrs_errXXXXXX";
  int outFd = mkstemp(outName);
  int errFd = mkstemp(errName);
  // Unlinking right after mkstemp means the files are reached only through these descriptors,
  // which the child inherits across fork, and nothing is left in /tmp.
  unlink(outName);
  unlink(errName);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    // With standard input at /dev/null, a program that reads input gets end of file instead of
    // blocking the test.
    int nullFd = open("/dev/null", O_RDONLY);
    dup2(nullFd, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only if exec or chdir fails; _exit skips the stdio buffers and atexit handlers
    // copied from the parent.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal leaves status at -1.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = Slurp(outFd);
  result.err = Slurp(errFd);
  close(outFd);
  close(errFd);
  return result;
}

std::string ExamplePath(const std::string& name) { return std::string(MRS_EXAMPLES_DIR) + "/" + name; }

ScratchDir::ScratchDir() {
  char name[] = "/tmp/mrs_testXXXXXX";
  char* made = mkdtemp(name);
  // If mkdtemp fails the path falls back to /tmp, which the destructor then leaves alone.
  path_ = made ? made : "/tmp";
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (path_ != "/tmp") fs::remove_all(path_, ignored);
}

std::string ScratchDir::write(const std::string& name, const std::string& text) const {
  std::string full = file(name);
  std::ofstream(full, std::ios::binary) << text;
  return full;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  // Directory iteration order is unspecified, hence the sort.
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace mrs::test
