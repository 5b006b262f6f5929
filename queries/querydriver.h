// The command-line drivers of mrmtransient and mrmabsorb: options, model,
// kernel, result files. Each returns the program's exit status.
#pragma once

#include <vector>

#include "absorb.h"
#include "querymodel.h"

int RunTransientTool(int argc, char** argv);
int RunAbsorbTool(int argc, char** argv);

// The programs' steps between loading and writing, for a host that holds the
// model itself. Each prints its refusal and returns the exit status, 0 when
// all went well.

// P0 divided by its sum, which must be positive and finite.
int NormalizeStart(QueryModel& model);

struct TransientResult {
  std::vector<double> moments;   // moments[i·nmoms + j−1] = E[R(X_{t_i})^j]
  std::vector<double> reach;     // with a target: Pr(reached by t_i)
  std::vector<double> perState;  // when asked: π_s(t_i) at [i·n + s]
};
// mrmtransient's results at the time points (Q is used up).
int TransientOfModel(QueryModel& model, const std::vector<double>& times, int nmoms, bool perState,
                     TransientResult& r);

struct AbsorbResult {
  AbsorbStructure structure;
  std::vector<std::vector<double>> m;  // m[k][s]: order k for a start in s
  std::vector<double> split;           // when asked: Pr(ending in absorbing state a)
  std::vector<double> fromP0;          // orders 0 … nmoms from P0
  bool certain = true;                 // absorption is certain from P0
};
// mrmabsorb's results: moments of the reward until absorption.
int AbsorbOfModel(const QueryModel& model, int nmoms, bool split, AbsorbResult& r);
