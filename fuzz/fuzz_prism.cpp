// The PRISM importer: the input holds the texts of .tra, .srew, .lab and .sta
// separated by form feeds; each part goes through its parser.
#include <cstdint>
#include <string>
#include <vector>

#include "prism_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts(4);
  size_t k = 0;
  for (char c : text) {
    if (c == '\f' && k < 3)
      ++k;
    else
      parts[k] += c;
  }
  PrismModel model;
  std::string message;
  if (ParsePrismTransitions(parts[0], "m.tra", model, message) != 0) return 0;
  if (model.states > 100000) return 0;  // sizes follow the header; keep runs fast
  ParsePrismRewards(parts[1], "m.srew", model, message);
  ParsePrismLabels(parts[2], "m.lab", model, message);
  ParsePrismStates(parts[3], "m.sta", model, message);
  for (int s = 0; s < model.states && s < 8; ++s) PrismStateName(model, s);
  return 0;
}
