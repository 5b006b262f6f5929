// Self-growing arrays and line-stored sparse matrices of the rule-driven
// solvers (Zenthor, Calmora). Neither container ever reports an index error:
// a vector grows on access, a matrix creates missing lines and entries.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "console.h"
#include "csr.h"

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
// insertion order, an index occurs at most once per line, and entries are
// never removed; a zeroed entry stays stored.
//
// All lines share one pool of entries, each line a contiguous run with room
// for at least one more entry (the diagonal the solvers add). Generators from
// rules have a handful of distinct rates, so an entry keeps a 16-bit index
// into a table of the distinct values while they number at most
// kCsrTableSize (6 bytes per entry), and its value itself otherwise (12
// bytes); a reference to an element (operator(), GetCol, AllLines) takes the
// matrix to the plain form for good. Elements that a loader puts (Put) are
// only queued, 10 bytes each, and placed into the pool in one linear pass at
// the first read; the queue's blocks go back to the system as they are
// placed, so that the queue and the pool are not both held whole.
template <class T>
class TSparseMatrixBasic {
  static_assert(std::is_same_v<T, double>, "TSparseMatrixBasic holds rates");

 public:
  // The lines as plain arrays, for loops that must run at the speed of a
  // plain array: line l holds the entries first[l] … End(l) − 1 of index and
  // of the values; every index is below `width`. In the plain form entry k
  // has the value value[k]; in the table form value is null and entry k has
  // the value table[vix[k]]. Lines that lie one after the other without a
  // free slot have no count (first then has n + 1 entries). Valid until the
  // next change.
  struct Lines {
    int n;
    int width;
    const int* first;
    const int* count;
    const int* index;
    T* value;
    const std::uint16_t* vix;
    const T* table;
    T Value(int k) const { return value != nullptr ? value[k] : table[vix[k]]; }
    int End(int l) const { return count != nullptr ? first[l] + count[l] : first[l + 1]; }
  };

  explicit TSparseMatrixBasic(int matrixType) : type(static_cast<short>(matrixType)) {}
  TSparseMatrixBasic(const TSparseMatrixBasic&) = delete;
  TSparseMatrixBasic& operator=(const TSparseMatrixBasic&) = delete;

  // Releases every line; the matrix is empty and reusable afterwards.
  void ClearMatrix() {
    queue.clear();
    std::vector<int>().swap(first);
    std::vector<int>().swap(count);
    std::vector<int>().swap(room);
    std::vector<bool>().swap(ascending);
    keys.reset();
    vals.reset();
    vix.reset();
    values.reset();
    plain = false;
    packed = false;
    roomKept = false;
    used = capacity = dead = 0;
    size = 0;
    replaced = 0;
    replacedKey = replacedLine = -1;
    maxKey = -1;
  }

  int Size() const { return size; }
  int Type() const { return type; }

  // Creates empty lines until there are at least `lines` of them (a state that
  // no transition leads to still owns a column).
  void EnsureSize(int lines) {
    if (lines > size) size = lines;
  }

  // Element (i, j), inserted as a zero entry when absent. A line whose keys
  // arrived in ascending order (as they do when the engine walks the states)
  // is searched by bisection, any other line by a linear scan.
  T& operator()(int i, int j) {
    if (i < 0 || j < 0) Abort("Internal error: TSparseMatrixBasic::operator()");
    int line = type == 0 ? i : j;
    int key = type == 0 ? j : i;
    EnsureSize(line + 1);
    Settle();
    UsePlainValues();
    EnsureInsertionAids();
    int p = Find(line, key);
    if (p >= 0) return vals[p];
    return vals[Insert(line, key, T{})];
  }

  // Element (i, j) = value, as operator() would set it, but only queued: the
  // loaders' way in. A repeated element keeps its first place and takes the
  // last value; the number of such repeats is Replaced().
  void Put(int i, int j, T value) {
    if (i < 0 || j < 0) Abort("Internal error: TSparseMatrixBasic::operator()");
    int line = type == 0 ? i : j;
    EnsureSize(line + 1);
    int key = type == 0 ? j : i;
    if (key > maxKey) maxKey = key;
    queue.push_back({line, key, value});
  }

