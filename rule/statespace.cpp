// State-space walk: building the state table, generating the elements of the
// stored rules, and the mapping between state names and indices.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "trule_impl.h"

namespace {

uint64_t HashTuple(const int32_t* t, int width) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (int k = 0; k < width; ++k) {
    h = (h ^ static_cast<uint32_t>(t[k])) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  }
  return h;
}

bool ConditionsHold(TRuleImpl& r) {
  for (Program& c : r.conditions)
    if (Evaluate(c, r.symbols) == 0.0) return false;
  return true;
}

// Moves to the next grid point: the last variable varies fastest; a variable
// at its maximum is reset to its initial value and carries into the one
// before it. Returns true for a plain increment of the last variable.
bool AdvanceGrid(TRuleImpl& r, const std::vector<char>& atMax) {
  SymbolStore& s = r.symbols;
  int k = r.Width() - 1;
  if (!atMax[k]) {
    s.value[r.vars[k].id] += 1.0;
    return true;
  }
  while (k > 0 && atMax[k] && atMax[k - 1]) {
    s.value[r.vars[k].id] = Evaluate(r.vars[k].lo, s);
    --k;
  }
  s.value[r.vars[k].id] = Evaluate(r.vars[k].lo, s);
  s.value[r.vars[k - 1].id] += 1.0;
  return false;
}

// Walks the grid: atPoint() at the start of every grid point, atValid() at
// every point inside the bounds that satisfies all conditions.
template <class AtPoint, class AtValid>
void WalkGrid(TRuleImpl& r, AtPoint atPoint, AtValid atValid) {
  SymbolStore& s = r.symbols;
  int width = r.Width();
  if (width == 0) {  // one point, and no state to record
    atPoint();
    return;
  }
  for (StateVariable& v : r.vars) s.value[v.id] = Evaluate(v.lo, s);
  std::vector<char> atMax(width);
  for (;;) {
    atPoint();
    bool inBounds = true, allMax = true;
    for (int k = 0; k < width; ++k) {
      double hi = Evaluate(r.vars[k].hi, s);
      double lo = Evaluate(r.vars[k].lo, s);
      double x = s.value[r.vars[k].id];
      if (x > hi || x < lo) inBounds = false;
      atMax[k] = !(x < hi);
      allMax = allMax && atMax[k];
    }
    if (inBounds && ConditionsHold(r)) atValid();
    if (allMax) return;
    AdvanceGrid(r, atMax);
  }
}

// The index of the state named by the values of the component codes, -1 when
// a component is negative or the tuple is not a state.
int ComputedIndex(TRuleImpl& r, std::vector<Program>& comps, int32_t* tuple) {
  bool valid = true;
  for (size_t k = 0; k < comps.size(); ++k)
    if (!ToComponent(Evaluate(comps[k], r.symbols), tuple[k])) valid = false;
  return valid ? r.LookupTuple(tuple) : -1;
}

// Index of the current grid point as a state. The walk of Generate normally
// meets the states in table order, so the next position is tried first.
int CurrentIndex(TRuleImpl& r, int32_t* tuple, int& hint) {
  int width = r.Width();
  for (int k = 0; k < width; ++k)
    if (!ToComponent(r.symbols.value[r.vars[k].id], tuple[k])) return -1;
  if (r.ascending && hint < r.stateCount && std::memcmp(&r.tuples[size_t(hint) * width], tuple, sizeof(int32_t) * width) == 0)
    return static_cast<int>(r.extraStates.size()) + hint++;
  int index = r.LookupTuple(tuple);
  if (index >= 0) hint = index - static_cast<int>(r.extraStates.size()) + 1;
  return index;
}

// Progress of Generate: "   <percent> %" at every tenth of the states.
void ReportProgress(long long threshold, int n) {
  std::fprintf(stderr, "   %lg %%", static_cast<double>(threshold) * 100.0 / n);
  std::fflush(stderr);
}

}  // namespace

