/*
 * Starts an outside program with posix_spawnp, passing argv as separate strings with no shell,
 * after pointing its standard input and output at given descriptors. It then waits for it, either
 * blocking in waitpid or polling every 50 ms so a caller's tick can report elapsed seconds. The
 * wait status becomes 0 for a clean zero exit, or 1 with a readable reason. ProgramBeside picks
 * the executable next to the running program when one is there.
 */
#include "childprocess.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>

// Passed to posix_spawnp so the child inherits this process's environment, including the PATH used
// for the lookup.
extern char** environ;

static bool IsProgramFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string ProgramBeside(const char* programPath, const char* name) {
  std::string path = programPath ? programPath : "";
  // Both separators count, so "/opt/bin/calmora" with "dot" tries "/opt/bin/dot", while a bare
  // "calmora" has no cut and yields "dot" for the PATH lookup.
  std::string::size_type cut = path.find_last_of("/\\");
  if (cut != std::string::npos) {
    std::string beside = path.substr(0, cut + 1) + name;
    if (IsProgramFile(beside)) return beside;
  }
  return name;
}

// Waits for the child; its wait status, or -1 when waiting failed.
static int WaitFor(pid_t pid) {
  int status = 0;
  // A signal interrupting the wait is retried; any other error is reported as -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Waits for the child, calling tick every `every` seconds meanwhile.
static int WaitWithTicks(pid_t pid, int every, const std::function<void(int)>& tick) {
  const auto start = std::chrono::steady_clock::now();
  int next = every;
  for (;;) {
    int status = 0;
    // WNOHANG keeps this loop polling, so ticks can run while the child is alive.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    timespec pause{0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (elapsed.count() >= next) {
      tick(static_cast<int>(elapsed.count()));
      // The next tick is measured from the one just made, so a late tick brings no burst: with
      // every = 5, a tick at 6 s sets the next to 11 s.
      next = static_cast<int>(elapsed.count()) + every;
    }
  }
}

// Points the child's descriptor `target` at `fd`; 0, or an errno value.
static int Redirect(posix_spawn_file_actions_t* actions, int fd, int target) {
  // A negative descriptor adds no action, leaving the child this process's own stream.
  if (fd < 0) return 0;
  return posix_spawn_file_actions_adddup2(actions, fd, target);
}

int RunProgramAndWait(const std::vector<std::string>& argv, int inFd, int outFd,
                      std::string* failure) {
  return RunProgramAndWait(argv, inFd, outFd, failure, 0, {});
}

int RunProgramAndWait(const std::vector<std::string>& argv, int inFd, int outFd,
                      std::string* failure, int every, const std::function<void(int)>& tick) {
  if (argv.empty()) {
    *failure = "no program named";
    return 1;
  }
  std::vector<char*> args;
  // posix_spawnp takes non-const pointers but does not change the strings; they live as long as
  // argv.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Output buffered in this process must come before the child's.
  std::fflush(stdout);
  std::fflush(stderr);
  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error == 0) error = Redirect(&actions, inFd, STDIN_FILENO);
  if (error == 0) error = Redirect(&actions, outFd, STDOUT_FILENO);
  pid_t pid = 0;
  if (error == 0) error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    *failure = std::strerror(error);
    return 1;
  }
  // Polling is used only when both a period and a callable tick are given.
  int status = every > 0 && tick ? WaitWithTicks(pid, every, tick) : WaitFor(pid);
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  if (status == -1)
    *failure = "no exit status";
  else if (WIFEXITED(status))
    *failure = "exit status " + std::to_string(WEXITSTATUS(status));
  else
    *failure = "ended by signal " + std::to_string(WTERMSIG(status));
  return 1;
}
