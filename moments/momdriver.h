// The command-line driver shared by varlox, tarvik, quenta and brevan: reads
// the options, loads the model from descriptions or a raw model file, fills
// in default vectors, echoes, calls the kernel and writes the result file.
#pragma once

#include "momcore.h"

// Runs the whole program of the given kind; returns the exit status.
int RunMomentTool(MomKind kind, int argc, char** argv);
