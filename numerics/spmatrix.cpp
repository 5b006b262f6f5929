/*
 * Implements dense vectors (fullvector), sparse vectors kept as entry lists sorted by index
 * (spvector), and square sparse matrices stored as one spvector per row (spmatrix_r) or per column
 * (spmatrix_c). The matrix classes share spmatrix_lines, which owns an array of n heap-allocated
 * lines. Every sparse product walks sorted lists in step, so its cost is linear in their lengths.
 * The growable variants keep extra lines allocated past n as spares and track how many exist and
 * how many pointer slots are reserved. They free those spares themselves before the base
 * destructor frees the first n.
 */
#include "spmatrix.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

// ---------------------------------------------------------------- fullvector

fullvector::fullvector(int n) : n(0), vec(nullptr) { init(n); }

// Starting from an empty vector makes copy() allocate exactly v.n doubles.
fullvector::fullvector(const fullvector& v) : n(0), vec(nullptr) { copy(v); }

fullvector& fullvector::operator=(const fullvector& v) {
  if (this != &v) copy(v);
  return *this;
}

fullvector::~fullvector() { delete[] vec; }

void fullvector::init(int len) {
  delete[] vec;
  n = len > 0 ? len : 0;
  // The () value-initializes, so a fresh vector is all zeros; a negative length gives an empty
  // vector with a null buffer.
  vec = n > 0 ? new double[n]() : nullptr;
}

void fullvector::clear() { std::fill(vec, vec + n, 0.0); }

void fullvector::copy(const fullvector& v) {
  if (this == &v) return;
  // The buffer is reallocated only when the lengths differ, so copies between equal-length vectors
  // reuse it.
  if (n != v.n) init(v.n);
  std::copy(v.vec, v.vec + n, vec);
}

double fullvector::mul(const fullvector& v) const {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += vec[i] * v.vec[i];
  return s;
}

double fullvector::mul(const spvector& v) const {
  double s = 0.0;
  for (const spentry& e : v.entries) s += vec[e.index] * e.value;
  return s;
}

void fullvector::scale(double x) {
  for (int i = 0; i < n; ++i) vec[i] *= x;
}

void fullvector::vmul(const fullvector& v) {
  for (int i = 0; i < n; ++i) vec[i] = v.vec[i] * vec[i];
}

void fullvector::vadd(const fullvector& v) {
  for (int i = 0; i < n; ++i) vec[i] = v.vec[i] + vec[i];
}

void fullvector::vmul(const fullvector& v, fullvector& out) const {
  for (int i = 0; i < n; ++i) out.vec[i] = v.vec[i] * vec[i];
}

void fullvector::vadd(const fullvector& v, fullvector& out) const {
  for (int i = 0; i < n; ++i) out.vec[i] = v.vec[i] + vec[i];
}

double fullvector::sum() const {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += vec[i];
  return s;
}

double fullvector::max() const {
  // Starting from 0, an all-negative vector yields 0 rather than its largest element.
  double m = 0.0;
  for (int i = 0; i < n; ++i)
    if (vec[i] > m) m = vec[i];
  return m;
}

double fullvector::min() const {
  double m = vec[0];
  for (int i = 1; i < n; ++i)
    if (vec[i] < m) m = vec[i];
  return m;
}

double fullvector::absmax() const {
  double m = 0.0;
  for (int i = 0; i < n; ++i)
    if (std::fabs(vec[i]) > m) m = std::fabs(vec[i]);
  return m;
}

void fullvector::cpow(int p) { cpow(p, *this); }

// Writing into out lets the in-place form pass *this, since each element is read before it is
// overwritten.
void fullvector::cpow(int p, fullvector& out) const {
  for (int i = 0; i < n; ++i) out.vec[i] = std::pow(vec[i], p);
}

void fullvector::cadd(double x) { cadd(x, *this); }

void fullvector::cadd(double x, fullvector& out) const {
  for (int i = 0; i < n; ++i) out.vec[i] = x + vec[i];
}

