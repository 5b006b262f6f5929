// One line of Gaugent's input through the parser and the bounds.
#include <cstdint>
#include <string>

#include "gaugent.h"
#include "console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  if (line.find('\0') != std::string::npos || size > 998) return 0;  // fgets pieces never hold these
  GaugentCase c;
  const char* why = "";
  try {
    if (!GaugentBlankLine(line.c_str()) && GaugentParseLine(line.c_str(), c, &why)) {
      double le, lt, ge, gt;
      Gaugent(c.n, c.moments, c.x, c.a, c.b, le, lt, ge, gt);
    }
  } catch (const ProgramEnd&) {
  }
  return 0;
}
