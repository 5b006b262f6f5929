#include "matrixloader.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <utility>


#include "console.h"
#include "modelmemory.h"
#include "rawfile.h"

namespace {

// ------------------------------------------------- per-container operations

int dimensionOf(const spmatrix_lines& m) { return m.n; }
int dimensionOf(const TripletMatrix& m) { return m.n; }

void extendTo(dyn_spmatrix_r& m, int dim) { m.dyn_extend(dim); }
void extendTo(dyn_spmatrix_c& m, int dim) { m.dyn_extend(dim); }
void extendTo(TripletMatrix& m, int dim) { m.n = std::max(m.n, dim); }

// Element (k, k) of line k becomes minus the sum of the line. "0.0 - s" keeps
// an empty line's diagonal at +0, which removes the sparse element.
void setDiagonal(spmatrix_lines& m) {
  for (int k = 0; k < m.n; ++k) m.lines[k]->set(k, 0.0 - m.lines[k]->sum());
}

int lengthOf(const fullvector& v) { return v.n; }
double& elementOf(fullvector& v, int i) { return v.vec[i]; }
int lengthOf(const std::vector<double>& v) { return static_cast<int>(v.size()); }
double& elementOf(std::vector<double>& v, int i) { return v[i]; }
// A vector of len zeros, as a raw file's vector section starts.
void sizeTo(fullvector& v, int len) { v.init(len); }
void sizeTo(std::vector<double>& v, int len) { v.assign(len, 0.0); }

long maxIndexOf(const spmatrix_lines*) { return kRawMaxIndex; }
long maxIndexOf(const TripletMatrix*) { return kRawMaxIndex; }

[[noreturn]] void fail() {
  std::fflush(stdout);
  EndProgram(1);
}

}  // namespace

// ------------------------------------------------------------------ hooks

template <class Store>
void BasicMatrixLoader<Store>::Add(int from, int to, double value) {
  if (currentMatrix == nullptr) {
    std::fprintf(stderr, "Matrix element %d -> %d arrives while no matrix is selected!\n", from,
                 to);
    fail();
  }
  if (from < 0 || to < 0) {
    std::fprintf(stderr, "Matrix element %d -> %d has a negative state index!\n", from, to);
    fail();
  }
  // A negative or non-finite rate would make every result plausible and wrong.
  if (!std::isfinite(value) || value < 0.0) {
    std::fprintf(stderr, "In '%s': the rate from state '%s' to state '%s' is %s (%g)!\n", loadingFile_.c_str(),
                 GetIndex(from), GetIndex(to), std::isfinite(value) ? "negative" : "not a finite number", value);
    fail();
  }
  storeTransition(from, to, value);
}

template <class Store>
void BasicMatrixLoader<Store>::Add(int index, double value) {
  if (currentVector == nullptr) {
    std::fprintf(stderr, "Vector element of state %d arrives while no vector is selected!\n",
                 index);
    fail();
  }
  if (!vectorStatesChecked_) checkVectorStates();
  if (!std::isfinite(value)) {
    std::fprintf(stderr, "In '%s': the value of state '%s' is not a finite number (%g)!\n", loadingFile_.c_str(),
                 GetIndex(index), value);
    fail();
  }
  if (index < 0 || index >= lengthOf(*currentVector)) {
    std::fprintf(stderr, "Vector element of state %d is beyond the vector length %d!\n", index,
                 lengthOf(*currentVector));
    fail();
  }
  elementOf(*currentVector, index) = value;
}

// ------------------------------------------------------------ line buffer

template <class Store>
void BasicMatrixLoader<Store>::storeTransition(int from, int to, double value) {
  if constexpr (!Store::sparse) {
    Store::store(currentMatrix, from, to, value);
  } else {
    if (from != pendingFrom_) flushPending();
    pendingFrom_ = from;
    pending_.push_back({to, value});
  }
}

