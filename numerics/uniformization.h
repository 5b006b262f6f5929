// Uniformization of a generator: exit rates, the uniformization rate and the
// stochastic matrix P = I + Q/q, on the suite's compressed matrix.
#pragma once

#include <vector>

#include "csr.h"

/* e[i] = −Q(i,i): the exit rate of every state */
void ExitRates(const CsrMatrix& Q, std::vector<double>& e);

/* Q := I + Q/q in place (q > 0) */
void Uniformize(CsrMatrix& Q, double q);
