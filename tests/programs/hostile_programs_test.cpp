// Inputs that claim a huge model in a few bytes, or that are no files at all:
// every program refuses them at once with a message and status 1, and leaves
// no unfinished result file behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using namespace mrs::test;

// The program under an address-space limit of about 1.5 GB, as on a small machine.
RunResult RunSmall(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  // Under AddressSanitizer the limit would leave no room for its shadow memory.
  const char* limit = mrs::test::kAddressSanitizer ? "exec \"$0\" \"$@\"" : "ulimit -v 1500000 && exec \"$0\" \"$@\"";
  std::vector<std::string> shell = {"-c", limit, std::string(MRS_BIN_DIR) + "/" + program};
  shell.insert(shell.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", shell, cwd);
}

TEST(HostilePrograms, HugeModelsAreRefusedBeforeTheyAreSized) {
  if (mrs::test::kAddressSanitizer) GTEST_SKIP() << "an address-space limit leaves AddressSanitizer no room";
  ScratchDir dir;
  dir.write("huge.rrm", "matrix Q\n\t0 -> 99999999 : 1\nend\n");
  dir.write("huge.tra", "100000000 1\n0 1 1\n");
  struct Case {
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {"brevan", {"-raw", "huge.rrm", "-o", "out.txt"}},   {"quenta", {"-raw", "huge.rrm", "-o", "out.txt"}},
      {"varlox", {"-raw", "huge.rrm", "-o", "out.txt"}},   {"tarvik", {"-raw", "huge.rrm", "-o", "out.txt"}},
      {"kestrum", {"-raw", "huge.rrm", "-o", "out.txt"}},  {"mirelt", {"-raw", "huge.rrm", "-o", "out.txt"}},
      {"brevan", {"-prism", "huge", "-o", "out.txt"}},     {"tovrat", {"-prism", "huge", "-o", "out.rrm"}},
  };
  for (const Case& c : cases) {
    auto run = RunSmall(c.program, c.args, dir.path());
    EXPECT_EQ(run.status, 1) << c.program << " " << c.args[1] << "\n" << run.out << run.err;
    EXPECT_NE(run.err.find("The model needs about"), std::string::npos) << c.program << "\n" << run.err;
    EXPECT_NE(run.err.find("100000000 states"), std::string::npos) << run.err;
    EXPECT_EQ(FilesIn(dir.path()).size(), 2u) << c.program << ": a result file was left";
  }
}

// A device is never read: /dev/zero would not end, or would fill the memory.
TEST(HostilePrograms, DevicesAreRefused) {
  ScratchDir dir;
  ASSERT_EQ(symlink("/dev/zero", dir.file("zero.tra").c_str()), 0);
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"brevan", {"-raw", "/dev/zero", "-o", "out.txt"}, 1},
      {"brevan", {"-formalizm", "Q=/dev/zero", "-o", "out.txt"}, 1},
      {"mirelt", {"-formalizm", "Q=/dev/zero", "-o", "out.txt"}, 1},
      {"tovrat", {"-formalizm", "Q=/dev/zero", "-o", "out.rrm"}, 1},
      {"tovrat", {"-prism", "zero", "-o", "out.rrm"}, 1},
      {"Spawnix", {"/dev/zero", "out.txt"}, 1},
      {"Gaugent", {"/dev/zero", "out.txt"}, 255},
  };
  for (const Case& c : cases) {
    auto run = RunSmall(c.program, c.args, dir.path());
    EXPECT_EQ(run.status, c.status) << c.program << " " << c.args[1] << "\n" << run.out << run.err;
    EXPECT_NE((run.out + run.err).find("is not a regular file!"), std::string::npos)
        << c.program << " " << c.args[1] << "\n" << run.out << run.err;
    EXPECT_EQ(FilesIn(dir.path()).size(), 1u) << c.program << ": a result file was left";
  }
}

// A transition PRISM's file lists twice is said as the raw reader says it.
TEST(HostilePrograms, RepeatedPrismTransitionIsReported) {
  ScratchDir dir;
  dir.write("m.tra", "3 4\n0 1 2\n1 2 1\n0 1 5\n2 0 1\n");
  auto run = RunProgram("brevan", {"-prism", "m", "-t"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("Warning: 1 transition(s) given more than once; the last rate replaces the earlier ones "
                         "(first: state '0' to state '1')"),
            std::string::npos)
      << run.err;
}

// Results that cannot reach standard output (a full disk, here /dev/full)
// fail the run: status 1 and the reason on the error stream, not a silent 0.
TEST(HostilePrograms, ResultsLostOnStandardOutputFailTheRun) {
  const std::string model = ExamplePath("moments_repair.rrm");
  const std::vector<std::string> programs = {"brevan", "quenta", "varlox", "tarvik", "kestrum", "mirelt",
                                             "mrmtransient", "mrmabsorb"};
  for (const std::string& program : programs) {
    const std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" > /dev/full", std::string(MRS_BIN_DIR) + "/" + program,
                                            "-raw", model};
    auto run = RunProgram("/bin/sh", shell);
    EXPECT_EQ(run.status, 1) << program << "\n" << run.err;
    EXPECT_NE(run.err.find("Cannot write the results to standard output!"), std::string::npos) << program << "\n"
                                                                                              << run.err;
    auto fine = RunProgram(program, {"-raw", model});
    EXPECT_EQ(fine.status, 0) << program << "\n" << fine.out << fine.err;
  }
}

}  // namespace
