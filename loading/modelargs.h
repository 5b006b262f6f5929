// The command-line arguments shared by the programs that read a Markov
// reward model (the moment tools, kestrum and mirelt, tovrat): where the
// model comes from, the time grid, the result file and its number format.
// Each program states what it accepts and how it words its refusals; the
// parser prints the refusal and gives the exit status.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "resultformat.h"

// One model input, in command-line order.
struct ModelInput {
  enum Kind { kRaw, kPrism, kDefinition };
  Kind kind;
  std::string name;  // "Q", "R", … of a definition
  std::string file;  // the file, or the base name of PRISM's files
};

// What the shared arguments set.
struct ModelArgs {
  std::vector<ModelInput> inputs;
  std::string srew;  // PRISM reward file chosen with -srew
  std::string outFile;
  bool haveOut = false;
  ResultFormat format;  // -precision, -csv
  bool echo = false;    // -v
  bool test = false;    // -t: load and stop
  bool normalized = false;
  double time = 1.0;         // -time t
  std::vector<double> grid;  // -time from= to= steps=
  bool haveGrid = false;
  int threads = 0;  // -threads N; 0: one per core
};

// What one program accepts among the shared arguments.
struct ModelArgRules {
  std::vector<std::string> vectors;  // the definitions after -formalizm besides Q
  bool raw = true;                   // -raw
  bool csv = true;                   // -csv
  bool normalized = true;            // -normalized
  bool timeGrid = true;              // -time t | -time from= to= steps=
  bool threads = true;               // -threads N
  // A vector may follow -prism without Q= (where PRISM's files are read in
  // command-line order, not after the other inputs).
  bool prismGivesMatrix = true;
  // The refusal of a vector definition that comes before the matrix.
  std::function<std::string(const std::string& name, const std::string& arg)> vectorBeforeMatrix;
  // The refusal when no input gives the matrix; empty: the program checks it.
  std::string missingMatrix;
  // The program's own options, tried first: true when argv[*a] is one (then
  // *a is past it and *status tells whether it was sound).
  std::function<bool(int argc, char** argv, int* a, int* status)> ownOption;
};

// Prints the usage lines of the shared options that `rules` lets a program
// take besides its inputs and its own options: -prism, -srew, -o, -csv,
// -precision, -threads, -v and -t.
void PrintSharedOptionsUsage(const ModelArgRules& rules);

// Reads argv[1..]; prints the refusal of a bad argument and returns its
// exit status, 0 when all is well.
int ParseModelArgs(int argc, char** argv, const ModelArgRules& rules, ModelArgs& args);

// True for an input that gives the generator.
bool GivesMatrix(const ModelInput& in, bool prismGivesMatrix = true);

// Every file the inputs read (PRISM's with their extensions): the result
// file must not replace any of them.
std::vector<std::string> ModelInputFiles(const ModelArgs& args);

// Where -time puts a single time point or an equidistant grid.
struct TimeOption {
  double* time;
  std::vector<double>* grid;
  bool* haveGrid;
};

// Reads "-time t" or "-time from=a to=b steps=s" at argv[*a] (the word
// "-time") and advances *a past it; returns the refusal, "" when sound.
// Prints nothing, so that programs printing from one process can use it.
std::string ReadTimeOption(int argc, char** argv, int* a, const TimeOption& t);

// The refusal of a -numofmoms argument that is no whole number.
std::string BadMomentCount(const char* given);

// Prints the text on standard output and gives the error status.
int ModelArgFail(const std::string& text);