// Stable sort keeps repeated targets in arrival order, so the last one still
// wins and a row-sum matrix adds them in the same order as unbuffered calls.
template <class Store>
void BasicMatrixLoader<Store>::flushPending() {
  if constexpr (Store::sparse) {
    if (pending_.empty()) return;
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const spentry& a, const spentry& b) { return a.index < b.index; });
    int from = pendingFrom_;
    currentMatrix->dyn_extend(std::max(from, pending_.back().index) + 1);
    spvector* line = currentMatrix->lines[from];
    if (line->entries.empty()) line->entries.reserve(pending_.size());
    const std::vector<spentry>& stored = line->entries;
    for (size_t k = 0; k < pending_.size(); ++k) {
      int to = pending_[k].index;
      bool again = k > 0 && pending_[k - 1].index == to;
      if (!again && !stored.empty())
        again = std::binary_search(stored.begin(), stored.end(), spentry{to, 0.0},
                                   [](const spentry& a, const spentry& b) { return a.index < b.index; });
      if (again) noteReplaced(from, to);
    }
    for (const spentry& e : pending_) Store::store(currentMatrix, from, e.index, e.value);
    pending_.clear();
  }
  pendingFrom_ = -1;
}

template <class Store>
void BasicMatrixLoader<Store>::finishMatrix(Matrix* m, int dim) {
  extendTo(*m, dim);
  if constexpr (Store::diagonal) setDiagonal(*m);
}

// ------------------------------------------------------------ descriptions

template <class Store>
std::string BasicMatrixLoader<Store>::stateName(int state) {
  // Names exist only while a description is loaded; raw files number states.
  return namesFromDescription_ ? GetIndex(state) : std::to_string(state);
}

template <class Store>
void BasicMatrixLoader<Store>::noteReplaced(int from, int to) {
  if (replaced_++ > 0) return;
  firstReplacedFrom_ = stateName(from);
  firstReplacedTo_ = stateName(to);
}

template <class Store>
constexpr bool ReportsRepeats() {
  if constexpr (requires { Store::reportsRepeats; })
    return Store::reportsRepeats;
  else
    return false;
}

