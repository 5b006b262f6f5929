#include "mpitest.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <sstream>

namespace mrs::test {

RunResult RunMpi(int ranks, const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd) {
  std::vector<std::string> all = {"-np", std::to_string(ranks), "--oversubscribe"};
  if (getuid() == 0) all.push_back("--allow-run-as-root");
  all.push_back(std::string(MRS_BIN_DIR) + "/" + program);
  all.insert(all.end(), args.begin(), args.end());
  // Open MPI unloads its components before exit, and what they keep cannot
  // be told from ours: the leak checker is off for the ranks (the address
  // and undefined-behaviour checks stay on).
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::pair<std::string, std::string>> env = {
      {"ASAN_OPTIONS", asan && *asan ? std::string(asan) + ":detect_leaks=0" : "detect_leaks=0"}};
  // Containers often forbid the cross-process memory copy of the shared-memory transport.
  if (!std::getenv("OMPI_MCA_btl_vader_single_copy_mechanism"))
    env.emplace_back("OMPI_MCA_btl_vader_single_copy_mechanism", "none");
  return RunProgram(MRS_MPIEXEC, all, cwd, env);
}

std::vector<RunResult> RunMpiEach(int ranks, const std::string& program,
                                  const std::vector<std::vector<std::string>>& argsEach) {
  const size_t kAtOnce = 4;
  std::vector<RunResult> results;
  for (size_t from = 0; from < argsEach.size(); from += kAtOnce) {
    std::vector<std::future<RunResult>> running;
    for (size_t k = from; k < std::min(argsEach.size(), from + kAtOnce); ++k)
      running.push_back(std::async(std::launch::async, [&, k] { return RunMpi(ranks, program, argsEach[k]); }));
    for (auto& r : running) results.push_back(r.get());
  }
  return results;
}

std::vector<std::vector<double>> ReadTable(const std::string& path) {
  std::vector<std::vector<double>> rows;
  for (const std::string& line : SplitLines(ReadFile(path))) {
    // "[name] = value" lines: only the value counts.
    size_t at = line.find("] = ");
    std::istringstream in(at != std::string::npos ? line.substr(at + 4) : line);
    std::vector<double> row;
    double v;
    while (in >> v) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

std::string TandemRaw(const ScratchDir& dir, int c) {
  auto copy = [&](const std::string& name) {
    std::string text = ReadFile(ExamplePath(name));
    const std::string from = "c = 99;";
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), "c = " + std::to_string(c) + ";");
    return dir.write(name, text);
  };
  std::string q = copy("tandem_Q.mdl"), r = copy("tandem_R.mdl"), raw = dir.file("tandem.rrm");
  RunProgram("tovrat", {"-formalizm", "Q=" + q, "R=" + r, "-o", raw});
  return raw;
}

}  // namespace mrs::test
