// The result-file writer: temporary names nobody can plant a link at, the
// check of existing files, and removal of unfinished results when the
// program is ended by a signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "outputfile.h"
#include "testsupport.h"

namespace {

using namespace mrs::test;

// Links planted at the names a result used to be written under
// (<out>.part<pid>_<n>) keep their target; the result is written under a
// name made exclusively, a plain file, and then moved into place.
TEST(OutputFile, PlantedLinksKeepTheirTargets) {
  ScratchDir dir;
  std::string victim = dir.write("victim.txt", "keep me\n");
  std::string out = dir.file("out.txt");
  for (int n = 0; n < 10; ++n) {
    std::string planted = out + ".part" + std::to_string(getpid()) + "_" + std::to_string(n);
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
  }
  for (int run = 0; run < 3; ++run) {
    OutputFile f;
    std::string why;
    ASSERT_NE(f.Open(out, {}, &why), nullptr) << why;
    struct stat st;
    ASSERT_EQ(lstat(f.writingPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(f.writingPath().rfind(out + ".part", 0), 0u);
    std::fputs("result\n", f.file());
    ASSERT_TRUE(f.Commit());
  }
  EXPECT_EQ(ReadFile(victim), "keep me\n");
  EXPECT_EQ(ReadFile(out), "result\n");
  EXPECT_EQ(FilesIn(dir.path()).size(), 12u);  // victim, out and the ten links
}

// A new result gets the usual mode of a new file, a replaced one keeps the
// old file's mode; a dropped result leaves the old file as it was.
TEST(OutputFile, ModesAndDiscard) {
  ScratchDir dir;
  mode_t mask = umask(022);
  std::string fresh = dir.file("fresh.txt");
  {
    OutputFile f;
    std::string why;
    ASSERT_NE(f.Open(fresh, {}, &why), nullptr);
    ASSERT_TRUE(f.Commit());
  }
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  std::string old = dir.write("old.txt", "old\n");
  chmod(old.c_str(), 0640);
  {
    OutputFile f;
    std::string why;
    ASSERT_NE(f.Open(old, {}, &why), nullptr);
    std::fputs("new\n", f.file());
    f.Discard();
  }
  EXPECT_EQ(ReadFile(old), "old\n");
  {
    OutputFile f;
    std::string why;
    ASSERT_NE(f.Open(old, {}, &why), nullptr);
    std::fputs("new\n", f.file());
    ASSERT_TRUE(f.Commit());
  }
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(old), "new\n");
  umask(mask);
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"fresh.txt", "old.txt"}));
}

bool StartsWithHash(const std::string& path) { return ReadFile(path).rfind("#", 0) == 0; }

TEST(OutputFile, ExistingFilesOfAnotherKindAreKept) {
  ScratchDir dir;
  const ReplaceableFile kind = {"a hash file", StartsWithHash};
  std::string other = dir.write("other.txt", "precious\n");
  std::string mine = dir.write("mine.txt", "# old\n");
  std::string empty = dir.write("empty.txt", "");
  OutputFile f;
  std::string why;
  EXPECT_EQ(f.Open(other, {}, &why, &kind), nullptr);
  EXPECT_EQ(why, "the file '" + other + "' exists and is not a hash file; remove it or choose another name");
  EXPECT_EQ(ReadFile(other), "precious\n");
  for (const std::string& path : {mine, empty, dir.file("new.txt")}) {
    ASSERT_NE(f.Open(path, {}, &why, &kind), nullptr) << path;
    std::fputs("# new\n", f.file());
    ASSERT_TRUE(f.Commit());
    EXPECT_EQ(ReadFile(path), "# new\n");
  }
  EXPECT_EQ(f.Open(mine, {mine}, &why, &kind), nullptr);
  EXPECT_NE(why.find("is also an input"), std::string::npos);
}

// A result being written when a signal ends the program is removed, and the
// signal still ends the program.
TEST(OutputFile, FatalSignalsRemoveUnfinishedResults) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT}) {
    ScratchDir dir;
    pid_t pid = fork();
    if (pid == 0) {
      OutputFile f;
      std::string why;
      if (!f.Open(dir.file("out.txt"), {}, &why)) _exit(3);
      std::fputs("half", f.file());
      std::fflush(f.file());
      if (signal == SIGABRT) std::abort();
      raise(signal);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << signal;
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), signal);
    }
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{}) << signal;
  }
}

}  // namespace