void fullvector::cset(double x) { std::fill(vec, vec + n, x); }

void fullvector::print() const {
  for (int i = 0; i < n; ++i) std::printf(i ? "\t%g" : "%g", vec[i]);
  std::printf("\n");
}

// ------------------------------------------------------------------ spvector

// Binary search gives the same position as a scan from the start that stops
// at the first index >= i, since the entries are sorted.
int spvector::lowerpos(int i) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), i,
                             [](const spentry& e, int k) { return e.index < k; });
  return static_cast<int>(it - entries.begin());
}

double spvector::get(int i) const {
  int p = lowerpos(i);
  if (p < static_cast<int>(entries.size()) && entries[p].index == i) return entries[p].value;
  return 0.0;
}

void spvector::set(int i, double x) {
  // Appending past the last index needs no search and keeps the order; a zero value never takes
  // this path.
  if (x != 0.0 && (entries.empty() || entries.back().index < i)) {
    entries.push_back({i, x});
    return;
  }
  int p = lowerpos(i);
  bool present = p < static_cast<int>(entries.size()) && entries[p].index == i;
  // Setting 0 removes the entry, so set() never stores a zero, unlike add().
  if (x == 0.0) {
    if (present) entries.erase(entries.begin() + p);
  } else if (present) {
    entries[p].value = x;
  } else {
    entries.insert(entries.begin() + p, {i, x});
  }
}

void spvector::add(int i, double x) {
  int p = lowerpos(i);
  // A missing index is inserted even when x is 0, and a sum that cancels to 0 stays stored.
  if (p < static_cast<int>(entries.size()) && entries[p].index == i)
    entries[p].value += x;
  else
    entries.insert(entries.begin() + p, {i, x});
}

double spvector::sum() const {
  double s = 0.0;
  for (const spentry& e : entries) s += e.value;
  return s;
}

double spvector::max() const {
  double m = 0.0;
  for (const spentry& e : entries)
    if (e.value > m) m = e.value;
  return m;
}

void spvector::scale(double x) {
  for (spentry& e : entries) e.value *= x;
}

double spvector::mul(const spvector& v) const {
  double s = 0.0;
  size_t a = 0, b = 0;
  // Two-pointer intersection: only indices present in both lists contribute. For example, {1,3,5}
  // against {3,4,5} multiplies at indices 3 and 5.
  while (a < entries.size() && b < v.entries.size()) {
    int ia = entries[a].index, ib = v.entries[b].index;
    if (ia < ib) {
      ++a;
    } else if (ib < ia) {
      ++b;
    } else {
      s += entries[a++].value * v.entries[b++].value;
    }
  }
  return s;
}

void spvector::vmul(const spvector& v, spvector& out) const {
  // out is rebuilt in increasing index order, so it stays sorted; only indices common to both
  // inputs appear.
  out.entries.clear();
  size_t a = 0, b = 0;
  while (a < entries.size() && b < v.entries.size()) {
    int ia = entries[a].index, ib = v.entries[b].index;
    if (ia < ib) {
      ++a;
    } else if (ib < ia) {
      ++b;
    } else {
      out.entries.push_back({ia, v.entries[b++].value * entries[a++].value});
    }
  }
}

void spvector::vadd(const spvector& v, spvector& out) const {
  out.entries.clear();
  size_t a = 0, b = 0;
  while (a < entries.size() || b < v.entries.size()) {
    // The entry is taken from this vector when v is used up or this index is smaller. The next
    // branch takes it from v, and equal indices are summed into one entry. Zero values from v are
    // kept here, unlike in the in-place form.
    if (b == v.entries.size() || (a < entries.size() && entries[a].index < v.entries[b].index)) {
      out.entries.push_back(entries[a++]);
    } else if (a == entries.size() || v.entries[b].index < entries[a].index) {
      out.entries.push_back(v.entries[b++]);
    } else {
      out.entries.push_back({entries[a].index, v.entries[b++].value + entries[a++].value});
    }
  }
}

