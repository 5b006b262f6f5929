// Dense and sparse vectors and the square sparse matrices built from them.
// Plain classes with public data: the kernels index the arrays directly.
#pragma once

#include <vector>

// Dense vector of n doubles. Loops run over this vector's length; every other
// dense vector passed in must have at least n elements.
class fullvector {
 public:
  int n;        // element count
  double* vec;  // n doubles, owned (null when n <= 0)

  explicit fullvector(int n = 0);
  fullvector(const fullvector& v);
  fullvector& operator=(const fullvector& v);
  ~fullvector();

  double& operator[](int i) { return vec[i]; }
  const double& operator[](int i) const { return vec[i]; }

  void init(int n);
  void clear();
  void copy(const fullvector& v);
  double mul(const fullvector& v) const;
  double mul(const class spvector& v) const;
  void scale(double x);
  void vmul(const fullvector& v);
  void vadd(const fullvector& v);
  void vmul(const fullvector& v, fullvector& out) const;
  void vadd(const fullvector& v, fullvector& out) const;
  double sum() const;
  double max() const;     // starts from 0.0: never below 0
  double min() const;     // requires n >= 1
  double absmax() const;  // starts from 0.0
  void cpow(int p);
  void cpow(int p, fullvector& out) const;
  void cadd(double x);
  void cadd(double x, fullvector& out) const;
  void cset(double x);
  void print() const;
};

// One entry of a sparse vector.
struct spentry {
  int index;
  double value;
};

// Sparse vector: entries in strictly increasing index order. It does not
// know the dimension of the space it lives in.
class spvector {
 public:
  std::vector<spentry> entries;

  double get(int i) const;
  void set(int i, double x);  // x == 0 removes index i
  void add(int i, double x);  // inserts (i, x) even when x == 0
  void clear() { entries.clear(); }
  double sum() const;
  double max() const;  // starts from 0.0
  void scale(double x);
  double mul(const spvector& v) const;
  void vmul(const spvector& v, spvector& out) const;
  void vadd(const spvector& v, spvector& out) const;
  void vadd(const spvector& v);
  void vmul(const spvector& v);  // not provided: prints a notice only
  void print() const;

  // Position of the first entry with index >= i.
  int lowerpos(int i) const;
};

// Shared storage of the square sparse matrices: n lines, each a separately
// allocated sparse vector owned by the matrix. Row or column meaning of a
// line is decided by the derived class.
class spmatrix_lines {
 public:
  int n;             // dimension: the matrix is n x n
  spvector** lines;  // n lines (null when n <= 0)

  explicit spmatrix_lines(int n);
  spmatrix_lines(const spmatrix_lines& m);
  spmatrix_lines& operator=(const spmatrix_lines&) = delete;
  ~spmatrix_lines();

  void clear();
  void adddiag(double x);
  double sum() const;
  void scale(double x);
  // y = for every line k in order, (k, x . line k) when non-zero.
  void mul(const spvector& x, spvector& y) const;

 protected:
  void copylines(const spmatrix_lines& m);
  void printlines(const char* label) const;
};

// n x n matrix stored by rows: line k is row k, entry index = column.
class spmatrix_r : public spmatrix_lines {
 public:
  explicit spmatrix_r(int n) : spmatrix_lines(n) {}
  spmatrix_r(const spmatrix_r& m);

  void copy(const spmatrix_r& m) { copylines(m); }
  void set(int i, int j, double v) { lines[i]->set(j, v); }
  double get(int i, int j) const { return lines[i]->get(j); }
  void mul(const fullvector& x, fullvector& y) const;  // y = M x
  using spmatrix_lines::mul;
  void printsparse() const { printlines("row"); }
  void printfull() const;
};

// n x n matrix stored by columns: line k is column k, entry index = row.
class spmatrix_c : public spmatrix_lines {
 public:
  explicit spmatrix_c(int n) : spmatrix_lines(n) {}
  spmatrix_c(const spmatrix_c& m);

  void copy(const spmatrix_c& m) { copylines(m); }
  void set(int i, int j, double v) { lines[j]->set(i, v); }
  double get(int i, int j) const { return lines[j]->get(i); }
  void mul(const fullvector& x, fullvector& y) const;  // y = x M
  using spmatrix_lines::mul;
  void printsparse() const { printlines("col"); }
  void printfull() const;
};

// Row matrix that grows on demand: the dimension is one more than the largest
// index stored so far; lines up to the capacity exist and are empty.
class dyn_spmatrix_r : public spmatrix_r {
 public:
  int capacity;   // lines allocated
  int increment;  // growth step, the initial capacity
  int reserved;   // slots of the line array (>= capacity; grows geometrically)

  explicit dyn_spmatrix_r(int n);
  dyn_spmatrix_r(const dyn_spmatrix_r&) = delete;
  ~dyn_spmatrix_r();

  virtual void dyn_set(int i, int j, double v);  // row i, index j
  // Makes the dimension at least dim (growing by the increment), storing nothing.
  void dyn_extend(int dim);
};

// Column matrix that grows on demand, like dyn_spmatrix_r.
class dyn_spmatrix_c : public spmatrix_c {
 public:
  int capacity;
  int increment;
  int reserved;  // as in dyn_spmatrix_r

  explicit dyn_spmatrix_c(int n);
  dyn_spmatrix_c(const dyn_spmatrix_c&) = delete;
  ~dyn_spmatrix_c();

  virtual void dyn_set(int i, int j, double v);  // column j, index i
  void dyn_extend(int dim);
};
