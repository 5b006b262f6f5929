// The command-line drivers of mrmtransient and mrmabsorb: options, model,
// kernel, result files. Each returns the program's exit status.
#pragma once

int RunTransientTool(int argc, char** argv);
int RunAbsorbTool(int argc, char** argv);
