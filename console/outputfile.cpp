#include "outputfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Results still being written; an exit before their commit removes them.
std::vector<std::string>& Pending() {
  static std::vector<std::string>* pending = new std::vector<std::string>;
  return *pending;
}

void RemovePending() {
  for (const std::string& p : Pending()) std::remove(p.c_str());
  Pending().clear();
}

void Forget(const std::string& temporary) {
  auto& p = Pending();
  p.erase(std::remove(p.begin(), p.end(), temporary), p.end());
}

}  // namespace

void RemoveAtExit(const std::string& path) {
  static bool registered = false;
  if (!registered) registered = std::atexit(RemovePending) == 0;
  Pending().push_back(path);
}

void ForgetAtExit(const std::string& path) { Forget(path); }

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

OutputFile::~OutputFile() { Discard(); }

FILE* OutputFile::Open(const std::string& path, const std::vector<std::string>& inputs, std::string* why) {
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
  if (exists && !S_ISREG(st.st_mode)) {  // a device or a pipe: nothing to lose
    file_ = std::fopen(path.c_str(), "w");
    direct_ = true;
  } else if (exists && access(path.c_str(), W_OK) != 0) {
    *why = "the result file '" + path + "' is not writable";
    return nullptr;
  } else {
    // pid and a counter make the name unique among runs and within one run.
    static unsigned counter = 0;
    temporary_ = target + ".part" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    file_ = std::fopen(temporary_.c_str(), "w");
    if (file_) RemoveAtExit(temporary_);
    if (file_ && exists) fchmod(fileno(file_), st.st_mode & 07777);  // the result keeps the old file's mode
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
