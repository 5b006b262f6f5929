// How mrmtransient and mrmabsorb read a model: the generator, R and P0 from
// a raw model file, descriptions or PRISM's explicit files, as the moment
// tools read them, and the target set from -target or a PRISM label.
#pragma once

#include <string>
#include <vector>

#include "csr.h"
#include "matrixloader.h"
#include "modelargs.h"

struct QueryInput {
  ModelArgs m;
  std::string targetFile;  // -target: a vector description or a raw vector section
  std::string label;       // -label: a label of the PRISM files
  bool keepNames = false;  // the names of the states are needed
};

struct QueryModel {
  CsrMatrix Q;
  std::vector<double> R, P0;  // P0 as given (defaults filled in)
  std::vector<unsigned char> target;  // empty without a target
  std::vector<std::string> names;     // empty when no input names the states
  std::string stateName(int s) const;
};

// Loads everything the input names; prints the refusal and returns the exit
// status, 0 when the model is complete.
int LoadQueryModel(const QueryInput& in, QueryModel& model);

// The model from the transitions as they arrived and the vectors given (empty:
// the default), each vector of the state count; a target marks the states
// with a non-zero value. Prints the refusal and returns the exit status, 0
// when the model is complete.
int CompleteQueryModel(TripletMatrix&& arrivals, const std::vector<double>& R,
                       const std::vector<double>& P0, const std::vector<double>& target,
                       QueryModel& model);

// The states that carry the label in the PRISM label file; 0, or 1 with the
// reason in message.
int ReadPrismLabel(const std::string& labFile, const std::string& label, int states,
                   std::vector<unsigned char>& marked, std::string& message);

// A file whose first word is "vector": a raw vector section ("vector NAME",
// lines "index value", "end") rather than a description.
bool IsRawVectorFile(const std::string& file);