namespace {

// Repeats among triplets in any order, in linear time: bucketed by row, each
// row marks in seenIn the columns it has seen.
void RepeatsInBuckets(const TripletList& t, size_t first, int n, std::vector<int>& seenIn, long& count,
                      size_t& earliest) {
  std::vector<int> start(n + 1, 0);
  for (size_t k = first; k < t.size(); ++k) ++start[t[k].from + 1];
  for (int i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<int> order(t.size() - first);
  {
    std::vector<int> next(start.begin(), start.end() - 1);
    for (size_t k = first; k < t.size(); ++k) order[next[t[k].from]++] = static_cast<int>(k);
  }
  for (int row = 0; row < n; ++row)
    for (int e = start[row]; e < start[row + 1]; ++e) {
      const Triplet x = t[order[e]];
      if (seenIn[x.to] == row) {
        ++count;
        earliest = std::min(earliest, static_cast<size_t>(order[e]));
      }
      seenIn[x.to] = row;
    }
}

}  // namespace

// Repeated positions among the triplets stored since index first. Rows that
// arrive in order (a description's walk, a file tovrat wrote) need no
// buckets: one pass marks the columns each row has seen.
template <class Store>
void BasicMatrixLoader<Store>::noteRepeatedTriplets(size_t first) {
  if constexpr (ReportsRepeats<Store>()) {
    if (currentMatrix == nullptr) return;
    const TripletList& t = currentMatrix->entries;
    const int n = currentMatrix->n;
    if (first >= t.size() || n <= 0) return;
    for (size_t k = first; k < t.size(); ++k)
      if (t[k].from == t[k].to && t[k].rate != 0.0 && selfLoops_++ == 0) firstSelfLoop_ = stateName(t[k].from);
    std::vector<int> seenIn(n, -1);
    long count = 0;
    size_t earliest = t.size();
    bool ordered = true;
    for (size_t k = first + 1; ordered && k < t.size(); ++k) ordered = t[k].from >= t[k - 1].from;
    if (ordered) {
      for (size_t k = first; k < t.size(); ++k) {
        if (seenIn[t[k].to] == t[k].from && count++ == 0) earliest = k;
        seenIn[t[k].to] = t[k].from;
      }
    } else {
      RepeatsInBuckets(t, first, n, seenIn, count, earliest);
    }
    if (count == 0) return;
    noteReplaced(t[earliest].from, t[earliest].to);
    replaced_ += count - 1;
  }
}

template <class Store>
void BasicMatrixLoader<Store>::reportReplaced() {
  if (replaced_ > 0)
    std::fprintf(stderr,
                 "Warning: %ld transition(s) given more than once; the last rate replaces the earlier ones "
                 "(first: state '%s' to state '%s')\n",
                 replaced_, firstReplacedFrom_.c_str(), firstReplacedTo_.c_str());
  if (selfLoops_ > 0)
    std::fprintf(stderr,
                 "Warning: %ld transition(s) from a state to itself (first: state '%s'); each rate counts in its "
                 "state's exit rate, so probability leaves the chain there\n",
                 selfLoops_, firstSelfLoop_.c_str());
  std::fflush(stderr);
  replaced_ = selfLoops_ = 0;
}

// A description that does not load leaves its matrix or vector empty, which
// would pass for zeros: the program ends instead.
template <class Store>
void BasicMatrixLoader<Store>::loadOrFail(const std::string& what, const std::string& file) {
  loadingFile_ = file;
  const std::string special = CheckReadableFile(file.c_str(), false);
  if (!special.empty()) {
    std::fprintf(stderr, "Cannot load the description of %s: %s\n", what.c_str(), special.c_str());
    fail();
  }
  if (LoadDescription(file.c_str(), 0) != 0) {
    std::fprintf(stderr, "Cannot load the description '%s' of %s!\n", file.c_str(), what.c_str());
    fail();
  }
}

template <class Store>
void BasicMatrixLoader<Store>::checkFits(long states, size_t transitions) {
  const std::string refusal =
      CheckModelFits(static_cast<uint64_t>(states), transitions, workBytesPerState + 8 * vectors.size());
  if (refusal.empty()) return;
  std::fprintf(stderr, "%s\n", refusal.c_str());
  fail();
}

// A description whose file is a device or a folder would be read without end.
// A vector description has to generate the states of the generator's, in the
// same order; otherwise every value would land on another state.
template <class Store>
void BasicMatrixLoader<Store>::checkVectorStates() {
  vectorStatesChecked_ = true;
  if (matrixStates_ < 0) return;
  std::vector<std::string> extras;
  for (int i = 0; i < ExtraStateCount(); ++i) extras.push_back(GetIndex(i));
  if (StateCount() == matrixStates_ && extras == matrixExtras_) {
    // Same count, other variables (n2, n1 against n1, n2): the values would
    // land on other states without a word.
    std::string difference = FirstStateVariableDifference(StateVariables(), matrixVariables_);
    if (difference.empty()) return;
    std::fprintf(stderr, "The states of '%s' differ from those of the generator: %s!\n", loadingFile_.c_str(),
                 difference.c_str());
    fail();
  }
  std::string list;
  for (const std::string& e : extras) list += (list.empty() ? "" : " ") + e;
  std::string matrixList;
  for (const std::string& e : matrixExtras_) matrixList += (matrixList.empty() ? "" : " ") + e;
  std::fprintf(stderr,
               "The states of '%s' differ from those of the generator: %d states (extra states: %s) where the "
               "generator has %d (extra states: %s)!\n",
               loadingFile_.c_str(), StateCount(), list.empty() ? "none" : list.c_str(), matrixStates_,
               matrixList.empty() ? "none" : matrixList.c_str());
  fail();
}

template <class Store>
void BasicMatrixLoader<Store>::loadMatrix(std::string name, std::string file) {
  flushPending();
  currentMatrix = matrices[name];
  if (currentMatrix == nullptr) return;
  namesFromDescription_ = true;
  size_t firstNew = 0;
  if constexpr (ReportsRepeats<Store>()) firstNew = currentMatrix->entries.size();
  loadOrFail("matrix " + name, file);
  flushPending();
  noteRepeatedTriplets(firstNew);
  reportReplaced();
  namesFromDescription_ = false;
  // Every state counts, also one without transitions at the end.
  int states = StateCount();
  matrixStates_ = states;
  matrixExtras_.clear();
  for (int i = 0; i < ExtraStateCount(); ++i) matrixExtras_.push_back(GetIndex(i));
  matrixVariables_ = StateVariables();
  if (stateNames != nullptr) {
    stateNames->clear();
    for (int i = 0; i < states; ++i) stateNames->push_back(GetIndex(i));
  }
  ClearDescription(0);
  finishMatrix(currentMatrix, states);
}

template <class Store>
void BasicMatrixLoader<Store>::loadVector(std::string name, std::string file) {
  flushPending();
  currentVector = vectors[name];
  if (currentVector == nullptr) return;
  vectorStatesChecked_ = false;
  loadOrFail("vector " + name, file);
  if (!vectorStatesChecked_) checkVectorStates();
  flushPending();
  ClearDescription(0);
}

// ------------------------------------------------------ explicit transitions

template <class Store>
int BasicMatrixLoader<Store>::loadTransitions(const std::string& name, int states, TripletList&& transitions) {
  flushPending();
  auto it = matrices.find(name);
  if (it == matrices.end() || it->second == nullptr) {
    std::fprintf(stderr, "Unknown matrix name '%s'!\n", name.c_str());
    return 1;
  }
  if (states < 1 || states - 1L > maxIndexOf(it->second)) {
    std::fprintf(stderr, "A model of %d states is too large for this program (at most %ld)!\n",
                 states, maxIndexOf(it->second) + 1);
    return 1;
  }
  checkFits(states, transitions.size());
  currentMatrix = it->second;
  size_t firstNew = 0;
  if constexpr (ReportsRepeats<Store>()) {
    firstNew = currentMatrix->entries.size();
    // The list itself becomes the matrix's when the matrix holds none yet:
    // no second copy of a large model.
    if (firstNew == 0) {
      currentMatrix->entries = std::move(transitions);
      currentMatrix->n = std::max(currentMatrix->n, 0);
      for (size_t k = 0; k < currentMatrix->entries.size(); ++k) {
        const Triplet t = currentMatrix->entries[k];
        currentMatrix->n = std::max(currentMatrix->n, std::max(t.from, t.to) + 1);
      }
    }
  }
  for (size_t k = 0; k < transitions.size(); ++k) {
    const Triplet t = transitions[k];
    storeTransition(t.from, t.to, t.rate);
  }
  transitions.clear();
  flushPending();
  // A transition listed twice is said as the raw reader says it.
  noteRepeatedTriplets(firstNew);
  reportReplaced();
  finishMatrix(currentMatrix, states);
  return 0;
}

// ---------------------------------------------------------- raw model file

// Fills the loader's registered objects from the sections of a raw file.
template <class Store>
class RawFiller : public RawFileVisitor {
 public:
  explicit RawFiller(BasicMatrixLoader<Store>& loader) : l_(loader) {}

