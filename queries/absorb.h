// The reward accumulated until absorption: the states without exits (or a
// target set made absorbing) end the run; on the other states the moments
// solve Q_TT·m_k = −k·R·m_{k−1} with m_0 the probability of absorption.
// The transient states are split into strongly connected components, which
// are solved one after the other, successors first: a component of one
// state is a division, a small one a dense solve, a large one BiCGStab
// preconditioned with ILU(0).
// Nothing here prints.
#pragma once

#include <vector>

#include "csr.h"

enum AbsorbStatus {
  kAbsorbOk = 0,
  kAbsorbNoConvergence = 1,  // an iterative component solve did not settle
};

// What the transitions say about absorption.
struct AbsorbStructure {
  int n = 0;
  std::vector<unsigned char> absorbing;  // no exit, or a target state
  std::vector<int> comp;                 // component of each state, −1 when absorbing
  // Components in the order they are solved (every transition leads to an
  // earlier one or stays inside): the states of c are
  // states[start[c]] … states[start[c+1]−1].
  std::vector<int> start, states;
  std::vector<unsigned char> doomed;     // no absorbing state can be reached
  std::vector<unsigned char> uncertain;  // a doomed component can be reached
  std::vector<unsigned char> closed;     // no transition leaves the component
  int components() const { return static_cast<int>(start.size()) - 1; }
  // Absorption is certain from s.
  bool certain(int s) const { return absorbing[s] || !uncertain[comp[s]]; }
};

// The structure of the generator Q; target may be null.
void AnalyseAbsorption(const CsrMatrix& Q, const unsigned char* target, AbsorbStructure& st);

// A state of a closed class without absorbing state that the chain can
// reach from P0 (entries ≠ 0), −1 when there is none.
int ClosedClassFrom(const CsrMatrix& Q, const AbsorbStructure& st, const double* P0);

struct AbsorbReport {
  int status = kAbsorbOk;
  int largest = 0;           // states of the largest component
  long long sweeps = 0;      // BiCGStab iterations over all large components
  int failedState = -1;      // a state of the component that did not settle
};

// m[k][s] = E[B^k; absorbed] for a start in s, B the reward
// accumulated until absorption (k = 0: the probability of absorption).
// Absorbing states have m0 = 1 and B = 0; where absorption is not certain,
// the higher orders are the part of the paths that are absorbed.
AbsorbReport AbsorptionMoments(const CsrMatrix& Q, const AbsorbStructure& st, const double* R,
                               int nmoms, std::vector<std::vector<double>>& m);

// split[a] = probability of ending in absorbing state a from P0 (0 for the
// other states): P0 on a plus the expected time in each transient state
// times its rate into a. The expected times solve τ·Q_TT = −P0_T, the
// components taken in the opposite order.
AbsorbReport AbsorptionSplit(const CsrMatrix& Q, const AbsorbStructure& st, const double* P0,
                             std::vector<double>& split);

// Components up to this size are solved by dense elimination.
constexpr int kAbsorbDenseLimit = 200;
