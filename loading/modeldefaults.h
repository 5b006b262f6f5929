// What a model's vectors become when no input gives them, and the words that
// say so: the "default values" lines of the usage texts and the notice of a
// run that took a default. Kept apart from the model input's reading so that
// the distributed programs, which hold their vectors in PETSc, use the same
// defaults without the rule engine.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// R and Alpha default to ones, P0 to a start in state 0, any other vector to
// zeros.
enum class VectorDefault { kOnes, kZeros, kStartInState0 };
VectorDefault DefaultOf(const std::string& name);

// The usage lines from "  default values:" on: Q first, as mandatory, then
// one line per vector in the order given; every line ends in a newline.
std::string DefaultValuesUsage(const std::vector<std::string>& vectors);

// The notice of a run that took name's default, without the newline; "" for
// a default that needs no notice.
std::string DefaultNotice(const std::string& name);

// v becomes name's default, states entries long (none when states < 1); the
// notice, if the default has one, goes to `notice` (nullptr: nowhere).
void FillDefaultVector(std::vector<double>& v, const std::string& name, int states, std::FILE* notice);

// "Vector R has 3 entries, but the model has 4 states!" for a vector given
// with length entries (unit: "entries" or "elements"); "" when it is states
// long.
std::string WrongLengthText(const std::string& name, long long length, int states, const char* unit = "entries");
