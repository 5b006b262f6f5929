// Dense vector of doubles used by the distribution tools (kestrum, mirelt):
// the reward rates, the initial distribution and the reward classes.
#pragma once

struct cvec {
  int n = 0;              // element count
  double* v = nullptr;    // owned array of n doubles; null while never sized

  cvec() = default;
  explicit cvec(int count);
  cvec(const cvec& other);
  cvec& operator=(const cvec& other);
  ~cvec();

  double& operator[](int i) { return v[i]; }
  double operator[](int i) const { return v[i]; }
  int length() const { return n; }

  void init(int count);                   // becomes count zeros
  void reset();                           // every element 0.0
  void sub(double x, cvec& out) const;    // out[i] = this[i] - x
  void drop(int k);                       // k > 0: drop first k; k < 0: drop last -k
  void sortuniq();                        // distinct values, descending
  void print() const;
};

// qsort callback that orders doubles descending.
int doublecompare(const void* a, const void* b);
