// Internals of TRule: the symbol store, the decoded codes of a loaded
// description and the state table.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "interp.h"
#include "trule.h"

// Capacities of the engine; exceeding one fails the load with "Too many ...".
constexpr int kMaxOverrides = 50;
constexpr int kMaxExtraStates = 100;
constexpr int kMaxStateVariables = 20;
constexpr int kMaxConditions = 50;
constexpr int kMaxCodeLines = 80;
constexpr int kMaxRules = 1500;
#ifdef MRS_FUZZING
// A fuzzer runs thousands of inputs a second: the same checks on smaller spaces.
constexpr int kMaxStates = 20000;
constexpr long long kMaxGridPoints = 200000;
constexpr long long kMaxElements = 200000;
#else
constexpr int kMaxStates = 10000000;
constexpr long long kMaxGridPoints = 100000000;
constexpr long long kMaxElements = 100000000;
#endif

struct StateVariable {
  int id;      // symbol holding the current value
  Program lo;  // initial value
  Program hi;  // maximal value
};

// A rule evaluated at every state. Index -1: computed from the component
// codes; >= 0: an extra state; -2: the (absent) target of a vector rule.
struct RuleEntry {
  bool guarded = false;
  Program guard;
  std::vector<Program> source;
  std::vector<Program> target;
  Program rate;
  int sourceIndex = -1;
  int targetIndex = -1;
  bool sourceIsCurrent = false;  // source components are the state variables themselves
};

// Open-addressing hash from a state-variable tuple to its position in the
// state table (positions index the packed tuple array).
struct TupleIndex {
  std::vector<int32_t> slots;  // -1 empty
  uint64_t mask = 0;
  void Build(const std::vector<int32_t>& tuples, int count, int width);
  int Find(const int32_t* key, const std::vector<int32_t>& tuples, int width) const;
  void Clear();
};

// Lookup of states by their tuple through one small table per distinct prefix:
// at level k the value of variable k selects the next table or, at the last
// level, the state's position. Neighbouring states share their tables, so the
// lookups of a rule's targets stay in cache. Built only for a strictly
// ascending table whose value ranges have few gaps; otherwise the hash serves.
struct TupleTrie {
  struct Node {
    int32_t min;
    uint32_t count;
    int64_t base;
  };
  std::vector<Node> nodes;
  std::vector<int32_t> slots;  // -1 absent
  bool Build(const std::vector<int32_t>& tuples, int count, int width);
  int Find(const int32_t* key, int width) const {
    if (nodes.empty()) return -1;
    for (int k = 0, node = 0;; ++k) {
      const Node& n = nodes[node];
      uint64_t offset = static_cast<uint64_t>(static_cast<int64_t>(key[k]) - n.min);
      if (offset >= n.count) return -1;
      int32_t s = slots[n.base + offset];
      if (s < 0 || k == width - 1) return s;
      node = s;
    }
  }
  void Clear();
};

class TRuleImpl {
 public:
  SymbolStore symbols;
  std::vector<std::pair<std::string, double>> overrides;
  std::vector<std::string> extraStates;
  std::vector<StateVariable> vars;
  int mode = 0;  // 1 Matrix, 0 Vector
  std::vector<Program> conditions;
  std::vector<Program> codeLines;
  std::vector<RuleEntry> rules;
  long long directElements = 0;

  // State table: packed tuples in enumeration order (sorted ascending).
  int stateCount = 0;
  std::vector<int32_t> tuples;
  TupleIndex index;
  TupleTrie trie;
  bool useTrie = false;
  bool ascending = false;  // every name differs from and follows the one before
  // Once the elements are generated, an ascending table whose value ranges
  // span at most 2^32 points is kept as one code per state instead: the
  // offsets from the lowest values in mixed radix, the first variable most
  // significant, so the codes ascend with the tuples and a name is found by
  // bisection. The lookup structures are given back then.
  bool compact = false;
  std::vector<uint32_t> codes;   // empty when every code is a state: then code = position
  std::vector<int32_t> lows;     // per variable: its lowest value
  std::vector<uint32_t> radices;  // per variable: highest − lowest + 1
  // Names handed out by GetIndex(int), formed on request: each stays valid
  // for the next kNameSlots − 1 requests.
  static constexpr int kNameSlots = 4;
  char names[kNameSlots][kMaxStateVariables * 12 + 1] = {};
  int nextName = 0;

  int Width() const { return static_cast<int>(vars.size()); }
  uint32_t Code(int state) const { return codes.empty() ? static_cast<uint32_t>(state) : codes[state]; }
  int32_t Component(int state, int k) const;   // value of variable k in state (0-based, generated)
  int LookupTuple(const int32_t* tuple) const;  // state index or -1
  const char* FormName(int state);
  void Compact();
  void Expand();
  void ClearStateTable();
};

// Truncates a state-variable value toward zero; false when it is negative
// (or NaN). Values beyond the int range saturate.
inline bool ToComponent(double v, int32_t& out) {
  if (!(v > -1.0)) return false;
  out = v >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(v);
  return true;
}
