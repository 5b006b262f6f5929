// From the shared model arguments to a model: the inputs (a raw model file,
// descriptions, PRISM's explicit files) are read in command-line order into
// the generator's transitions, the vectors they give and the names of the
// states; the defaults then fill in what they left out. The programs that
// read a model through the shared arguments all come this way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "matrixloader.h"
#include "modelargs.h"
#include "modeldefaults.h"

struct ModelData {
  TripletMatrix Q;  // the transitions as they arrived; Q.n states
  // The vectors the inputs gave, by name ("R", "P0", …); one a raw file or
  // PRISM's files leave out is absent or empty.
  std::map<std::string, std::vector<double>> vectors;
  std::vector<std::string> names;  // the states' names, when asked for and given

  // True when an input gave the vector (with at least one entry).
  bool has(const std::string& name) const;
};

// What one program reads beside the generator and how.
struct ModelInputRules {
  std::vector<std::string> vectors = {"R", "P0"};  // the vectors a raw file may hold
  bool prismLast = false;        // PRISM's files are read after the other inputs
  bool keepNames = false;        // the states' names are wanted
  std::FILE* notices = stdout;   // where PRISM's notices go
  // Bytes per state the program needs beside the model: a model that cannot
  // fit with them is refused before it is sized.
  uint64_t workBytesPerState = 32;
  // Descriptions of further vectors, read once the inputs are in and sized
  // to the states (none when the inputs give no state).
  std::vector<ModelInput> after;
};

// Reads every input. 0, or 1 once the reason is on the error stream. A
// description that does not compile or load ends the program as the loader
// does (status 1, its message on the error stream).
int LoadModelInput(const ModelArgs& args, const ModelInputRules& rules, ModelData& model);

// The -v echo of a matrix: a line per row, every entry of the row in full
// (zeros too) followed by a TAB.
void EchoFullRows(const CsrMatrix& A);

// The vector name as its default (modeldefaults.h) where no input gave it,
// states entries long; the notice of the default, if any, on `notice`.
void FillDefault(ModelData& model, const std::string& name, int states, std::FILE* notice = stdout);

// "Vector R has 3 entries, but the model has 4 states!" when the vector given
// is not states long (unit: "entries" or "elements"); "" when it is, or when
// it was not given.
std::string WrongLength(const ModelData& model, const std::string& name, int states,
                        const char* unit = "entries");
