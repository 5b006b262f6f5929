// Calmora: the stationary distribution of the chain a model description
// generates, one line per state.
#include <cstdio>

#include "ctmccalmora.h"
#include "trulecontainers.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("Usage: Calmora <generator.m> <outputfile>\n");
    return 1;
  }
  TSparseMatrix<double> Q(1);
  int loaded = Q.LoadDescription(argv[1], 0);
  // Every state of the description is a state of the chain, also one that no
  // transition leads to. The description stays loaded for the state names.
  if (loaded == 0) Q.EnsureSize(Q.StateCount());
  TVector<double> pi(0);
  int status = CTMCCalmora(Q, pi, CALMORA_POWER);

  FILE* out = std::fopen(argv[2], "wt");
  if (out == nullptr) {
    std::printf("Cannot open result file!\n");
    return 2;
  }
  for (int i = 0; i < pi.Size(); ++i) std::fprintf(out, "[%s] = %18.15lg\n", Q.GetIndex(i), pi(i));
  if (std::fclose(out) != 0) {
    Message("Cannot write result file");
    return 1;
  }
  if (loaded != 0) {
    Message("Generator description cannot be loaded");
    return 1;
  }
  if (status != 0) {
    // An invalid generator has been reported by the solver and left pi empty.
    if (pi.Size() > 0) Message("Steady state calculation did not converge");
    return 1;
  }
  return 0;
}
