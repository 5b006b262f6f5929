#include "outputfile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

// Results still being written; an exit before their commit removes them.
std::vector<std::string>& Pending() {
  static std::vector<std::string>* pending = new std::vector<std::string>;
  return *pending;
}

// The same names for a signal handler, which may only unlink: a fixed table of
// fixed buffers, each slot marked used only once its name is complete.
constexpr int kSignalSlots = 64;
char g_signalNames[kSignalSlots][PATH_MAX];
volatile sig_atomic_t g_signalUsed[kSignalSlots];
const int kFatalSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT};
struct sigaction g_previous[sizeof kFatalSignals / sizeof kFatalSignals[0]];

void RemoveOnSignal(int signal, siginfo_t* info, void* context) {
  for (int i = 0; i < kSignalSlots; ++i)
    if (g_signalUsed[i]) unlink(g_signalNames[i]);
  // Then the signal does what it did before: the handler that was there (a
  // library's) runs, or the default ends the program.
  for (size_t k = 0; k < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++k) {
    if (kFatalSignals[k] != signal) continue;
    const struct sigaction& previous = g_previous[k];
    sigaction(signal, &previous, nullptr);
    if (previous.sa_flags & SA_SIGINFO) {
      previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signal);
    } else {
      raise(signal);
    }
    return;
  }
}

void InstallSignalHandlers() {
  for (size_t k = 0; k < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++k) {
    struct sigaction old;
    if (sigaction(kFatalSignals[k], nullptr, &old) != 0) continue;
    // An ignored signal stays ignored.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    g_previous[k] = old;
    struct sigaction mine {};
    mine.sa_sigaction = RemoveOnSignal;
    mine.sa_flags = SA_SIGINFO;
    sigemptyset(&mine.sa_mask);
    for (int s : kFatalSignals) sigaddset(&mine.sa_mask, s);
    sigaction(kFatalSignals[k], &mine, nullptr);
  }
}

void RegisterForSignals(const std::string& path) {
  if (path.size() >= PATH_MAX) return;  // still removed at exit
  for (int i = 0; i < kSignalSlots; ++i)
    if (!g_signalUsed[i]) {
      std::memcpy(g_signalNames[i], path.c_str(), path.size() + 1);
      g_signalUsed[i] = 1;
      return;
    }
}

void UnregisterForSignals(const std::string& path) {
  for (int i = 0; i < kSignalSlots; ++i)
    if (g_signalUsed[i] && path == g_signalNames[i]) g_signalUsed[i] = 0;
}

void RemovePending() {
  for (const std::string& p : Pending()) {
    UnregisterForSignals(p);
    std::remove(p.c_str());
  }
  Pending().clear();
}

void Forget(const std::string& temporary) {
  auto& p = Pending();
  p.erase(std::remove(p.begin(), p.end(), temporary), p.end());
  UnregisterForSignals(temporary);
}

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

void RemoveAtExit(const std::string& path) {
  static bool registered = false;
  if (!registered) {
    registered = std::atexit(RemovePending) == 0;
    InstallSignalHandlers();
  }
  Pending().push_back(path);
  RegisterForSignals(path);
}

void ForgetAtExit(const std::string& path) { Forget(path); }

FILE* CreateUniqueFile(const std::string& stem, const std::string& suffix, std::string* name) {
  std::vector<char> pattern(stem.begin(), stem.end());
  for (char c : std::string("XXXXXX") + suffix) pattern.push_back(c);
  pattern.push_back('\0');
  // mkstemps creates with O_CREAT|O_EXCL: a planted link or file of that
  // name makes it try another name, never write through it.
  int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return nullptr;
  *name = pattern.data();
  RemoveAtExit(*name);
  FILE* f = fdopen(fd, "w");
  if (!f) {
    int error = errno;
    close(fd);
    std::remove(name->c_str());
    Forget(*name);
    errno = error;
  }
  return f;
}

int CheckStandardOutput() {
  std::cout.flush();
  if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout.good()) return 0;
  std::fputs("Cannot write the results to standard output!\n", stderr);
  return 1;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

OutputFile::~OutputFile() { Discard(); }

FILE* OutputFile::Open(const std::string& path, const std::vector<std::string>& inputs, std::string* why,
                       const ReplaceableFile* replaceable) {
  Discard();
  for (const std::string& in : inputs)
    if (SameFile(path, in)) {
      *why = "the result file '" + path + "' is also an input ('" + in + "')";
      return nullptr;
    }
  // A link stays a link: the result replaces the file it points to.
  std::string target = path;
  struct stat link;
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  struct stat st;
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    *why = "the result file '" + path + "' is a directory";
    return nullptr;
  }
  if (exists && S_ISREG(st.st_mode) && st.st_size > 0 && replaceable && !replaceable->test(target)) {
    *why = "the file '" + path + "' exists and is not " + replaceable->kind + "; remove it or choose another name";
    return nullptr;
  }
  if (exists && !S_ISREG(st.st_mode)) {  // a device or a pipe: nothing to lose
    file_ = std::fopen(path.c_str(), "w");
    direct_ = true;
  } else if (exists && access(path.c_str(), W_OK) != 0) {
    *why = "the result file '" + path + "' is not writable";
    return nullptr;
  } else {
    file_ = CreateUniqueFile(target + ".part", "", &temporary_);
    // The result keeps the old file's mode, a new one gets the usual mode.
    if (file_) fchmod(fileno(file_), exists ? st.st_mode & 07777 : 0666 & ~CurrentUmask());
  }
  if (!file_) {
    *why = "cannot create the result file '" + path + "' (" + std::strerror(errno) + ")";
    temporary_.clear();
    return nullptr;
  }
  path_ = target;
  return file_;
}

bool OutputFile::Commit() {
  if (!file_) return false;
  bool ok = std::ferror(file_) == 0;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (direct_) return ok;
  if (ok) ok = std::rename(temporary_.c_str(), path_.c_str()) == 0;
  if (!ok) std::remove(temporary_.c_str());
  Forget(temporary_);
  temporary_.clear();
  return ok;
}

void OutputFile::Discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) {
    std::remove(temporary_.c_str());
    Forget(temporary_);
  }
  temporary_.clear();
}
