// Whether an input can be read as text that ends: a device such as /dev/zero
// never ends, and a folder reads as nothing. Programs that read a file twice
// or whole refuse both before they start.
#pragma once

#include <sys/stat.h>

#include <string>

// "" when path is a regular file (or a pipe, when pipes are allowed) or does
// not exist (opening it reports that); otherwise "'<path>' is not a regular
// file!" with the path cut to about 80 characters.
inline std::string CheckReadableFile(const char* path, bool allowPipe) {
  struct stat st;
  if (::stat(path, &st) != 0) return "";
  if (S_ISREG(st.st_mode) || (allowPipe && S_ISFIFO(st.st_mode))) return "";
  std::string shown(path);
  if (shown.size() > 80) shown = shown.substr(0, 80) + "...";
  return "'" + shown + "' is not a regular file!";
}
