// Result files that never cost the user a file: the result is written beside
// its final name and moved into place only once it is complete, and no
// program writes over one of its own inputs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// True when both paths name one existing file (same device and inode), also
// through links or different spellings of the path.
bool SameFile(const std::string& a, const std::string& b);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // an uncommitted result is removed, the old file stays
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the result for writing. Fails (nullptr, the reason in *why) when the
  // path is one of the inputs or when neither it nor a file beside it can be
  // written. Devices and pipes ("/dev/stdout") are written directly.
  FILE* Open(const std::string& path, const std::vector<std::string>& inputs, std::string* why);
  // Closes the result and moves it over the final name; false (and the old
  // file kept) when writing failed.
  bool Commit();
  // Drops the result; the file of that name stays as it was.
  void Discard();
  FILE* file() const { return file_; }

 private:
  std::string path_, temporary_;
  FILE* file_ = nullptr;
  bool direct_ = false;
};

// A temporary file that is removed if the program ends before ForgetAtExit
// (also through exit() after a fatal error).
void RemoveAtExit(const std::string& path);
void ForgetAtExit(const std::string& path);
