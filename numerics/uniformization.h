// Uniformization of a generator: exit rates, the uniformization rate and the
// stochastic matrix P = I + Q/q, on the suite's compressed matrix and on a
// generator kept by columns (the rule solvers' growing containers).
#pragma once

#include <cstdint>
#include <vector>

#include "csr.h"

/* e[i] = −Q(i,i): the exit rate of every state */
void ExitRates(const CsrMatrix& Q, std::vector<double>& e);

/* Q := I + Q/q in place (q > 0) */
void Uniformize(CsrMatrix& Q, double q);

// The off-diagonal rates of a generator kept by columns: column c holds the
// rows index[k] with rates value[k] for k in [first[c], first[c] + count[c]).
// The diagonal is not stored (an entry on it must be 0). Without value, the
// rate of entry k is table[vix[k]] (the table form); without count, the
// columns lie one after the other and first has n + 1 entries.
struct ColumnRates {
  int n;
  const int* first;
  const int* count;
  const int* index;
  const double* value;
  const std::uint16_t* vix = nullptr;
  const double* table = nullptr;
  double Value(int k) const { return value != nullptr ? value[k] : table[vix[k]]; }
  int End(int c) const { return count != nullptr ? first[c] + count[c] : first[c + 1]; }
};

/* e[r] = Σ rates out of state r. false when a rate is negative or not
   finite, or a state has a rate to itself: no generator then. */
bool ColumnExitRates(const ColumnRates& Q, std::vector<double>& e);

/* P(i,i) = 1 − e/q for the exit rate e, rounded as Uniformize rounds it (the
   container of the rates divides each of them by q and stores this diagonal) */
inline double UniformizedDiagonal(double e, double q) { return 1.0 - (1.0 / q) * e; }
