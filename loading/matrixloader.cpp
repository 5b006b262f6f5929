#include "matrixloader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ------------------------------------------------- per-container operations

int dimensionOf(const spmatrix_lines& m) { return m.n; }
// A dense matrix may be wider than tall while it is read; both counts matter.
int dimensionOf(const cmx& m) { return std::max(m.nrow, m.ncol); }

void extendTo(dyn_spmatrix_r& m, int dim) { m.dyn_extend(dim); }
void extendTo(dyn_spmatrix_c& m, int dim) { m.dyn_extend(dim); }
void extendTo(cmx& m, int dim) {
  if (dim > 0 && (m.nrow < dim || m.ncol < dim)) m.setelem(dim - 1, dim - 1, 0.0);
  m.quadratize();
}

// Element (k, k) of line k becomes minus the sum of the line. "0.0 - s" keeps
// an empty line's diagonal at +0, which removes the sparse element.
void setDiagonal(spmatrix_lines& m) {
  for (int k = 0; k < m.n; ++k) m.lines[k]->set(k, 0.0 - m.lines[k]->sum());
}
void setDiagonal(cmx& m) {
  for (int k = 0; k < m.nrow; ++k) m.setelem(k, k, 0.0 - m.rownorm(k));
}

int lengthOf(const fullvector& v) { return v.n; }
int lengthOf(const cvec& v) { return v.length(); }
double& elementOf(fullvector& v, int i) { return v.vec[i]; }
double& elementOf(cvec& v, int i) { return v[i]; }

// Largest state index a raw file may name: far beyond any model these
// containers can hold, and it keeps a mistyped index from exhausting memory.
constexpr long kMaxSparseIndex = 99999999;
constexpr long kMaxDenseIndex = 99999;
long maxIndexOf(const spmatrix_lines*) { return kMaxSparseIndex; }
long maxIndexOf(const cmx*) { return kMaxDenseIndex; }

[[noreturn]] void fail() {
  std::fflush(stdout);
  std::exit(1);
}

// ----------------------------------------------------------- raw file lexing

constexpr const char* kDelimiters = " \n\r\t,;:(){}[]-_><=";

// Splits line in place into at most max tokens; returns how many it found
// (counting stops at max, the rest of the line is ignored).
int splitTokens(char* line, char** tokens, int max) {
  int count = 0;
  char* p = line;
  while (count < max) {
    p += std::strspn(p, kDelimiters);
    if (*p == '\0') break;
    tokens[count++] = p;
    p += std::strcspn(p, kDelimiters);
    if (*p == '\0') break;
    *p++ = '\0';
  }
  return count;
}

// A state index as atoi reads it, rejected when it exceeds limit.
int parseIndex(const char* token, long limit, int lineNo) {
  errno = 0;
  long value = std::strtol(token, nullptr, 10);
  if (errno == ERANGE || value > limit) {
    std::fprintf(stderr, "In line %d: state index '%s' is out of range!\n", lineNo, token);
    fail();
  }
  return static_cast<int>(value);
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
  storeTransition(from, to, value);
}

