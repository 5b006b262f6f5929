// The stack-machine interpreter of code blocks and the symbol store it reads.
#pragma once

#include <string>
#include <unordered_map>

#include "opcodes.h"

constexpr int kMaxSymbols = 500;

// Values and names of the symbols of a loaded description (IDs 0..499).
struct SymbolStore {
  double value[kMaxSymbols] = {};
  std::string name[kMaxSymbols];
  bool named[kMaxSymbols] = {};
  int highest = 0;
  unsigned version = 1;  // raised whenever a name is set or cleared
  std::unordered_map<std::string, int> byName;
  unsigned byNameVersion = 0;

  void SetName(int id, const char* text);
  void ClearNames();
  int Find(const char* text);  // first ID with that exact name, or -1
};

// Decodes code text into a program (see Program::failure for the errors).
void DecodeCode(const char* text, Program& program);

// Runs a decoded program; internal errors end the process.
double Execute(Program& program, SymbolStore& symbols);
