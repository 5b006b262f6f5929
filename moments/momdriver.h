// The command-line driver shared by varlox, tarvik, quenta and brevan: reads
// the options, loads the model from descriptions or a raw model file, fills
// in default vectors, echoes, calls the kernel and writes the result file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "matrixloader.h"
#include "momcore.h"

// Runs the whole program of the given kind; returns the exit status.
int RunMomentTool(MomKind kind, int argc, char** argv);

// The tool's steps between loading and writing, for a host that holds the
// model itself: the generator of the transitions as they arrived, the
// vectors the tool takes (a missing or empty one gets its default), the
// kernel. res gets a row of nmoms+1 moments per time point; perState (quenta
// and brevan) the moments for a start in each state. Returns 0, or the
// tool's exit status after its message.
int MomentsOfModel(MomKind kind, const TripletMatrix& arrivals,
                   const std::map<std::string, std::vector<double>>& vectors,
                   const std::vector<double>& times, int nmoms, std::vector<double>& res,
                   std::vector<double>* perState = nullptr);
