// Running the distributed programs under mpirun from the tests, and the
// models they share.
#pragma once

#include <string>
#include <vector>

#include "testsupport.h"

namespace mrs::test {

// build/bin/<program> under `mpirun -np <ranks>` (oversubscribed; allowed as
// root, as CI runs).
RunResult RunMpi(int ranks, const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd = "");

// RunMpi of each argument list, a few at a time: most of a launch is MPI
// starting up, so the runs overlap well even on two cores.
std::vector<RunResult> RunMpiEach(int ranks, const std::string& program,
                                  const std::vector<std::vector<std::string>>& argsEach);

// Numbers of a result file: every TAB- or blank-separated number of every line.
std::vector<std::vector<double>> ReadTable(const std::string& path);

// The tandem queue of examples/ with room for c jobs per queue, as a raw
// model file made by tovrat in dir; returns its path.
std::string TandemRaw(const ScratchDir& dir, int c);

}  // namespace mrs::test
