// Result files that never cost the user a file: the result is written beside
// its final name and moved into place only once it is complete, and no
// program writes over one of its own inputs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// 0 when everything written to standard output so far has reached it
// (streams and stdio flushed); otherwise 1, after "Cannot write the results
// to standard output!" on the error stream. A full disk or a closed pipe
// would otherwise lose a run's results while the program reports success.
int CheckStandardOutput();

// True when both paths name one existing file (same device and inode), also
// through links or different spellings of the path.
bool SameFile(const std::string& a, const std::string& b);

// What an existing file must look like for a result to replace it: programs
// whose two file arguments are easily swapped name the kind of file they
// write, and any other file of that name is kept.
struct ReplaceableFile {
  const char* kind;                      // "a compiled description"
  bool (*test)(const std::string& path);  // true: the file may be replaced
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // an uncommitted result is removed, the old file stays
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the result for writing. Fails (nullptr, the reason in *why) when the
  // path is one of the inputs, when an existing non-empty file there fails
  // the replaceable test, or when neither the path nor a file beside it can
  // be written. Devices and pipes ("/dev/stdout") are written directly.
  FILE* Open(const std::string& path, const std::vector<std::string>& inputs, std::string* why,
             const ReplaceableFile* replaceable = nullptr);
  // Closes the result and moves it over the final name; false (and the old
  // file kept) when writing failed.
  bool Commit();
  // Drops the result; the file of that name stays as it was.
  void Discard();
  FILE* file() const { return file_; }
  // The name the result is being written under until Commit (the final name
  // for devices and pipes): for a helper program that writes the result.
  const std::string& writingPath() const { return temporary_.empty() ? path_ : temporary_; }

 private:
  std::string path_, temporary_;
  FILE* file_ = nullptr;
  bool direct_ = false;
};

// Creates a file of its own beside `stem`: stem + six random characters +
// suffix, made exclusively (never through a link or over an existing file).
// Returns the open file and its name, or nullptr with errno set. The file is
// registered for removal at exit and on a fatal signal (see RemoveAtExit).
FILE* CreateUniqueFile(const std::string& stem, const std::string& suffix, std::string* name);

// A temporary file that is removed if the program ends before ForgetAtExit:
// through exit() after a fatal error, or by SIGTERM, SIGINT, SIGHUP, SIGQUIT
// or SIGABRT (the signal then ends the program as it would have).
void RemoveAtExit(const std::string& path);
void ForgetAtExit(const std::string& path);