  int openMatrix(const RawLine& line) override {
    if (line.count < 2) return Refused(RawUnnamedMessage(line));
    auto* m = l_.matrices[line.tok[1]];
    if (m == nullptr) return Refused(RawUnknownNameMessage(line));
    l_.flushPending();
    l_.currentMatrix = m;
    sectionHasLines_ = false;
    return 0;
  }
  int openVector(const RawLine& line) override {
    if (line.count < 2) return Refused(RawUnnamedMessage(line));
    auto* v = l_.vectors[line.tok[1]];
    if (v == nullptr) return Refused(RawUnknownNameMessage(line));
    if (d_ < 1) return Refused(RawNoMatrixMessage(line));
    l_.checkFits(d_, TransitionsSoFar());
    sizeTo(*v, d_);
    l_.currentVector = v;
    return 0;
  }
  int closeSection(RawSection s) override {
    if (s == RawSection::kMatrix && sectionHasLines_) {
      l_.flushPending();
      d_ = dimensionOf(*l_.currentMatrix);
    }
    return 0;
  }
  int matrixLine(const RawLine& line) override {
    int from = 0, to = 0;
    double rate = 0.0;
    if (Refused(ParseRawMatrixLine(line, &from, &to, &rate))) return 1;
    l_.storeTransition(from, to, rate);
    sectionHasLines_ = true;
    return 0;
  }
  int vectorLine(const RawLine& line) override {
    int index = 0;
    double value = 0.0;
    if (Refused(ParseRawVectorLine(line, &index, &value))) return 1;
    if (index >= lengthOf(*l_.currentVector))
      return Refused(RawBeyondVectorMessage(line.number, index, lengthOf(*l_.currentVector)));
    elementOf(*l_.currentVector, index) = value;
    return 0;
  }

