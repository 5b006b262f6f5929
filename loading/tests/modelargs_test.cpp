// The shared model arguments: order of inputs, the time grid, the rules a
// program sets and the refusals it words.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modelargs.h"

namespace {

// One parse result: the status, everything printed on stdout and the arguments filled in.
struct Parsed {
  int status;
  std::string out;
  ModelArgs args;
};

// The words are taken by value so the pointers from data() stay valid during the call; "prog"
// takes argv[0], and stdout is captured because refusals are printed there.
Parsed Parse(std::vector<std::string> words, const ModelArgRules& rules) {
  words.insert(words.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  Parsed p;
  testing::internal::CaptureStdout();
  p.status = ParseModelArgs(static_cast<int>(argv.size()), argv.data(), rules, p.args);
  p.out = testing::internal::GetCapturedStdout();
  return p;
}

ModelArgRules MomentRules() {
  ModelArgRules r;
  r.vectors = {"R", "P0"};
  // The vector-before-matrix message is built from the name and the argument, so a test can see
  // which input triggered it.
  r.vectorBeforeMatrix = [](const std::string& name, const std::string& arg) {
    return "before:" + name + ":" + arg;
  };
  r.missingMatrix = "no matrix";
  return r;
}

TEST(ModelArgs, InputsKeepCommandLineOrderAndOptionsAreRead) {
  Parsed p = Parse({"-raw", "m.rrm", "-formalizm", "R=r.txt", "P0=p.txt", "-o", "out", "-csv",
                    "-precision", "9", "-v", "-t", "-normalized", "-threads", "3"},
                   MomentRules());
  ASSERT_EQ(p.status, 0) << p.out;
  // The three inputs keep their command-line order: the raw file, then R, then P0.
  ASSERT_EQ(p.args.inputs.size(), 3u);
  EXPECT_EQ(p.args.inputs[0].kind, ModelInput::kRaw);
  EXPECT_EQ(p.args.inputs[1].name, "R");
  EXPECT_EQ(p.args.inputs[2].file, "p.txt");
  EXPECT_EQ(p.args.outFile, "out");
  EXPECT_TRUE(p.args.format.csv && p.args.echo && p.args.test && p.args.normalized);
  EXPECT_EQ(p.args.format.precision, 9);
  EXPECT_EQ(p.args.threads, 3);
  // Without -threads, threads stays 0.
  EXPECT_EQ(Parse({"-raw", "m"}, MomentRules()).args.threads, 0);  // one per core
}

TEST(ModelArgs, TimeGridIsEquidistantAndEndsAtTo) {
  Parsed p = Parse({"-formalizm", "Q=q", "-time", "from=1", "to=3", "steps=5"}, MomentRules());
  ASSERT_EQ(p.status, 0) << p.out;
  ASSERT_EQ(p.args.grid.size(), 5u);
  // Five points from 1 to 3 lie (3 - 1) / (5 - 1) = 0.5 apart: 1, 1.5, 2, 2.5, 3.
  for (int j = 0; j < 5; ++j) EXPECT_DOUBLE_EQ(p.args.grid[j], 1.0 + 0.5 * j);
  Parsed single = Parse({"-formalizm", "Q=q", "-time", "2.5"}, MomentRules());
  // A bare number sets a single time, and no grid is made.
  EXPECT_FALSE(single.args.haveGrid);
  EXPECT_DOUBLE_EQ(single.args.time, 2.5);
}

TEST(ModelArgs, RefusalsGiveStatusAndMessage) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // Each refusal gives status 1 and exactly this text; R=r before Q=q gets the vectorBeforeMatrix
  // message, and "-o x" alone gets missingMatrix.
  const std::vector<Case> cases = {
      {{"-formalizm", "R=r", "Q=q"}, "before:R:R=r\n"},
      {{"-o", "x"}, "no matrix\n"},
      {{"-raw", "m", "-srew", "s"}, "Option '-srew' needs '-prism <base>'!\n"},
      {{"-raw", "m", "-time", "from=0", "to=1", "steps=0"},
       "Bad number of steps in option '-time': 'steps=0' (a whole number from 1 to 1000000 is "
       "expected)!\n"},
      {{"-raw", "m", "-time", "-1"},
       "Bad time in option '-time': '-1' (a number not below 0 is expected)!\n"},
      {{"-raw", "m", "-bogus"}, "Unknown option: '-bogus'!\n"},
      {{"-raw", "m", "-time", "from=0", "to=1", "steps=1e400"},
       "Bad number of steps in option '-time': 'steps=1e400' (a whole number from 1 to 1000000 is expected)!\n"},
      {{"-raw", "m", "-time", "nan"}, "Bad time in option '-time': 'nan' (a number not below 0 is expected)!\n"},
      {{"-raw", "m", "-time", "1e400"}, "Bad time in option '-time': '1e400' (a number not below 0 is expected)!\n"},
      {{"-raw"}, "Missing the name of the raw file!\n"},
      {{"-raw", "m", "-threads"}, "Missing the argument of option '-threads'!\n"},
      {{"-raw", "m", "-threads", "0"},
       "Bad number of threads in option '-threads': '0' (a whole number from 1 to 1024 is "
       "expected)!\n"},
      {{"-raw", "m", "-threads", "2x"},
       "Bad number of threads in option '-threads': '2x' (a whole number from 1 to 1024 is "
       "expected)!\n"},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.words, MomentRules());
    EXPECT_EQ(p.status, 1) << c.message;
    EXPECT_EQ(p.out, c.message);
  }
}

