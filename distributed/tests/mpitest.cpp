#include "mpitest.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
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
    // Under the leak checker, what Open MPI keeps until exit is not ours.
    setenv("LSAN_OPTIONS", "suppressions=" MRS_LSAN_SUPPRESSIONS, 1);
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
  static const std::regex number(R"([-+]?[0-9.]+(e[-+]?[0-9]+)?)");
  for (const std::string& line : SplitLines(ReadFile(path))) {
    std::vector<double> row;
    // "[name] = value" lines: only the value counts.
    std::string tail = line.find("] = ") != std::string::npos ? line.substr(line.find("] = ") + 4) : line;
    for (auto it = std::sregex_iterator(tail.begin(), tail.end(), number); it != std::sregex_iterator(); ++it)
      row.push_back(std::stod(it->str()));
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

std::string TandemRaw(const ScratchDir& dir, int c) {
  auto copy = [&](const std::string& name) {
    std::string text = ReadFile(ExamplePath(name));
    text = std::regex_replace(text, std::regex("c = 99;"), "c = " + std::to_string(c) + ";");
    return dir.write(name, text);
  };
  std::string q = copy("tandem_Q.mdl"), r = copy("tandem_R.mdl"), raw = dir.file("tandem.rrm");
  RunProgram("tovrat", {"-formalizm", "Q=" + q, "R=" + r, "-o", raw});
  return raw;
}

}  // namespace mrs::test
