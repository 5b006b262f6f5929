// Self-growing arrays and line-stored sparse matrices of the rule-driven
// solvers (Zenthor, Calmora). Neither container ever reports an index error:
// a vector grows on access, a matrix creates missing lines and entries.
#pragma once

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "console.h"

// A growable array whose elements start as zero (0, 0.0 or a null pointer).
// Growth on access keeps spare capacity (amortised O(1) per appended element);
// Size() always reports the logical size.
template <class T>
class TVectorBasic {
  static_assert(std::is_trivially_copyable_v<T>, "TVectorBasic holds plain values only");

 public:
  explicit TVectorBasic(int n = 0) {
    if (n > 0) Size(n);
  }
  ~TVectorBasic() { std::free(data); }
  TVectorBasic(const TVectorBasic&) = delete;
  TVectorBasic& operator=(const TVectorBasic&) = delete;

  int Size() const { return size; }

  // Resizes to n (n ≥ 0): keeps the first min(size, n) elements, new ones are
  // zero; Size(0) releases the storage.
  int Size(int n) {
    if (n <= 0) {
      std::free(data);
      data = nullptr;
      size = capacity = 0;
      return 0;
    }
    if (n > capacity) Reserve(n);
    if (n > size) std::memset(static_cast<void*>(data + size), 0, sizeof(T) * (n - size));
    size = n;
    return n;
  }

  // Element i; a negative index gives a zeroed spare element whose writes are
  // lost, an index beyond the end grows the array to i + 1 elements.
  T& operator()(int i) {
    if (i < 0) {
      spare = T{};
      return spare;
    }
    if (i >= size) Grow(i + 1);
    return data[i];
  }

  T& Append(T x) {
    T& slot = (*this)(size);
    slot = x;
    return slot;
  }

  // Contiguous storage of the Size() elements (null when empty), for loops
  // that must run at the speed of a plain array.
  T* Data() { return data; }
  const T* Data() const { return data; }

 private:
  void Reserve(int n) {
    T* block = static_cast<T*>(std::realloc(static_cast<void*>(data), sizeof(T) * static_cast<size_t>(n)));
    if (block == nullptr) Abort("Out of memory");
    data = block;
    capacity = n;
  }

  // Growth by access: at least doubles the capacity.
  void Grow(int n) {
    if (n > capacity) {
      int target = capacity < 2 ? 2 : capacity;
      while (target < n) target = target > (1 << 29) ? n : target * 2;
      Reserve(target);
    }
    std::memset(static_cast<void*>(data + size), 0, sizeof(T) * (n - size));
    size = n;
  }

  T* data = nullptr;
  int size = 0;
  int capacity = 0;
  T spare{};
};

// A sparse matrix stored line by line. Type 0: a line is a row (chosen by the
// first index, entries keyed by the second); type 1: a line is a column
// (chosen by the second index, entries keyed by the first). Entries keep their
// insertion order and are never removed; a zeroed entry stays stored.
template <class T>
class TSparseMatrixBasic {
 public:
  explicit TSparseMatrixBasic(int matrixType) : type(static_cast<short>(matrixType)) {}
  ~TSparseMatrixBasic() { ClearMatrix(); }
  TSparseMatrixBasic(const TSparseMatrixBasic&) = delete;
  TSparseMatrixBasic& operator=(const TSparseMatrixBasic&) = delete;

  // Releases every line; the matrix is empty and reusable afterwards.
  void ClearMatrix() {
    for (int l = 0; l < size; ++l) {
      delete values(l);
      delete indices(l);
    }
    values.Size(0);
    indices.Size(0);
    ascending.Size(0);
    size = 0;
  }

  int Size() const { return size; }
  int Type() const { return type; }

  // Creates empty lines until there are at least `lines` of them (a state that
  // no transition leads to still owns a column).
  void EnsureSize(int lines) {
    while (size < lines) AddLine();
  }

  // Element (i, j), inserted as a zero entry when absent. A line whose keys
  // arrived in ascending order (as they do when the engine walks the states)
  // is searched by bisection, any other line by a linear scan.
  T& operator()(int i, int j) {
    if (i < 0 || j < 0) Abort("Internal error: TSparseMatrixBasic::operator()");
    int line = type == 0 ? i : j;
    int key = type == 0 ? j : i;
    EnsureSize(line + 1);
    TVectorBasic<int>& keys = *indices(line);
    int p = Find(keys, ascending(line) != 0, key);
    if (p >= 0) return (*values(line))(p);
    int count = keys.Size();
    if (count > 0 && keys.Data()[count - 1] > key) ascending(line) = 0;
    keys.Append(key);
    return values(line)->Append(T{});
  }

  // Number of entries of column col (type 1 only), or −1 outside its domain.
  int ColSize(int col) {
    if (type != 1 || col < 0 || col >= size) return -1;
    return indices(col)->Size();
  }

  // The k-th entry of column col: row receives its index, the value is
  // returned by reference. Outside the domain: row −1 and a zeroed spare value.
  T& GetCol(int& row, int col, int k) {
    if (type != 1 || col < 0 || col >= size) {
      row = -1;
      spareValue = T{};
      return spareValue;
    }
    row = (*indices(col))(k);
    return (*values(col))(k);
  }

 private:
  void AddLine() {
    values.Append(new TVectorBasic<T>(0));
    indices.Append(new TVectorBasic<int>(0));
    ascending.Append(1);
    ++size;
  }

  // Position of key in a line, or −1.
  static int Find(TVectorBasic<int>& keys, bool sorted, int key) {
    const int* k = keys.Data();
    int count = keys.Size();
    if (!sorted) {
      for (int p = 0; p < count; ++p)
        if (k[p] == key) return p;
      return -1;
    }
    int lo = 0, hi = count;
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (k[mid] < key)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo < count && k[lo] == key ? lo : -1;
  }

  TVectorBasic<TVectorBasic<T>*> values;
  TVectorBasic<TVectorBasic<int>*> indices;
  TVectorBasic<int> ascending;  // per line: 1 while its keys arrived in ascending order
  short type;
  int size = 0;
  T spareValue{};
};