 private:
  static bool Refused(const std::string& message) {
    if (message.empty()) return false;
    std::fputs(message.c_str(), stderr);
    return true;
  }
  size_t TransitionsSoFar() const {
    size_t count = 0;
    if constexpr (!Store::sparse)
      for (const auto& [name, m] : l_.matrices)
        if (m != nullptr) count += m->entries.size();
    return count;
  }

  BasicMatrixLoader<Store>& l_;
  int d_ = -1;  // dimension of the matrix read most recently
  bool sectionHasLines_ = false;
};

template <class Store>
void BasicMatrixLoader<Store>::readRaw(const std::string& file) {
  // Vectors after a raw file take its states; no description to compare with.
  matrixStates_ = -1;
  flushPending();
  currentMatrix = nullptr;
  currentVector = nullptr;
  RawFiller<Store> filler(*this);
  if (WalkRawFile(file.c_str(), filler, false) != 0) fail();
  flushPending();
  if constexpr (ReportsRepeats<Store>()) {
    Matrix* last = currentMatrix;
    for (auto& [name, m] : matrices) {
      currentMatrix = m;
      noteRepeatedTriplets(0);
    }
    currentMatrix = last;
  }
  reportReplaced();
  for (auto& [name, m] : matrices)
    if (m != nullptr) {
      size_t transitions = 0;
      if constexpr (!Store::sparse) transitions = m->entries.size();
      checkFits(dimensionOf(*m), transitions);
      finishMatrix(m, 0);
    }
}

template class BasicMatrixLoader<ColumnStore>;
template class BasicMatrixLoader<RowStore>;
template class BasicMatrixLoader<PlainRowStore>;
template class BasicMatrixLoader<TripletStore>;
template class BasicMatrixLoader<ModelStore>;

double maxInRateOfArrivals(const TripletMatrix& m) {
  std::vector<double> in(m.n > 0 ? m.n : 0, 0.0);
  for (const Triplet& t : m.entries)
    if (t.from != t.to) in[t.to] += t.rate;
  double top = 0.0;
  for (double v : in) top = std::max(top, v);
  return top;
}

namespace {

void SetDiagonalFromRows(CsrMatrix& Q) {
  for (int i = 0; i < Q.n; ++i) {
    double s = 0.0;  // in column order, the diagonal included
    for (int e = Q.ptr[i]; e < Q.ptr[i + 1]; ++e) s += Q.val[e];
    Q.val[Q.diag[i]] = 0.0 - s;
  }
}

// Triplets in any order: compressed with a value per entry, the diagonal
// set, then the form chosen once the values are final.
void CompressUnordered(const TripletMatrix& m, CsrMatrix& Q, CsrDiagonal diagonal) {
  CsrFromTriplets(m.n, m.entries, Q, CsrDuplicates::kReplace);
  if (diagonal == CsrDiagonal::kStored) return;
  CsrUsePlainValues(Q);
  SetDiagonalFromRows(Q);
  CsrUseValueTable(Q);
}

void ReleaseTriplets(TripletMatrix& m) {
  TripletMatrix().entries = std::move(m.entries);
  m.entries.clear();
  m.n = 0;
}

}  // namespace

void buildTransitions(const TripletMatrix& m, CsrMatrix& Q) {
  if (!CsrFromOrderedRows(m.n, m.entries, Q, CsrDiagonal::kStored)) CompressUnordered(m, Q, CsrDiagonal::kStored);
}

void buildGenerator(const TripletMatrix& m, CsrMatrix& Q) {
  if (!CsrFromOrderedRows(m.n, m.entries, Q, CsrDiagonal::kGenerator))
    CompressUnordered(m, Q, CsrDiagonal::kGenerator);
}

// Rows in order (a description's walk, a file tovrat wrote) are compressed
// as the triplets are given back; others are compressed whole first.
void buildTransitions(TripletMatrix&& m, CsrMatrix& Q) {
  const int n = m.n;
  if (!CsrFromOrderedRows(n, std::move(m.entries), Q, CsrDiagonal::kStored))
    CompressUnordered(m, Q, CsrDiagonal::kStored);
  ReleaseTriplets(m);
}

void buildGenerator(TripletMatrix&& m, CsrMatrix& Q) {
  const int n = m.n;
  if (!CsrFromOrderedRows(n, std::move(m.entries), Q, CsrDiagonal::kGenerator))
    CompressUnordered(m, Q, CsrDiagonal::kGenerator);
  ReleaseTriplets(m);
}
