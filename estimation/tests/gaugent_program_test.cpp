// The Gaugent program: command line, messages and exit statuses, the input
// line format and the output format, and the shipped example.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"

namespace {

using namespace mrs::test;

const char* kUsage = "Gaugent  <InFileName> <OutputFileName> [-csv] [-precision <digits>]\n";
const char* kUniform5 = "1 0.5 0.33333333333333331 0.25 0.20000000000000001";

// Runs Gaugent on the given input text; returns the run and the output file.
struct GaugentRun {
  mrs::test::RunResult run;
  std::string output;
};

GaugentRun RunOn(const std::string& input) {
  ScratchDir dir;
  std::string in = dir.write("in.txt", input);
  GaugentRun r;
  r.run = RunProgram("Gaugent", {in, dir.file("out.txt")});
  r.output = ReadFile(dir.file("out.txt"));
  return r;
}

std::vector<double> Numbers(const std::string& line) {
  std::vector<double> v;
  double x;
  int used;
  const char* p = line.c_str();
  while (std::sscanf(p, "%lg%n", &x, &used) == 1) {
    v.push_back(x);
    p += used;
  }
  return v;
}

TEST(GaugentProgram, WrongArgumentCountPrintsTheUsageLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"in.txt"}, {"in.txt", "out.txt", "more"}}) {
    mrs::test::RunResult r = RunProgram("Gaugent", args);
    EXPECT_EQ(r.status, 1) << args.size();
    EXPECT_EQ(r.err, kUsage) << args.size();
    EXPECT_EQ(r.out, "") << args.size();
  }
}

TEST(GaugentProgram, FailureTable) {
  const std::string good = std::string("0.5 0 1 ") + kUniform5 + "\n";
  const std::string good_out = "0.5 \t 0.722222 \t 0.277778 \t 0.722222 \t 0.277778\n";
  struct Case {
    const char* label;
    std::string input;       // empty: no input file at all
    bool bad_output;         // the output file lies in a missing directory
    std::string message;     // the start of the message
    std::string kept_output; // what the output file holds afterwards
  };
  const std::vector<Case> cases = {
      {"missing input file", "", false, "Cannot open input file", ""},
      {"output cannot be created", good, true, "Cannot create output file", ""},
      {"x not a number", good + "abc 0 1 1 0.5\n", false, "Invalid input (line 2: x, a or b is not a number)\n", good_out},
      {"a not a number", good + "0.5 zero 1 1 0.5\n", false, "Invalid input (line 2: x, a or b is not a number)\n", good_out},
      {"b not a number", good + "0.5 0 one 1 0.5\n", false, "Invalid input (line 2: x, a or b is not a number)\n", good_out},
      {"b missing", good + "0.5 0\n", false, "Invalid input (line 2: x, a or b is missing)\n", good_out},
      {"m0 missing", good + "0.5 0 1\n", false, "Invalid input (line 2: m0 is missing or not exactly 1)\n", good_out},
      {"m0 not a number", good + "0.5 0 1 one 0.5\n", false, "Invalid input (line 2: m0", good_out},
      {"m0 not exactly 1", good + "0.5 0 1 0.999999 0.5 0.3\n", false, "Invalid input (line 2: m0", good_out},
      {"a greater than b", good + "0.5 1 0 1 0.5 0.3\n", false, "Invalid input (line 2: a is greater than b)\n", good_out},
      {"infinite b", good + "0.5 0 inf 1 0.5 0.3\n", false, "Invalid input (line 2: x, a or b is not finite)\n", good_out},
      {"overflowing moment", good + "0.5 0 1 1 1e999 0.3\n", false, "Invalid input (line 2: a moment is not finite)\n", good_out},
      {"blank lines are counted", good + "\n \t\n0.5 0 1 2\n", false, "Invalid input (line 4: m0", good_out},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string in = c.input.empty() ? dir.file("missing.txt") : dir.write("in.txt", c.input);
    std::string out = c.bad_output ? dir.file("no/such/dir/out.txt") : dir.file("out.txt");
    mrs::test::RunResult r = RunProgram("Gaugent", {in, out});
    EXPECT_EQ(r.status, 255) << c.label;  // exit status -1
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.label << ": " << r.err;
    if (!c.bad_output && !c.input.empty()) {
      EXPECT_EQ(ReadFile(out), c.kept_output) << c.label;
    }
  }
}

