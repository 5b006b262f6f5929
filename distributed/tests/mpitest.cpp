#include "mpitest.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace mrs::test {

namespace {

std::string Slurp(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  return text;
}

}  // namespace

RunResult RunMpi(int ranks, const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd) {
  std::vector<std::string> all = {MRS_MPIEXEC, "-np", std::to_string(ranks), "--oversubscribe"};
  if (getuid() == 0) all.push_back("--allow-run-as-root");
  all.push_back(std::string(MRS_BIN_DIR) + "/" + program);
  all.insert(all.end(), args.begin(), args.end());
  RunResult result;
  char outName[] = "/tmp/mrs_outXXXXXX";
  char errName[] = "/tmp/mrs_errXXXXXX";
  int outFd = mkstemp(outName), errFd = mkstemp(errName);
  unlink(outName);
  unlink(errName);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    int nullFd = open("/dev/null", O_RDONLY);
    dup2(nullFd, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    // Open MPI unloads its components before exit, and what they keep cannot
    // be told from ours: the leak checker is off for the ranks (the address
    // and undefined-behaviour checks stay on).
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan && *asan ? std::string(asan) + ":detect_leaks=0" : "detect_leaks=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    // Containers often forbid the cross-process memory copy of the shared-memory transport.
    setenv("OMPI_MCA_btl_vader_single_copy_mechanism", "none", 0);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = Slurp(outFd);
  result.err = Slurp(errFd);
  close(outFd);
  close(errFd);
  return result;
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