// One merge into a new list: common indices add in place (a zero result stays),
// entries only in v join unless their value is 0, as set() would insert them.
void spvector::vadd(const spvector& v) {
  std::vector<spentry> merged;
  merged.reserve(entries.size() + v.entries.size());
  size_t a = 0, b = 0;
  while (a < entries.size() || b < v.entries.size()) {
    if (b == v.entries.size() || (a < entries.size() && entries[a].index < v.entries[b].index)) {
      merged.push_back(entries[a++]);
    } else if (a == entries.size() || v.entries[b].index < entries[a].index) {
      if (v.entries[b].value != 0.0) merged.push_back(v.entries[b]);
      ++b;
    } else {
      merged.push_back({entries[a].index, entries[a].value + v.entries[b++].value});
      ++a;
    }
  }
  // The swap installs the merged list and frees the old one when merged goes out of scope.
  entries.swap(merged);
}

void spvector::vmul(const spvector&) { std::printf("spvector: vmul(1): unimplemented!\n"); }

void spvector::print() const {
  for (const spentry& e : entries) std::printf("(%d, %g) ", e.index, e.value);
  std::printf("\n");
}

// ------------------------------------------------------------ spmatrix_lines

spmatrix_lines::spmatrix_lines(int dim) : n(dim > 0 ? dim : 0), lines(nullptr) {
  if (n == 0) return;
  lines = new spvector*[n];
  for (int k = 0; k < n; ++k) lines[k] = new spvector;
}

spmatrix_lines::spmatrix_lines(const spmatrix_lines& m) : n(m.n), lines(nullptr) {
  std::printf("copy start\n");
  if (n > 0) {
    lines = new spvector*[n];
    for (int k = 0; k < n; ++k) lines[k] = new spvector(*m.lines[k]);
  }
  std::printf("copy end\n");
}

spmatrix_lines::~spmatrix_lines() {
  for (int k = 0; k < n; ++k) delete lines[k];
  delete[] lines;
}

void spmatrix_lines::copylines(const spmatrix_lines& m) {
  if (n != m.n) {
    std::printf("Can not copy matrices with different dimensions!\n");
    return;
  }
  // The dimension check runs first, so self-copy of a matching matrix is a no-op.
  if (this == &m) return;
  // Only the entry lists are copied; the line objects and the pointer array are reused.
  for (int k = 0; k < n; ++k) lines[k]->entries = m.lines[k]->entries;
}

void spmatrix_lines::clear() {
  for (int k = 0; k < n; ++k) lines[k]->clear();
}

void spmatrix_lines::adddiag(double x) {
  // add() stores the diagonal entry even when x is 0, so every line afterwards holds its diagonal
  // index.
  for (int k = 0; k < n; ++k) lines[k]->add(k, x);
}

double spmatrix_lines::sum() const {
  double s = 0.0;
  for (int k = 0; k < n; ++k) s += lines[k]->sum();
  return s;
}

void spmatrix_lines::scale(double x) {
  for (int k = 0; k < n; ++k) lines[k]->scale(x);
}

void spmatrix_lines::mul(const spvector& x, spvector& y) const {
  y.clear();
  for (int k = 0; k < n; ++k) {
    // Entry k of y is x dotted with line k. Pushing in increasing k keeps y sorted, and zero
    // results are left out.
    double d = x.mul(*lines[k]);
    if (d != 0.0) y.entries.push_back({k, d});
  }
}

void spmatrix_lines::printlines(const char* label) const {
  for (int k = 0; k < n; ++k) {
    std::printf("%s %d: ", label, k);
    lines[k]->print();
  }
}

// ---------------------------------------------------- spmatrix_r, spmatrix_c

spmatrix_r::spmatrix_r(const spmatrix_r& m) : spmatrix_lines(m) {}

void spmatrix_r::mul(const fullvector& x, fullvector& y) const {
  // Lines are rows here, so y = A·x with y[i] = row i · x.
  for (int i = 0; i < n; ++i) y.vec[i] = x.mul(*lines[i]);
}

