// The compiler of model descriptions: description file in, compiled
// description file out. Not reentrant (the scanner and symbol table are
// process-wide).
#pragma once

// 0 success; 2 input cannot be opened; 3 output cannot be created;
// -1 the description is wrong (the output holds one error line).
int Compile(const char* inputName, const char* outputName);

// Line of the description at which the last failed Compile stopped (1-based).
int CompileErrorLine();