  // Put elements that met an earlier one at their place, and the first of
  // them in arrival order (i, j), or −1, −1 when there was none.
  long long Replaced(int* i = nullptr, int* j = nullptr) {
    Settle();
    if (i != nullptr) *i = type == 0 ? replacedLine : replacedKey;
    if (j != nullptr) *j = type == 0 ? replacedKey : replacedLine;
    return replaced;
  }

  // Number of entries of column col (type 1 only), or −1 outside its domain.
  int ColSize(int col) {
    if (type != 1 || col < 0 || col >= size) return -1;
    Settle();
    Unpack();
    return count[col];
  }

  // The k-th entry of column col: row receives its index, the value is
  // returned by reference. Outside the domain: row −1 and a zeroed spare value.
  T& GetCol(int& row, int col, int k) {
    if (type != 1 || col < 0 || col >= size) {
      row = -1;
      spareValue = T{};
      return spareValue;
    }
    Settle();
    Unpack();
    if (k < 0 || k >= count[col]) {
      row = -1;
      spareValue = T{};
      return spareValue;
    }
    UsePlainValues();
    row = keys[first[col] + k];
    return vals[first[col] + k];
  }

  // The lines with a value and a count each, to be read or rewritten in place.
  Lines AllLines() {
    Settle();
    UsePlainValues();
    Unpack();
    return StoredLines();
  }

  // The lines in the form they are kept (to be read only).
  Lines StoredLines() {
    Settle();
    const int* counts = packed ? nullptr : count.data();
    if (plain) return {size, maxKey + 1, first.data(), counts, keys.get(), vals.get(), nullptr, nullptr};
    return {size, maxKey + 1, first.data(), counts, keys.get(), nullptr, vix.get(),
            values ? values->Values().data() : nullptr};
  }

  // Every value v of line l and index key becomes f(l, key, v), in either form.
  template <class F>
  void Rewrite(F f) {
    Settle();
    if (plain) {
      for (int l = 0; l < size; ++l)
        for (int p = first[l], end = LineEnd(l); p < end; ++p) vals[p] = f(l, keys[p], vals[p]);
      return;
    }
    if (!values) return;  // nothing stored yet
    auto next = std::make_unique<CsrValueTable>(kCsrTableSize);
    const std::vector<double>& old = values->Values();
    for (int l = 0; l < size; ++l)
      for (int p = first[l], end = LineEnd(l); p < end; ++p) {
        const T v = f(l, keys[p], old[vix[p]]);
        const int k = next->Find(v);
        if (k >= 0) {
          vix[p] = static_cast<std::uint16_t>(k);
          continue;
        }
        // Too many distinct values: the entries before this one hold their
        // new values in the new table, the others still their old ones.
        AllocateValues();
        for (int m = 0; m < size; ++m)
          for (int r = first[m], rend = LineEnd(m); r < rend; ++r) {
            const bool done = m < l || (m == l && r < p);
            vals[r] = done ? next->Values()[vix[r]] : r == p ? v : f(m, keys[r], old[vix[r]]);
          }
        DropTable();
        return;
      }
    values = std::move(next);
  }

  // Element (i, i) = d[i] for every line i < n, as operator() would set it.
  void SetDiagonal(const T* d, int n) {
    EnsureSize(n);
    Settle();
    EnsureInsertionAids();
    for (int i = 0; i < n; ++i) {
      const int p = Find(i, i);
      if (p >= 0)
        SetValue(p, d[i]);
      else
        Insert(i, i, d[i]);
    }
  }

  // Gives back what only insertions need (a flag per line), and the counts
  // too when the lines follow each other in the pool: they are moved
  // together and each ends where the next begins. The next insertion lays it
  // all down again.
  void ReleaseInsertionAids() {
    Settle();
    std::vector<bool>().swap(ascending);
    if (packed || size == 0 || roomKept) return;
    for (int l = 1; l < size; ++l)
      if (first[l] < first[l - 1] + count[l - 1]) return;  // a line moved to the end
    long long at = 0;
    for (int l = 0; l < size; ++l) {
      CopyEntries(keys.get(), vals.get(), vix.get(), at, first[l], count[l]);
      first[l] = static_cast<int>(at);
      at += count[l];
    }
    first.push_back(static_cast<int>(at));
    std::vector<int>().swap(count);
    used = at;
    dead = 0;
    packed = true;
  }