void TupleIndex::Build(const std::vector<int32_t>& tuples, int count, int width) {
  uint64_t capacity = 16;
  while (capacity < 2ull * static_cast<uint64_t>(count)) capacity <<= 1;
  slots.assign(capacity, -1);
  mask = capacity - 1;
  for (int i = 0; i < count; ++i) {
    const int32_t* t = &tuples[size_t(i) * width];
    uint64_t h = HashTuple(t, width) & mask;
    for (;; h = (h + 1) & mask) {
      if (slots[h] < 0) {
        slots[h] = i;
        break;
      }
      if (std::memcmp(&tuples[size_t(slots[h]) * width], t, sizeof(int32_t) * width) == 0) break;  // keep the first
    }
  }
}

int TupleIndex::Find(const int32_t* key, const std::vector<int32_t>& tuples, int width) const {
  if (slots.empty()) return -1;
  for (uint64_t h = HashTuple(key, width) & mask;; h = (h + 1) & mask) {
    int32_t s = slots[h];
    if (s < 0) return -1;
    const int32_t* t = &tuples[size_t(s) * width];
    int k = 0;
    while (k < width && t[k] == key[k]) ++k;
    if (k == width) return s;
  }
}

namespace {

bool StrictlyAscending(const std::vector<int32_t>& tuples, int count, int width) {
  for (int i = 1; i < count; ++i) {
    const int32_t* a = &tuples[size_t(i - 1) * width];
    const int32_t* b = a + width;
    int k = 0;
    while (k < width && a[k] == b[k]) ++k;
    if (k == width || a[k] > b[k]) return false;
  }
  return true;
}

struct TrieBuilder {
  TupleTrie& trie;
  const std::vector<int32_t>& tuples;
  int width;
  int64_t budget;  // slots allowed before the trie is given up

  int32_t At(int i, int k) const { return tuples[size_t(i) * width + k]; }

  // One table for the tuples [begin, end), which share their first `level` values.
  int BuildNode(int level, int begin, int end) {
    int64_t lo = At(begin, level), hi = At(end - 1, level);
    int64_t base = static_cast<int64_t>(trie.slots.size());
    if (base + (hi - lo + 1) > budget) return -1;
    int node = static_cast<int>(trie.nodes.size());
    trie.nodes.push_back({static_cast<int32_t>(lo), static_cast<uint32_t>(hi - lo + 1), base});
    trie.slots.resize(base + (hi - lo + 1), -1);
    for (int i = begin; i < end;) {
      int j = i + 1;
      while (j < end && At(j, level) == At(i, level)) ++j;
      int32_t slot = i;
      if (level + 1 < width && (slot = BuildNode(level + 1, i, j)) < 0) return -1;
      trie.slots[base + (At(i, level) - lo)] = slot;
      i = j;
    }
    return node;
  }
};

}  // namespace

bool TupleTrie::Build(const std::vector<int32_t>& tuples, int count, int width) {
  Clear();
  if (count == 0 || width == 0) return false;
  TrieBuilder b{*this, tuples, width, 2 * static_cast<int64_t>(count) + 1024};
  if (b.BuildNode(0, 0, count) < 0) {
    Clear();
    return false;
  }
  nodes.shrink_to_fit();
  slots.shrink_to_fit();
  return true;
}

void TupleTrie::Clear() {
  nodes.clear();
  nodes.shrink_to_fit();
  slots.clear();
  slots.shrink_to_fit();
}

void TupleIndex::Clear() {
  slots.clear();
  slots.shrink_to_fit();
  mask = 0;
}

int32_t TRuleImpl::Component(int state, int k) const {
  if (!compact) return tuples[size_t(state) * Width() + k];
  uint32_t code = Code(state);
  for (int j = Width() - 1; j > k; --j) code /= radices[j];
  return lows[k] + static_cast<int32_t>(code % radices[k]);
}

