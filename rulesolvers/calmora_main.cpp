// Calmora: the stationary distribution of the chain a model description
// generates, one line per state.
#include <cstdio>
#include <cstring>
#include <string>

#include "resultformat.h"

#include "checkedload.h"
#include "largeblocks.h"
#include "console.h"
#include "ctmccalmora.h"
#include "outofmemory.h"
#include "outputfile.h"
#include "rulefilledcontainers.h"

// -precision N and -csv may follow the two file names.
int ReadFormatOptions(int argc, char** argv, ResultFormat& f) {
  for (int a = 3; a < argc; ++a) {
    if (std::strcmp(argv[a], "-csv") == 0) {
      f.csv = true;
    } else if (std::strcmp(argv[a], "-precision") == 0 && a + 1 < argc &&
               ParsePrecision(argv[a + 1], f.precision)) {
      ++a;
    } else if (std::strcmp(argv[a], "-precision") == 0) {
      Message(PrecisionError(a + 1 < argc ? argv[a + 1] : "").c_str());
      return 1;
    } else {
      Message((std::string("Unknown option: '") + argv[a] + "'!").c_str());
      return 1;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  ExitCleanlyWhenOutOfMemory();
  MapLargeBlocks();
  bool help = argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
  ResultFormat format;
  if (argc >= 3 && !help && ReadFormatOptions(argc, argv, format) != 0) return 1;
  if (argc < 3 || help) {
    std::printf("Usage: Calmora <generator.m> <outputfile>\n");
    return help ? 0 : 1;
  }
  // The result file is checked before the computation and replaces the old
  // file only when there is a result to write.
  OutputFile out;
  std::string why;
  if (!out.Open(argv[2], {argv[1]}, &why)) {
    std::printf("Cannot open result file! (%s)\n", why.c_str());
    return 2;
  }
  CheckedGenerator Q;
  if (Q.LoadDescription(argv[1], 0) != 0) {
    std::fprintf(stderr, "Generator description cannot be loaded ('%s')\n", argv[1]);
    return 1;
  }
  // Every state of the description is a state of the chain, also one that no
  // transition leads to (its column is made before the matrix is first read,
  // so that it gets its place with the others). The description stays loaded
  // for the state names.
  Q.EnsureSize(Q.StateCount());
  if (!CheckGenerator(Q, argv[1])) return 1;
  int closed = CTMCClosedClasses(Q);
  if (closed > 1)
    std::fprintf(stderr,
                 "Warning: the chain has %d closed classes; its stationary distribution is not unique and "
                 "depends on the initial state (this is one of them)\n",
                 closed);
  TVector<double> pi(0);
  int status = CTMCCalmora(Q, pi, CALMORA_POWER);

  if (format.csv) std::fputs("state,name,p\n", out.file());
  const int digits = format.precision > 0 ? format.precision : 15;
  for (int i = 0; i < pi.Size(); ++i) {
    if (format.csv)
      std::fprintf(out.file(), "%d,%s,%.*lg\n", i, CsvField(Q.GetIndex(i)).c_str(), digits, pi(i));
    else if (format.precision > 0)
      std::fprintf(out.file(), "[%s] = %.*lg\n", Q.GetIndex(i), digits, pi(i));
    else
      std::fprintf(out.file(), "[%s] = %18.15lg\n", Q.GetIndex(i), pi(i));
  }
  if (!out.Commit()) {
    Message("Cannot write result file");
    return 1;
  }
  if (status != 0) {
    // An invalid generator has been reported by the solver and left pi empty.
    if (pi.Size() > 0) Message("Steady state calculation did not converge");
    return 1;
  }
  return 0;
}