  // True while the values are kept in the table form.
  bool Tabled() {
    Settle();
    return !plain;
  }

 private:
  // Places the queued elements, and gives lines created since the last
  // placement their (empty) place.
  void Settle() {
    const int lines = packed ? static_cast<int>(first.size()) - 1 : static_cast<int>(count.size());
    if (!queue.empty() || lines < size) Repack();
  }

  int LineEnd(int l) const { return packed ? first[l + 1] : first[l] + count[l]; }

  // The counts of lines laid one after the other.
  void Unpack() {
    if (!packed) return;
    const int lines = static_cast<int>(first.size()) - 1;
    count.resize(lines);
    for (int l = 0; l < lines; ++l) count[l] = first[l + 1] - first[l];
    first.pop_back();
    packed = false;
  }

  // The counts and the flags, after ReleaseInsertionAids: each line full, and
  // its keys in ascending order when they are.
  void EnsureInsertionAids() {
    Unpack();
    if (ascending.size() == count.size()) return;
    ascending.assign(count.size(), true);
    for (size_t l = 0; l < count.size(); ++l)
      for (int p = first[l] + 1, end = first[l] + count[l]; p < end; ++p)
        if (keys[p - 1] > keys[p]) {
          ascending[l] = false;
          break;
        }
  }

  // Lays the pool out afresh, line after line, each line with its entries,
  // its queued elements and one free slot; then places the queue in arrival
  // order. Linear in the entries.
  void Repack() {
    EnsureInsertionAids();
    int old = static_cast<int>(count.size());
    first.resize(size, 0);
    count.resize(size, 0);
    ascending.resize(size, true);
    std::vector<int> oldFirst(first.begin(), first.begin() + old);
    std::vector<int> slots(size);
    for (int l = 0; l < size; ++l) slots[l] = count[l] + 1;
    for (Triplet e : queue) ++slots[e.from];
    long long total = 0;
    for (int l = 0; l < size; ++l) total += slots[l];
    if (total > INT_MAX) Abort("Out of memory (the matrix has more than 2^31 entries)");
    std::unique_ptr<int[]> newKeys(new int[total]);
    std::unique_ptr<T[]> newVals(plain ? new T[total] : nullptr);
    std::unique_ptr<std::uint16_t[]> newVix(plain ? nullptr : new std::uint16_t[total]);
    if (!plain && !values) values = std::make_unique<CsrValueTable>(kCsrTableSize);
    long long at = 0;
    for (int l = 0; l < size; ++l) {
      if (l < old) CopyEntries(newKeys.get(), newVals.get(), newVix.get(), at, oldFirst[l], count[l]);
      first[l] = static_cast<int>(at);
      at += slots[l];
    }
    std::vector<int>().swap(slots);  // each line's room reaches up to the next line
    std::vector<int>().swap(room);
    roomKept = false;
    keys = std::move(newKeys);
    vals = std::move(newVals);
    vix = std::move(newVix);
    used = capacity = total;
    dead = 0;
    std::vector<int>().swap(oldFirst);
    for (size_t k = 0; k < queue.size(); ++k) {
      const Triplet e = queue[k];
      int p = Find(e.from, e.to);
      if (p < 0) {
        Insert(e.from, e.to, e.rate);
      } else {
        SetValue(p, e.rate);
        if (replaced++ == 0) {
          replacedKey = e.to;
          replacedLine = e.from;
        }
      }
      if ((k + 1) % TripletList::kBlock == 0) queue.ReleaseBelow(k + 1);
    }
    queue.clear();
  }

  // Position of key in a line, or −1.
  int Find(int line, int key) const {
    const int* k = keys.get() + first[line];
    int n = count[line];
    if (!ascending[line]) {
      for (int p = 0; p < n; ++p)
        if (k[p] == key) return first[line] + p;
      return -1;
    }
    int lo = 0, hi = n;
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (k[mid] < key)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo < n && k[lo] == key ? first[line] + lo : -1;
  }

  // The value of slot p, in the table while it has room.
  void SetValue(long long p, T value) {
    if (!plain) {
      const int k = values->Find(value);
      if (k >= 0) {
        vix[p] = static_cast<std::uint16_t>(k);
        return;
      }
      UsePlainValues();
    }
    vals[p] = value;
  }