int TRuleImpl::LookupTuple(const int32_t* tuple) const {
  if (vars.empty()) return -1;
  int extras = static_cast<int>(extraStates.size());
  if (compact) {
    uint64_t code = 0;
    for (int k = 0; k < Width(); ++k) {
      int64_t offset = static_cast<int64_t>(tuple[k]) - lows[k];
      if (offset < 0 || offset >= radices[k]) return -1;
      code = code * radices[k] + static_cast<uint64_t>(offset);
    }
    if (codes.empty()) return code < static_cast<uint64_t>(stateCount) ? extras + static_cast<int>(code) : -1;
    auto at = std::lower_bound(codes.begin(), codes.end(), static_cast<uint32_t>(code));
    return at != codes.end() && *at == code ? extras + static_cast<int>(at - codes.begin()) : -1;
  }
  int position = useTrie ? trie.Find(tuple, Width()) : index.Find(tuple, tuples, Width());
  return position < 0 ? -1 : extras + position;
}

const char* TRuleImpl::FormName(int state) {
  char* name = names[nextName];
  nextName = (nextName + 1) % kNameSlots;
  const int width = Width();
  int32_t value[kMaxStateVariables];
  if (compact) {
    uint32_t code = Code(state);
    for (int k = width - 1; k >= 0; --k) {
      value[k] = lows[k] + static_cast<int32_t>(code % radices[k]);
      code /= radices[k];
    }
  } else {
    std::memcpy(value, &tuples[size_t(state) * width], sizeof(int32_t) * width);
  }
  char* p = name;
  for (int k = 0; k < width; ++k) {
    if (k > 0) *p++ = ' ';
    p = std::to_chars(p, name + sizeof names[0] - 1, value[k]).ptr;
  }
  *p = '\0';
  return name;
}

void TRuleImpl::Compact() {
  const int width = Width();
  if (compact || !ascending || stateCount == 0 || width == 0) return;
  std::vector<int32_t> lo(tuples.begin(), tuples.begin() + width), hi(lo);
  for (int s = 1; s < stateCount; ++s)
    for (int k = 0; k < width; ++k) {
      lo[k] = std::min(lo[k], tuples[size_t(s) * width + k]);
      hi[k] = std::max(hi[k], tuples[size_t(s) * width + k]);
    }
  uint64_t span = 1;
  std::vector<uint32_t> radix(width);
  for (int k = 0; k < width; ++k) {
    radix[k] = static_cast<uint32_t>(static_cast<int64_t>(hi[k]) - lo[k] + 1);
    span *= radix[k];
    if (span > (uint64_t{1} << 32)) return;
  }
  trie.Clear();
  index.Clear();
  useTrie = false;
  // Every point of the ranges a state: the codes are 0 … N − 1, kept as none.
  if (span > static_cast<uint64_t>(stateCount)) codes.resize(stateCount);
  for (int s = 0; s < static_cast<int>(codes.size()); ++s) {
    uint64_t code = 0;
    for (int k = 0; k < width; ++k) code = code * radix[k] + static_cast<uint32_t>(tuples[size_t(s) * width + k] - lo[k]);
    codes[s] = static_cast<uint32_t>(code);
  }
  std::vector<int32_t>().swap(tuples);
  lows.swap(lo);
  radices.swap(radix);
  compact = true;
}

// The tuples and their lookup structures again, for a further walk.
void TRuleImpl::Expand() {
  if (!compact) return;
  const int width = Width();
  tuples.resize(size_t(stateCount) * width);
  for (int s = 0; s < stateCount; ++s)
    for (int k = 0; k < width; ++k) tuples[size_t(s) * width + k] = Component(s, k);
  compact = false;
  std::vector<uint32_t>().swap(codes);
  lows.clear();
  radices.clear();
  useTrie = trie.Build(tuples, stateCount, width);
  if (!useTrie) index.Build(tuples, stateCount, width);
}

void TRuleImpl::ClearStateTable() {
  stateCount = 0;
  tuples.clear();
  tuples.shrink_to_fit();
  index.Clear();
  trie.Clear();
  useTrie = false;
  ascending = false;
  compact = false;
  std::vector<uint32_t>().swap(codes);
  lows.clear();
  radices.clear();
}

