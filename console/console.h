// Console conventions shared by the whole suite: everything goes to stderr and
// is flushed at once.
#pragma once

#include <cstring>

void Message(const char* text);                      // text + newline
void Message(const char* format, int value);         // formatted, no newline
void Message(const char* format, double value);      // formatted, no newline
[[noreturn]] void Abort(const char* text);           // text + newline, exit(-1)

// "-h" or "--help": the option that asks a program for its usage text.
inline bool IsHelpOption(const char* arg) {
  return std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0;
}

// Ends the program with the status after a fatal error. In fuzzing builds
// (MRS_FUZZING) it throws ProgramEnd instead, so that the fuzzer can go on
// with the next input.
struct ProgramEnd {
  int status;
};
[[noreturn]] void EndProgram(int status);

// From now on EndProgram throws ProgramEnd in every build: for a host (such as
// an interpreter) that calls the library and must outlive a fatal error.
void ThrowProgramEnd(bool on);