// Blanks of any kind separate the numbers and blank lines carry no case.
TEST(GaugentProgram, TabsAndBlankLinesAreAccepted) {
  ScratchDir dir;
  std::string in = dir.write("in.txt", std::string("\n0.5\t0  1\t ") + kUniform5 + "\n\n   \n");
  std::string out = dir.file("out.txt");
  mrs::test::RunResult r = RunProgram("Gaugent", {in, out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(out), "0.5 \t 0.722222 \t 0.277778 \t 0.722222 \t 0.277778\n");
}

// A failure before any result leaves an existing output file as it was, and
// the input is never the output.
TEST(GaugentProgram, KeepsFilesOnEarlyFailure) {
  ScratchDir dir;
  std::string old = dir.write("old.txt", "precious\n");
  EXPECT_EQ(RunProgram("Gaugent", {dir.file("missing.txt"), old}).status, 255);
  EXPECT_EQ(ReadFile(old), "precious\n");
  std::string in = dir.write("in.txt", std::string("0.5 0 1 ") + kUniform5 + "\n");
  mrs::test::RunResult same = RunProgram("Gaugent", {in, in});
  EXPECT_EQ(same.status, 255);
  EXPECT_NE(same.err.find("is also an input"), std::string::npos) << same.err;
  EXPECT_EQ(ReadFile(in), std::string("0.5 0 1 ") + kUniform5 + "\n");
  mrs::test::RunResult help = RunProgram("Gaugent", {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, kUsage);
}

TEST(GaugentProgram, OutputLinesForTheSpecialCases) {
  GaugentRun r = RunOn(std::string("0.5 0 1 ") + kUniform5 + "\n" +  // 13/18, 5/18 by hand
                       "0.5 0 1 1\n" +                              // only m0
                       "-1 0 1 1 0.5 0.3\n" +                       // x below a
                       "2 0 1 1 0.5 0.3\n" +                        // x above b
                       "0.3 0 1 1 0.5\n" +                          // two moments
                       "0.5 0 1 1 0.5 0.5\n");                      // all mass may sit at x
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.run.err, "");
  EXPECT_EQ(r.output,
            "0.5 \t 0.722222 \t 0.277778 \t 0.722222 \t 0.277778\n"
            "0.5 \t 1 \t 0 \t 1 \t 0\n"
            "-1 \t 0 \t 0 \t 1 \t 1\n"
            "2 \t 1 \t 1 \t 0 \t 0\n"
            "0.3 \t 1 \t 0 \t 1 \t 0\n"
            "0.5 \t 1 \t 0 \t 1 \t 0\n");
}

TEST(GaugentProgram, FieldsAfterTheMomentsAndSpacingDoNotMatter) {
  std::string seventeen = "1";
  for (int i = 1; i < 17; i++) {
    char field[40];
    std::snprintf(field, sizeof field, " %.17g", 1.0 / (i + 1));
    seventeen += field;
  }
  GaugentRun r = RunOn("0.3 0 1 " + seventeen + "\n" +
                       "0.3 0 1 " + seventeen + " 1e9 -7 55\n" +  // beyond 17 moments
                       "0.3 0 1 1 0.5 0.3333333333333333\n" +
                       "0.3 0 1 1 0.5 0.3333333333333333 abc 0.2\n" +  // list ends at abc
                       "  0.3   0  1   1 0.5  0.3333333333333333   \n");
  ASSERT_EQ(r.run.status, 0) << r.run.err;
  std::vector<std::string> lines = SplitLines(r.output);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(lines[2], lines[3]);
  EXPECT_EQ(lines[2], lines[4]);
  EXPECT_NE(lines[0], lines[2]);  // the 17 moments do tighten the bounds
}

TEST(GaugentProgram, LongLinesAreReadInPiecesOf998Characters) {
  std::string first = std::string("0.5 0 1 ") + kUniform5;
  first.resize(998, ' ');
  GaugentRun r = RunOn(first + "0.3 0 1 1\n");
  ASSERT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_EQ(r.output,
            "0.5 \t 0.722222 \t 0.277778 \t 0.722222 \t 0.277778\n"
            "0.3 \t 1 \t 0 \t 1 \t 0\n");
}

// The shipped example: moments of the reward min(T, t) accumulated until an
// exponential failure time T (rate 1/2) within [0, t]; for x < t its
// distribution function is 1 - exp(-x/2).
TEST(GaugentProgram, ShippedUptimeExampleBoundsTheTrueDistribution) {
  ScratchDir dir;
  mrs::test::RunResult r =
      RunProgram("Gaugent", {ExamplePath("gaugent_uptime_input.txt"), dir.file("out.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = SplitLines(ReadFile(dir.file("out.txt")));
  ASSERT_EQ(lines.size(), 12u);
  for (const std::string& line : lines) {
    std::vector<double> v = Numbers(line);
    ASSERT_EQ(v.size(), 5u) << line;
    double F = 1.0 - std::exp(-0.5 * v[0]);
    EXPECT_GE(v[1], F) << line;
    EXPECT_LE(v[2], F) << line;
    EXPECT_GE(v[3], 1.0 - F) << line;
    EXPECT_LE(v[4], 1.0 - F) << line;
    EXPECT_LT(v[1] - v[2], 0.35) << line;  // eight moments pin it down fairly well
  }
}

TEST(GaugentProgram, ShippedDistributionExampleRuns) {
  ScratchDir dir;
  mrs::test::RunResult r =
      RunProgram("Gaugent", {ExamplePath("gaugent_known_distributions.txt"), dir.file("out.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = SplitLines(ReadFile(dir.file("out.txt")));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "0.5 \t 0.722222 \t 0.277778 \t 0.722222 \t 0.277778");
}

}  // namespace

namespace {


// Swapped file names: the input named as the output is kept byte for byte,
// whether the old result file read as the input is valid or not; an old
// result file of Gaugent is replaced.
TEST(GaugentProgram, SwappedFileNamesKeepTheInput) {
  ScratchDir dir;
  const std::string input = "0.5 0 1 1 0.5 0.33333333333333331 0.25 0.20000000000000001\n";
  std::string in = dir.write("in.txt", input);
  std::string out = dir.file("out.txt");
  ASSERT_EQ(RunProgram("Gaugent", {in, out}).status, 0);
  const std::string result = ReadFile(out);
  // A result line "x le lt ge gt" with le = lt and ge = 1 reads as valid input.
  std::string readable = dir.write("readable.txt", "0.5 \t 0 \t 0 \t 1 \t 1\n");
  for (const std::string& old : {out, readable}) {
    auto swapped = RunProgram("Gaugent", {old, in});
    EXPECT_NE(swapped.status, 0) << old;
    EXPECT_EQ(ReadFile(in), input) << old;
  }
  auto swapped = RunProgram("Gaugent", {out, in});
  EXPECT_EQ(swapped.err, "Cannot create output file (the file '" + in +
                             "' exists and is not a result file of Gaugent; remove it or choose another name)\n");
  // Old results, also in CSV, are replaced.
  ASSERT_EQ(RunProgram("Gaugent", {in, out, "-csv"}).status, 0);
  ASSERT_EQ(RunProgram("Gaugent", {in, out}).status, 0);
  EXPECT_EQ(ReadFile(out), result);
}

// Gaugent ended by SIGTERM from outside while it waits for the rest of its
// input (a pipe that stays open) leaves neither a part file nor a changed result.
TEST(GaugentProgram, EndedBySigtermLeavesNoPartFile) {
  ScratchDir dir;
  std::string fifo = dir.file("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string old = dir.write("out.txt", "0.5 \t 1 \t 0 \t 1 \t 0\n");
  pid_t pid = fork();
  if (pid == 0) {
    execl((std::string(MRS_BIN_DIR) + "/Gaugent").c_str(), "Gaugent", fifo.c_str(), old.c_str(), nullptr);
    _exit(127);
  }
  int writer = open(fifo.c_str(), O_WRONLY);  // waits until Gaugent opens it
  ASSERT_GE(writer, 0);
  const char line[] = "0.5 0 1 1 0.5 0.33333333333333331 0.25 0.20000000000000001\n";
  ASSERT_EQ(write(writer, line, sizeof line - 1), static_cast<ssize_t>(sizeof line - 1));
  bool partSeen = false;
  for (int i = 0; i < 500 && !partSeen; ++i) {
    for (const std::string& name : mrs::test::FilesIn(dir.path())) partSeen = partSeen || name.find(".part") != std::string::npos;
    if (!partSeen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(partSeen);
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(writer);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(mrs::test::FilesIn(dir.path()), (std::vector<std::string>{"in.fifo", "out.txt"}));
  EXPECT_EQ(ReadFile(old), "0.5 \t 1 \t 0 \t 1 \t 0\n");
}

}  // namespace
