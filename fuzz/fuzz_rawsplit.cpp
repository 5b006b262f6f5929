// The distributed raw reader on one rank, as brevan_mpi and calmora_mpi run
// it on a single process: MPI is started once for the whole run. Whatever the
// file holds, the reader ends with a message or with a part that keeps its
// promises: every row owned, transitions inside the model, by row then
// column, without self-loops, and every vector of the model's length.
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzsupport.h"
#include "rawsplit.h"

namespace {

void Finalize() {
  int finalized = 0;
  MPI_Finalized(&finalized);
  if (!finalized) MPI_Finalize();
}

}  // namespace

// MPI keeps what its start allocates until its plugins are unloaded at the
// end, where they can no longer be named: only leaks of an input (which
// libFuzzer checks after each one) are findings, not the state at exit.
extern "C" const char* __lsan_default_options() { return "leak_check_at_exit=0"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // A singleton start needs no launcher; Open MPI refuses root without these.
  setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 0);
  setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 0);
  MPI_Init(argc, argv);
  std::atexit(Finalize);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = WriteScratch("m.rrm", data, size);
  RawRequest request;
  request.vectors = {"R", "S", "P0"};
  RawPart part;
  std::string message;
  int status = ReadRawDistributed(MPI_COMM_SELF, path, request, part, message);
  if (status == kRawOk) {
    if (part.n < 0 || part.rowBegin != 0 || part.rowEnd != part.n) __builtin_trap();
    for (std::size_t k = 0; k < part.transitions.size(); ++k) {
      const RawTransition& t = part.transitions[k];
      if (t.from < 0 || t.from >= part.n || t.to < 0 || t.to >= part.n || t.from == t.to) __builtin_trap();
      if (k > 0) {
        const RawTransition& p = part.transitions[k - 1];
        if (p.from > t.from || (p.from == t.from && p.to >= t.to)) __builtin_trap();
      }
    }
    if (part.vectors.size() != request.vectors.size() || part.present.size() != request.vectors.size())
      __builtin_trap();
    for (std::size_t v = 0; v < part.vectors.size(); ++v)
      if (part.present[v] && static_cast<int>(part.vectors[v].size()) != part.n) __builtin_trap();
  } else if (message.empty()) {
    __builtin_trap();  // a refusal always says why
  }
  ClearScratch();
  return 0;
}
