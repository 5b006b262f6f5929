// Loading the descriptions of Zenthor and Calmora with the checks that keep a
// wrong model from giving plausible numbers: rates that are negative or not
// finite, transitions given twice, values that are not finite, and vector
// descriptions whose states are not the generator's.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "rulefilledcontainers.h"

// The generator, kept as Zenthor and Calmora keep it (type 1: the rate of
// from -> to in column "to").
class CheckedGenerator : public TSparseMatrix<double> {
 public:
  CheckedGenerator() : TSparseMatrix<double>(1) {}
  using TSparseMatrix<double>::Add;
  std::string fault;  // the first bad rate, empty when none

  void Add(int from, int to, double value) override {
    if (fault.empty() && (!std::isfinite(value) || value < 0.0))
      fault = std::string("the rate from state '") + GetIndex(from) + "' to state '" + GetIndex(to) + "' is " +
              (std::isfinite(value) ? "negative" : "not a finite number") + " (" + Number(value) + ")";
    TSparseMatrix<double>::Add(from, to, value);
  }

  static std::string Number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
  }
};

// A vector of per-state values; remembers its first value that is not finite.
class CheckedVector : public TVector<double> {
 public:
  using TVector<double>::Add;
  std::string fault;
  void Add(int index, double value) override {
    if (fault.empty() && !std::isfinite(value))
      fault = std::string("the value of state '") + GetIndex(index) + "' is not a finite number (" +
              CheckedGenerator::Number(value) + ")";
    TVector<double>::Add(index, value);
  }
};

// The states of a loaded description: their count, the extra states and the
// state variables.
struct StateShape {
  int count = 0;
  std::vector<std::string> extras;
  std::vector<TRule::StateVariableInfo> variables;
  static StateShape Of(TRule& r) {
    StateShape s;
    s.count = r.StateCount();
    for (int i = 0; i < r.ExtraStateCount(); ++i) s.extras.push_back(r.GetIndex(i));
    s.variables = r.StateVariables();
    return s;
  }
  bool operator==(const StateShape& o) const { return count == o.count && extras == o.extras; }
};

// After a load: the warning about replaced transitions, and the message for a
// bad rate. Returns false when the generator cannot be used.
// The description must still be loaded (for the state names).
inline bool CheckGenerator(CheckedGenerator& q, const char* file) {
  int from = -1, to = -1;
  if (long long replaced = q.Replaced(&from, &to); replaced > 0) {
    std::string first = q.GetIndex(from), second = q.GetIndex(to);
    std::fprintf(stderr,
                 "Warning: %lld transition(s) given more than once; the last rate replaces the earlier ones "
                 "(first: state '%s' to state '%s')\n",
                 replaced, first.c_str(), second.c_str());
  }
  if (!q.fault.empty()) std::fprintf(stderr, "In '%s': %s!\n", file, q.fault.c_str());
  std::fflush(stderr);
  return q.fault.empty();
}

// A vector description must generate the generator's states in the same order.
inline bool CheckVector(CheckedVector& v, const StateShape& generator, const char* file) {
  if (!v.fault.empty()) {
    std::fprintf(stderr, "In '%s': %s!\n", file, v.fault.c_str());
    return false;
  }
  StateShape mine = StateShape::Of(v);
  if (mine == generator) {
    // Same count, other variables (n2, n1 against n1, n2): the values would
    // land on other states without a word.
    std::string difference = FirstStateVariableDifference(mine.variables, generator.variables);
    if (difference.empty()) return true;
    std::fprintf(stderr, "The states of '%s' differ from those of the generator: %s!\n", file, difference.c_str());
    return false;
  }
  std::fprintf(stderr, "The states of '%s' differ from those of the generator: %d states where the generator has %d%s!\n",
               file, mine.count, generator.count, mine.extras == generator.extras ? "" : ", other extra states");
  return false;
}