namespace {

// The states of the grid when every bound stays what it is at the first
// point (a box, as most models declare): the table gets room for them up
// front instead of growing by copies. Bounds that move with other variables
// make it an estimate; 0 when there is none.
size_t BoxStates(TRuleImpl& r) {
  SymbolStore& s = r.symbols;
  for (StateVariable& v : r.vars) s.value[v.id] = Evaluate(v.lo, s);
  double states = 1.0;
  for (StateVariable& v : r.vars) {
    const double span = std::floor(Evaluate(v.hi, s) - Evaluate(v.lo, s)) + 1.0;
    if (!(span >= 1.0)) return 0;
    states *= span;
  }
  return states <= kMaxStates ? static_cast<size_t>(states) : 0;
}

}  // namespace

int TRule::GenerateIndexTable() {
  TRuleImpl& r = *impl_;
  r.ClearStateTable();
  int width = r.Width();
  if (width > 0) r.tuples.reserve(BoxStates(r) * width);
  long long points = 0;
  int lastReported = 0;  // no progress line for the empty table at the start
  std::vector<int32_t> tuple(width);
  auto atPoint = [&] {
    if (r.stateCount % 200000 == 0 && r.stateCount != lastReported) {
      Message("  #Generated states = %i\n", r.stateCount);
      lastReported = r.stateCount;
    }
    // Checked at every point (not only after carries) so that a single
    // unbounded variable cannot run away either.
    if (++points > kMaxGridPoints) Abort("Too large state space");
  };
  auto atValid = [&] {
    for (int k = 0; k < width; ++k)
      if (!ToComponent(r.symbols.value[r.vars[k].id], tuple[k])) Abort("Negative state variable");
    if (r.stateCount >= kMaxStates) Abort("Too large state space");
    r.tuples.insert(r.tuples.end(), tuple.begin(), tuple.end());
    ++r.stateCount;
  };
  WalkGrid(r, atPoint, atValid);
  r.tuples.shrink_to_fit();
  r.ascending = StrictlyAscending(r.tuples, r.stateCount, width);
  r.useTrie = r.ascending && r.trie.Build(r.tuples, r.stateCount, width);
  if (!r.useTrie) r.index.Build(r.tuples, r.stateCount, width);
  Message("  #States=%d\n", r.stateCount + ExtraStateCount());
  return 0;
}

namespace {

void AddWrittenSymbols(const Program& p, std::vector<int>& ids) {
  for (const Instr& i : p.code)
    if ((i.op == OP_MOVESTACK || i.op == OP_SETVAR) && i.arg >= 0 && i.arg < kMaxSymbols &&
        std::find(ids.begin(), ids.end(), i.arg) == ids.end())
      ids.push_back(i.arg);
}

// The symbols that the code run at a state may change (the Code lines'
// targets, mostly). The walk keeps its own values of them, so that a Code
// line assigning a state variable or a bound cannot move the walk: it visits
// exactly the points of the state table, and the assignment only takes
// effect in that state's rules.
std::vector<int> WrittenSymbols(TRuleImpl& r) {
  std::vector<int> ids;
  for (const Program& c : r.codeLines) AddWrittenSymbols(c, ids);
  for (const RuleEntry& rule : r.rules) {
    AddWrittenSymbols(rule.guard, ids);
    for (const Program& p : rule.source) AddWrittenSymbols(p, ids);
    for (const Program& p : rule.target) AddWrittenSymbols(p, ids);
    AddWrittenSymbols(rule.rate, ids);
  }
  return ids;
}

}  // namespace