void spmatrix_r::printfull() const {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) std::printf("%g\t", get(i, j));
    std::printf("\n");
  }
}

spmatrix_c::spmatrix_c(const spmatrix_c& m) : spmatrix_lines(m) {}

void spmatrix_c::mul(const fullvector& x, fullvector& y) const {
  // Lines are columns here, so y[j] = column j · x, which is x'·A.
  for (int j = 0; j < n; ++j) y.vec[j] = x.mul(*lines[j]);
}

void spmatrix_c::printfull() const {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) std::printf("%g\t", get(i, j));
    std::printf("\n");
  }
}

// ------------------------------------------------------ growable matrices

namespace {

// Grows the line array so that the dimension reaches dim: the capacity grows
// by the increment until it exceeds dim - 1, new slots get empty lines. The
// pointer array itself is reserved at least twice as large each time it has to
// move, so loading n states costs O(n) however small the increment is.
void growlines(spmatrix_lines& m, int& capacity, int& reserved, int increment, int dim) {
  // A dimension that does not exceed the current one leaves the matrix as it is; the dimension
  // never shrinks.
  if (dim <= m.n) return;
  if (dim > capacity) {
    long long cap = capacity;
    while (cap < dim) cap += increment;
    if (cap > reserved) {
      long long room = std::max<long long>(cap, 2LL * reserved);
      // When doubling would pass INT_MAX, only the slots needed are reserved.
      if (room > INT_MAX) room = cap;
      spvector** grown = new spvector*[room];
      // Only the first capacity pointers hold lines; slots past them are filled below before use.
      std::copy(m.lines, m.lines + capacity, grown);
      delete[] m.lines;
      m.lines = grown;
      reserved = static_cast<int>(room);
    }
    for (long long k = capacity; k < cap; ++k) m.lines[k] = new spvector;
    capacity = static_cast<int>(cap);
  }
  // When dim fits within the capacity, the spare lines already exist, so raising n makes them part
  // of the matrix.
  m.n = dim;
}

// The base destructor releases the first n lines; the rest up to the capacity
// are released here.
void releasespare(spmatrix_lines& m, int capacity) {
  for (int k = m.n; k < capacity; ++k) delete m.lines[k];
}

}  // namespace

// An initial capacity below 1 would never grow; it is taken as 1.
dyn_spmatrix_r::dyn_spmatrix_r(int cap) : spmatrix_r(cap > 0 ? cap : 1) {
  // The base constructor allocated cap lines with n = cap. They become spares: capacity, growth
  // step and reserved slots all equal cap, and the matrix starts with dimension 0.
  capacity = increment = reserved = n;
  n = 0;
}

// This runs before the base destructor, which frees only lines below n; the spares from n up to
// capacity are freed here.
dyn_spmatrix_r::~dyn_spmatrix_r() { releasespare(*this, capacity); }

void dyn_spmatrix_r::dyn_extend(int dim) { growlines(*this, capacity, reserved, increment, dim); }

void dyn_spmatrix_r::dyn_set(int i, int j, double v) {
  // Growing to max(i, j)+1 keeps the matrix square, so both the row and the column index lie
  // inside it.
  dyn_extend(std::max(i, j) + 1);
  lines[i]->set(j, v);
}

dyn_spmatrix_c::dyn_spmatrix_c(int cap) : spmatrix_c(cap > 0 ? cap : 1) {
  capacity = increment = reserved = n;
  n = 0;
}

dyn_spmatrix_c::~dyn_spmatrix_c() { releasespare(*this, capacity); }

void dyn_spmatrix_c::dyn_extend(int dim) { growlines(*this, capacity, reserved, increment, dim); }

void dyn_spmatrix_c::dyn_set(int i, int j, double v) {
  dyn_extend(std::max(i, j) + 1);
  // Column j holds the entry under row index i, the transpose of the row-wise layout.
  lines[j]->set(i, v);
}