TEST(ModelArgs, ProgramRulesNarrowTheOptions) {
  ModelArgRules rules = MomentRules();
  rules.raw = false;
  rules.csv = false;
  // With rules.raw off, -raw is not recognized as an option at all.
  EXPECT_EQ(Parse({"-raw", "m"}, rules).out, "Unknown option: '-raw'!\n");
  EXPECT_EQ(Parse({"-formalizm", "Q=q", "-csv"}, rules).out, "Unknown option: '-csv'!\n");
  // A vector after -prism: allowed unless PRISM's files are read last.
  EXPECT_EQ(Parse({"-prism", "b", "-formalizm", "R=r"}, rules).status, 0);
  rules.prismGivesMatrix = false;
  // When prismGivesMatrix is off, a vector after -prism is refused as a vector before any matrix,
  // while -prism alone is still accepted.
  EXPECT_EQ(Parse({"-prism", "b", "-formalizm", "R=r"}, rules).out, "before:R:R=r\n");
  EXPECT_EQ(Parse({"-prism", "b"}, rules).status, 0);
}

TEST(ModelArgs, OwnOptionsComeFirst) {
  ModelArgRules rules = MomentRules();
  int seen = 0;
  // The program's own hook takes "-time" and one argument by moving *a past both.
  rules.ownOption = [&seen](int, char** argv, int* a, int*) {
    if (std::string(argv[*a]) != "-time") return false;
    seen += 1;
    *a += 2;
    return true;
  };
  // "from=oops" is never seen by the built-in -time parser, so the parse succeeds.
  Parsed p = Parse({"-formalizm", "Q=q", "-time", "from=oops"}, rules);
  EXPECT_EQ(p.status, 0) << p.out;
  EXPECT_EQ(seen, 1);
}

TEST(ModelArgs, InputFilesIncludePrismsFilesAndRewards) {
  Parsed p = Parse({"-prism", "base", "-srew", "own.srew", "-formalizm", "R=r"}, MomentRules());
  ASSERT_EQ(p.status, 0) << p.out;
  const std::vector<std::string> files = ModelInputFiles(p.args);
  // The list holds the PRISM base, its derived files base.tra, base.sta and base1.srew, the vector
  // file and the explicit -srew file.
  for (const char* f : {"base", "base.tra", "base.sta", "base1.srew", "r", "own.srew"})
    EXPECT_NE(std::find(files.begin(), files.end(), f), files.end()) << f;
}

}  // namespace