int TRule::Generate() {
  TRuleImpl& r = *impl_;
  r.Expand();
  Message("  Generating elements...");
  int n = r.stateCount;
  long long step = n / 10 > 1 ? n / 10 : 1;
  long long threshold = step, count = 0, elements = 0, points = 0;
  int hint = 0;
  bool matrix = r.mode == 1;
  std::vector<int32_t> current(r.Width() + 1), other(r.Width() + 1);
  // written: symbols the per-state code changes; live: their values as that
  // code left them; walk: their values as the walk needs them.
  std::vector<int> written = WrittenSymbols(r);
  std::vector<double> live(written.size()), walk(written.size());
  std::vector<char> isStateVariable(written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    live[i] = r.symbols.value[written[i]];
    for (const StateVariable& v : r.vars) isStateVariable[i] = isStateVariable[i] || v.id == written[i];
  }
  auto atPoint = [&] {
    if (++points > kMaxGridPoints) Abort("Too large state space");
  };
  auto atValid = [&] {
    if (++count == threshold && n > 0) {
      ReportProgress(threshold, n);
      threshold += step;
    }
    for (size_t i = 0; i < written.size(); ++i) {
      walk[i] = r.symbols.value[written[i]];
      if (!isStateVariable[i]) r.symbols.value[written[i]] = live[i];
    }
    for (Program& c : r.codeLines) Evaluate(c, r.symbols);
    int currentIndex = -2;  // not yet looked up at this point
    for (RuleEntry& rule : r.rules) {
      if (rule.guarded && Evaluate(rule.guard, r.symbols) == 0.0) continue;
      int from = rule.sourceIndex;
      if (from == -1 && rule.sourceIsCurrent) {
        if (currentIndex == -2) currentIndex = CurrentIndex(r, current.data(), hint);
        from = currentIndex;
      } else if (from == -1) {
        from = ComputedIndex(r, rule.source, other.data());
      }
      if (!matrix) {
        if (from < 0) continue;
        Add(from, Evaluate(rule.rate, r.symbols));
      } else {
        int to = rule.targetIndex == -1 ? ComputedIndex(r, rule.target, other.data()) : rule.targetIndex;
        if (from < 0 || to < 0) continue;
        Add(from, to, Evaluate(rule.rate, r.symbols));
      }
      if (++elements > kMaxElements) Abort("Too many elements");
    }
    for (size_t i = 0; i < written.size(); ++i) {
      live[i] = r.symbols.value[written[i]];
      r.symbols.value[written[i]] = walk[i];
    }
  };
  WalkGrid(r, atPoint, atValid);
  // The Code lines' variables keep the values of the last state.
  for (size_t i = 0; i < written.size(); ++i)
    if (!isStateVariable[i]) r.symbols.value[written[i]] = live[i];
  Message("  #Generated elements = %i\n", static_cast<int>(elements + r.directElements));
  return 0;
}

int TRule::GetIndex(const char* name) {
  TRuleImpl& r = *impl_;
  if (!name || name[0] == '-') return -1;
  if (name[0] == '@') {
    for (size_t i = 0; i < r.extraStates.size(); ++i)
      if (r.extraStates[i] == name) return static_cast<int>(i);
    return -1;
  }
  // A name is the list of the state's values: digits without leading zeros,
  // separated by single spaces, one field per state variable.
  int width = r.Width();
  std::vector<int32_t> tuple(width + 1);
  const char* p = name;
  for (int k = 0; k < width; ++k) {
    if (k > 0 && *p++ != ' ') return -1;
    if (*p < '0' || *p > '9' || (p[0] == '0' && p[1] >= '0' && p[1] <= '9')) return -1;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
      if ((v = v * 10 + (*p - '0')) > 2147483647) return -1;
    tuple[k] = static_cast<int32_t>(v);
  }
  return *p == '\0' ? r.LookupTuple(tuple.data()) : -1;
}

const char* TRule::GetIndex(int index) {
  TRuleImpl& r = *impl_;
  int extras = ExtraStateCount();
  if (index < 0 || index >= extras + r.stateCount) return "";
  if (index < extras) return r.extraStates[index].c_str();
  return r.FormName(index - extras);
}

// Lexicographic order of the integer tuples written in the names: per field,
// the shorter digit run is the smaller number, equal lengths compare by digits.
int TRule::Compare(const void* key, const void* element) {
  const char* a = static_cast<const char*>(key);
  const char* b = *static_cast<const char* const*>(element);
  for (;;) {
    size_t la = std::strcspn(a, " "), lb = std::strcspn(b, " ");
    if (la != lb) return la < lb ? -1 : 1;
    int c = std::strncmp(a, b, la);
    if (c != 0) return c < 0 ? -1 : 1;
    a += la;
    b += lb;
    if (*a == '\0' || *b == '\0') return *a == *b ? 0 : (*a == '\0' ? -1 : 1);
    ++a;
    ++b;
  }
}
