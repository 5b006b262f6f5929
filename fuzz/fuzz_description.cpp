// The description compiler and the engine: compile, load, build the state
// table and generate every element, as each rule-driven program does. Every
// index handed to a hook must be a state, and every state must be found again
// by its name (fractional values may truncate two points to one name, which
// is then found at its first place).
#include <cstdint>
#include <string>

#include "console.h"
#include "fuzzsupport.h"
#include "trule.h"

namespace {

class Checker : public TRule {
 public:
  void Add(int from, int to, double) override {
    Valid(from);
    Valid(to);
  }
  void Add(int index, double) override { Valid(index); }
  void Valid(int index) {
    if (index < 0 || index >= StateCount() || GetIndex(index)[0] == '\0') __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = WriteScratch("d.mdl", data, size);
  try {
    Checker rule;
    if (rule.LoadDescription(path.c_str(), 0) == 0) {
      for (int i = 0; i < rule.StateCount(); ++i) {
        std::string name = rule.GetIndex(i);
        int found = rule.GetIndex(name.c_str());
        if (found < 0 || found > i || name != rule.GetIndex(found)) __builtin_trap();
      }
    }
  } catch (const ProgramEnd&) {
    // a fatal error with its message, as the programs end on it
  }
  ClearScratch();
  return 0;
}
