// The compiler of model descriptions: description file in, compiled
// description out, in memory or as a file. Not reentrant (the scanner and
// symbol table are process-wide).
#pragma once

#include <string>

// Compiles into memory. 0 success (compiled holds the compiled description);
// 2 the input cannot be opened; -1 the description is wrong (errorLine holds
// the compiler's line: the message, "  -> " and the offending source line).
int CompileText(const char* inputName, std::string& compiled, std::string& errorLine);

// 0 success; 2 input cannot be opened; 3 output cannot be created;
// -1 the description is wrong (the output holds one error line).
int Compile(const char* inputName, const char* outputName);

// Line of the description at which the last failed compilation stopped (1-based).
int CompileErrorLine();

// Writes the error line of a failed compilation as "<input>_compiled" beside
// the description (the name other tools look for). The file is made under a
// name of its own and moved into place, so a link planted at that name is
// replaced, never followed. False when it cannot be written.
bool WriteErrorFile(const char* inputName, const std::string& errorLine);
