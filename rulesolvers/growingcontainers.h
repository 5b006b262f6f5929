// Self-growing arrays and line-stored sparse matrices of the rule-driven
// solvers (Zenthor, Calmora). Neither container ever reports an index error:
// a vector grows on access, a matrix creates missing lines and entries.
#pragma once

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>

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
// insertion order, an index occurs at most once per line, and entries are
// never removed; a zeroed entry stays stored.
//
// All lines share one pool of entries, each line a contiguous run with room
// for at least one more entry (the diagonal the solvers add), so a generator
// costs 12 bytes per entry and 13 per line. Elements that a
// loader puts (Put) are only queued, 16 bytes each, and placed into the pool
// in one linear pass at the first read; the queue is held in blocks mapped
// from the system one by one, so that each goes back as soon as it is placed
// (memory that malloc has handed out may stay with the process), and the
// queue and the pool are not both held whole.
template <class T>
class TSparseMatrixBasic {
 public:
  // The lines as plain arrays, for loops that must run at the speed of a
  // plain array: line l holds the entries first[l] … first[l] + count[l] − 1
  // of index and value; every index is below `width`. Valid until the next
  // insertion.
  struct Lines {
    int n;
    int width;
    const int* first;
    const int* count;
    const int* index;
    T* value;
  };

  explicit TSparseMatrixBasic(int matrixType) : type(static_cast<short>(matrixType)) {}
  TSparseMatrixBasic(const TSparseMatrixBasic&) = delete;
  TSparseMatrixBasic& operator=(const TSparseMatrixBasic&) = delete;

  // Releases every line; the matrix is empty and reusable afterwards.
  void ClearMatrix() {
    std::vector<QueueBlock>().swap(queue);
    std::vector<int>().swap(first);
    std::vector<int>().swap(count);
    std::vector<int>().swap(room);
    std::vector<char>().swap(ascending);
    keys.reset();
    vals.reset();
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
    if (queue.empty() || queue.back().used == QueueBlock::kEntries) queue.emplace_back();
    int key = type == 0 ? j : i;
    if (key > maxKey) maxKey = key;
    QueueBlock& block = queue.back();
    block.entries[block.used++] = {line, key, value};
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
    if (k < 0 || k >= count[col]) {
      row = -1;
      spareValue = T{};
      return spareValue;
    }
    row = keys[first[col] + k];
    return vals[first[col] + k];
  }

  Lines AllLines() {
    Settle();
    return {size, maxKey + 1, first.data(), count.data(), keys.get(), vals.get()};
  }

 private:
  struct Queued {
    int line;
    int key;
    T value;
  };
  struct QueueBlock {
    static constexpr int kEntries = (1 << 20) / sizeof(Queued);
    Queued* entries;
    int used = 0;
    QueueBlock() {
      void* p = mmap(nullptr, sizeof(Queued) * kEntries, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) Abort("Out of memory");
      entries = static_cast<Queued*>(p);
    }
    QueueBlock(QueueBlock&& o) noexcept : entries(std::exchange(o.entries, nullptr)), used(o.used) {}
    QueueBlock& operator=(QueueBlock&&) = delete;
    ~QueueBlock() {
      if (entries != nullptr) munmap(entries, sizeof(Queued) * kEntries);
    }
    const Queued* begin() const { return entries; }
    const Queued* end() const { return entries + used; }
  };

  // Places the queued elements, and gives lines created since the last
  // placement their (empty) place.
  void Settle() {
    if (!queue.empty() || static_cast<int>(count.size()) < size) Repack();
  }

  // Lays the pool out afresh, line after line, each line with its entries,
  // its queued elements and one free slot; then places the queue in arrival
  // order. Linear in the entries.
  void Repack() {
    int old = static_cast<int>(count.size());
    first.resize(size, 0);
    count.resize(size, 0);
    room.resize(size, 0);
    ascending.resize(size, 1);
    std::vector<int> oldFirst(first.begin(), first.begin() + old);
    for (int l = 0; l < size; ++l) room[l] = count[l] + 1;
    for (const QueueBlock& block : queue)
      for (const Queued& e : block) ++room[e.line];
    long long total = 0;
    for (int l = 0; l < size; ++l) total += room[l];
    if (total > INT_MAX) Abort("Out of memory (the matrix has more than 2^31 entries)");
    std::unique_ptr<int[]> newKeys(new int[total]);
    std::unique_ptr<T[]> newVals(new T[total]);
    long long at = 0;
    for (int l = 0; l < size; ++l) {
      for (int k = 0; k < count[l]; ++k) {
        newKeys[at + k] = keys[oldFirst[l] + k];
        newVals[at + k] = vals[oldFirst[l] + k];
      }
      first[l] = static_cast<int>(at);
      at += room[l];
    }
    keys = std::move(newKeys);
    vals = std::move(newVals);
    used = capacity = total;
    dead = 0;
    std::vector<int>().swap(oldFirst);
    for (QueueBlock& block : queue) {
      for (const Queued& e : block) {
        int p = Find(e.line, e.key);
        if (p < 0) {
          Insert(e.line, e.key, e.value);
        } else {
          vals[p] = e.value;
          if (replaced++ == 0) {
            replacedKey = e.key;
            replacedLine = e.line;
          }
        }
      }
      QueueBlock placed(std::move(block));  // unmapped here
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

  // Appends a new entry to a line, moving the line to the end of the pool
  // (with twice the room) when it is full; returns its position.
  int Insert(int line, int key, T value) {
    if (count[line] == room[line]) Move(line, 2 * room[line] + 2);
    if (key > maxKey) maxKey = key;
    int n = count[line]++;
    int p = first[line] + n;
    if (n > 0 && keys[p - 1] > key) ascending[line] = 0;
    keys[p] = key;
    vals[p] = value;
    return p;
  }

  void Move(int line, int newRoom) {
    if (dead > used / 2) {  // more than half the pool left behind: lay it out afresh
      Repack();
      if (count[line] < room[line]) return;
    }
    if (used + newRoom > capacity) Reserve(2 * (used + newRoom));
    for (int k = 0; k < count[line]; ++k) {
      keys[used + k] = keys[first[line] + k];
      vals[used + k] = vals[first[line] + k];
    }
    dead += room[line];
    first[line] = static_cast<int>(used);
    room[line] = newRoom;
    used += newRoom;
  }

  void Reserve(long long n) {
    if (n > INT_MAX) Abort("Out of memory (the matrix has more than 2^31 entries)");
    std::unique_ptr<int[]> newKeys(new int[n]);
    std::unique_ptr<T[]> newVals(new T[n]);
    for (long long k = 0; k < used; ++k) {
      newKeys[k] = keys[k];
      newVals[k] = vals[k];
    }
    keys = std::move(newKeys);
    vals = std::move(newVals);
    capacity = n;
  }

  std::vector<QueueBlock> queue;           // put elements, in arrival order
  std::vector<int> first;                  // per line: its first slot in the pool
  std::vector<int> count;                  // per line: its entries
  std::vector<int> room;                   // per line: its slots
  std::vector<char> ascending;             // per line: 1 while its keys arrived in ascending order
  std::unique_ptr<int[]> keys;             // the pool (left uninitialised, so that
  std::unique_ptr<T[]> vals;               // untouched slots cost no memory)
  long long used = 0, capacity = 0, dead = 0;  // pool slots laid out, allocated, left behind
  long long replaced = 0;
  int replacedKey = -1, replacedLine = -1;  // where the first replaced element was
  int maxKey = -1;  // the largest index ever stored
  short type;
  int size = 0;
  T spareValue{};
};