  // Appends a new entry to a line, moving the line to the end of the pool
  // (with twice the room) when it is full; returns its position.
  int Insert(int line, int key, T value) {
    if (count[line] == Room(line)) Move(line, 2 * Room(line) + 2);
    if (key > maxKey) maxKey = key;
    int n = count[line]++;
    int p = first[line] + n;
    if (n > 0 && keys[p - 1] > key) ascending[line] = false;
    keys[p] = key;
    SetValue(p, value);
    return p;
  }

  // Slots of a line: up to the next line while none has moved, kept per
  // line from the first move on.
  int Room(int line) const {
    if (roomKept) return room[line];
    return static_cast<int>((line + 1 < static_cast<int>(count.size()) ? first[line + 1] : used) - first[line]);
  }

  void Move(int line, int newRoom) {
    if (dead > used / 2) {  // more than half the pool left behind: lay it out afresh
      Repack();
      if (count[line] < Room(line)) return;
    }
    if (!roomKept) {
      room.resize(count.size());
      for (size_t l = 0; l < count.size(); ++l) room[l] = Room(static_cast<int>(l));
      roomKept = true;
    }
    if (used + newRoom > capacity) Reserve(2 * (used + newRoom));
    CopyEntries(keys.get(), vals.get(), vix.get(), used, first[line], count[line]);
    dead += room[line];
    first[line] = static_cast<int>(used);
    room[line] = newRoom;
    used += newRoom;
  }

  void Reserve(long long n) {
    if (n > INT_MAX) Abort("Out of memory (the matrix has more than 2^31 entries)");
    std::unique_ptr<int[]> newKeys(new int[n]);
    std::unique_ptr<T[]> newVals(plain ? new T[n] : nullptr);
    std::unique_ptr<std::uint16_t[]> newVix(plain ? nullptr : new std::uint16_t[n]);
    CopyEntries(newKeys.get(), newVals.get(), newVix.get(), 0, 0, used);
    keys = std::move(newKeys);
    vals = std::move(newVals);
    vix = std::move(newVix);
    capacity = n;
  }

  // Slots from … from + n − 1 of the pool to slots to … of the given arrays
  // (the pool's own when it moves entries within itself, towards the front
  // or into free slots), in the form the values are kept in.
  void CopyEntries(int* toKeys, T* toVals, std::uint16_t* toVix, long long to, long long from, long long n) {
    for (long long k = 0; k < n; ++k) {
      toKeys[to + k] = keys[from + k];
      if (plain)
        toVals[to + k] = vals[from + k];
      else
        toVix[to + k] = vix[from + k];
    }
  }

  // A value per slot, from the table (only the slots of lines hold one).
  void UsePlainValues() {
    if (plain) return;
    AllocateValues();
    const int lines = packed ? static_cast<int>(first.size()) - 1 : static_cast<int>(count.size());
    if (values)
      for (int l = 0; l < lines; ++l)
        for (int p = first[l], end = LineEnd(l); p < end; ++p) vals[p] = values->Values()[vix[p]];
    DropTable();
  }

  void AllocateValues() { vals.reset(capacity > 0 ? new T[capacity] : nullptr); }

  void DropTable() {
    vix.reset();
    values.reset();
    plain = true;
  }

  TripletList queue;                       // put elements (line, key, value), in arrival order
  std::vector<int> first;                  // per line: its first slot in the pool
  std::vector<int> count;                  // per line: its entries
  std::vector<int> room;                   // per line: its slots, once a line has moved (roomKept)
  std::vector<bool> ascending;             // per line: while its keys arrived in ascending order
  std::unique_ptr<int[]> keys;             // the pool (left uninitialised, so that
  std::unique_ptr<T[]> vals;               // untouched slots cost no memory): values
  std::unique_ptr<std::uint16_t[]> vix;    // in the plain form, table indices otherwise
  std::unique_ptr<CsrValueTable> values;   // the table's distinct values
  bool plain = false;
  bool packed = false;  // lines one after the other, first with n + 1 entries, no counts
  bool roomKept = false;
  long long used = 0, capacity = 0, dead = 0;  // pool slots laid out, allocated, left behind
  long long replaced = 0;
  int replacedKey = -1, replacedLine = -1;  // where the first replaced element was
  int maxKey = -1;  // the largest index ever stored
  short type;
  int size = 0;
  T spareValue{};
};