template <class Store>
void BasicMatrixLoader<Store>::Add(int index, double value) {
  if (currentVector == nullptr) {
    std::fprintf(stderr, "Vector element of state %d arrives while no vector is selected!\n",
                 index);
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
void BasicMatrixLoader<Store>::loadMatrix(std::string name, std::string file) {
  flushPending();
  currentMatrix = matrices[name];
  if (currentMatrix == nullptr) return;
  LoadDescription(file.c_str(), 0);
  flushPending();
  // Every state counts, also one without transitions at the end.
  int states = StateCount();
  ClearDescription(0);
  finishMatrix(currentMatrix, states);
}

template <class Store>
void BasicMatrixLoader<Store>::loadVector(std::string name, std::string file) {
  flushPending();
  currentVector = vectors[name];
  if (currentVector == nullptr) return;
  LoadDescription(file.c_str(), 0);
  flushPending();
  ClearDescription(0);
}

// ------------------------------------------------------ explicit transitions

template <class Store>
int BasicMatrixLoader<Store>::loadTransitions(const std::string& name, int states,
                                              const std::vector<ExplicitTransition>& transitions) {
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
  currentMatrix = it->second;
  for (const ExplicitTransition& t : transitions) storeTransition(t.from, t.to, t.rate);
  flushPending();
  finishMatrix(currentMatrix, states);
  return 0;
}

// ---------------------------------------------------------- raw model file

template <class Store>
void BasicMatrixLoader<Store>::readRaw(const std::string& file) {
  std::FILE* in = std::fopen(file.c_str(), "r");
  if (in == nullptr) {
    std::fprintf(stderr, "Can not open input file!\n");
    fail();
  }
  flushPending();
  currentMatrix = nullptr;
  currentVector = nullptr;
  enum { Top, Description, MatrixSection, VectorSection } section = Top;
  int d = -1;  // dimension of the matrix read most recently
  bool sectionHasLines = false;
  int lineNo = 0;
  char buffer[1023];  // at most 1022 characters make one line
  char* tok[3] = {nullptr, nullptr, nullptr};
  while (std::fgets(buffer, sizeof buffer, in) != nullptr) {
    ++lineNo;
    int count = splitTokens(buffer, tok, 3);
    if (count == 0) continue;
    if (section != Top && std::strcmp(tok[0], "end") == 0) {
      if (section == MatrixSection && sectionHasLines) {
        flushPending();
        d = dimensionOf(*currentMatrix);
      }
      section = Top;
      continue;
    }
    if (section == Description) continue;
    if (section == MatrixSection) {
      if (count < 2) {
        std::fprintf(stderr, "'To' field missing in matrix definition (line %d)\n", lineNo);
        fail();
      }
      if (count < 3) {
        std::fprintf(stderr, "'Rate' field missing in matrix definition (line %d)\n", lineNo);
        fail();
      }
      long limit = maxIndexOf(currentMatrix);
      int from = parseIndex(tok[0], limit, lineNo);
      int to = parseIndex(tok[1], limit, lineNo);
      storeTransition(from, to, std::atof(tok[2]));
      sectionHasLines = true;
      continue;
    }
    if (section == VectorSection) {
      if (count < 2) {
        std::fprintf(stderr, "'Value' field missing in vector definition (line %d)\n", lineNo);
        fail();
      }
      int index = parseIndex(tok[0], kMaxSparseIndex, lineNo);
      if (index >= lengthOf(*currentVector)) {
        std::fprintf(stderr, "In line %d: state index %d is beyond the vector length %d!\n",
                     lineNo, index, lengthOf(*currentVector));
        fail();
      }
      elementOf(*currentVector, index) = std::atof(tok[1]);
      continue;
    }
    // Top level.
    if (std::strcmp(tok[0], "type") == 0) continue;
    if (std::strcmp(tok[0], "description") == 0) {
      section = Description;
      continue;
    }
    bool isMatrix = std::strcmp(tok[0], "matrix") == 0;
    if (!isMatrix && std::strcmp(tok[0], "vector") != 0) {
      std::fprintf(stderr, "In line %d: unexpected token '%s'!\n", lineNo, tok[0]);
      fail();
    }
    if (count < 2) {
      std::fprintf(stderr, "In line %d: '%s' without a name!\n", lineNo, tok[0]);
      fail();
    }
    if (isMatrix) {
      Matrix* m = matrices[tok[1]];
      if (m == nullptr) {
        std::fprintf(stderr, "In line %d: Unknown matrix name '%s'!\n", lineNo, tok[1]);
        fail();
      }
      flushPending();
      currentMatrix = m;
      section = MatrixSection;
      sectionHasLines = false;
      continue;
    }
    Vector* v = vectors[tok[1]];
    if (v == nullptr) {
      std::fprintf(stderr, "In line %d: Unknown matrix name '%s'!\n", lineNo, tok[1]);
      fail();
    }
    if (d < 1) {
      std::fprintf(stderr, "No matrix definition found prior to vector '%s'!", tok[1]);
      fail();
    }
    v->init(d);
    currentVector = v;
    section = VectorSection;
  }
  std::fclose(in);
  flushPending();
  for (auto& [name, m] : matrices)
    if (m != nullptr) finishMatrix(m, 0);
}

template class BasicMatrixLoader<ColumnStore>;
template class BasicMatrixLoader<RowStore>;
template class BasicMatrixLoader<PlainRowStore>;
template class BasicMatrixLoader<DenseStore>;
