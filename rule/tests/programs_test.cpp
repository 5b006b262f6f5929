// Rulcast and Spawnix as a user runs them: usage lines, outputs, statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testsupport.h"

namespace {

using namespace mrs::test;

// RunProgram runs the built program and gathers its status and stderr; Spawnix writes one state
// per line, extra states such as @fail before the bracketed vectors, and triangle's pairs with the
// first component varying slowest.
TEST(Spawnix, ListsTheStatesOfTheShippedExamples) {
  ScratchDir dir;
  struct {
    const char* example;
    const char* states;
  } cases[] = {
      {"fail_chain.mdl", "@fail\n[0]\n[1]\n[2]\n"},
      {"queue_fail.mdl", "@fail\n[0]\n[1]\n[2]\n[3]\n[4]\n[5]\n"},
      {"triangle.mdl", "[0 0]\n[0 1]\n[0 2]\n[0 3]\n[1 0]\n[1 1]\n[1 2]\n[2 0]\n[2 1]\n[3 0]\n"},
      {"birth_death.mdl", "[0]\n[1]\n[2]\n[3]\n[4]\n[5]\n[6]\n[7]\n[8]\n[9]\n[10]\n"},
  };
  for (const auto& c : cases) {
    std::string out = dir.file("states.txt");
    auto run = RunProgram("Spawnix", {ExamplePath(c.example), out});
    EXPECT_EQ(run.status, 0) << c.example << run.err;
    EXPECT_EQ(ReadFile(out), c.states) << c.example;
  }
}

TEST(Spawnix, FailuresEndWithMessagesAndStatuses) {
  ScratchDir dir;
  // A single argument is a usage error, status 1, with the usage line alone on stderr.
  auto usage = RunProgram("Spawnix", {"only-one"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.err, "Spawnix <InFileName> <OutputFileName>\n");
  // A missing input gives status 255, the system error and the abort line.
  auto missing = RunProgram("Spawnix", {dir.file("none.mdl"), dir.file("s.txt")});
  EXPECT_EQ(missing.status, 255);
  EXPECT_EQ(missing.err, "!!! System error: cannot open file '" + dir.file("none.mdl") + "'\nSpawnix is aborted\n");
  std::string bad = dir.write("bad.mdl", "State x : 0 To 1\nMatrix [x] -> [x] = 1;\n");
  auto syntax = RunProgram("Spawnix", {bad, dir.file("s.txt")});
  EXPECT_EQ(syntax.status, 255);
  // The missing ';' is reported on the line that lacks it.
  EXPECT_EQ(syntax.err, "!!! Syntax error: cannot parse input '" + bad + "'\n" + bad +
                            ":1: parse error: expected ';' after the state variable 'x', found 'Matrix'  -> "
                            "State x : 0 To 1\nSpawnix is aborted\n");
  // The compiler's error line is also written to <input>_compiled beside the description.
  EXPECT_EQ(ReadFile(bad + "_compiled"),
            "parse error: expected ';' after the state variable 'x', found 'Matrix'  -> State x : 0 To 1\n");
  // A directory as input fails inside the scanner with status 2, and no error file is written.
  auto directory = RunProgram("Spawnix", {dir.path(), dir.file("s.txt")});
  EXPECT_EQ(directory.status, 2);
  EXPECT_EQ(directory.err, "input in flex scanner failed\n");
  EXPECT_FALSE(FileExists(dir.path() + "_compiled"));
  // The error line that cannot be written beside the input is still shown.
  auto cannotCreate = RunProgram("Spawnix", {"/proc/self/cmdline", dir.file("s.txt")});
  EXPECT_EQ(cannotCreate.status, 255);
  EXPECT_EQ(cannotCreate.err.rfind("!!! Syntax error: cannot parse input '/proc/self/cmdline'\n/proc/self/cmdline:1: "
                                   "parse error: ", 0), 0u)
      << cannotCreate.err;
  // An output path under missing directories ends with status 255 and a creation message.
  auto noDir = RunProgram("Spawnix", {ExamplePath("fail_chain.mdl"), dir.file("no/dir/s.txt")});
  EXPECT_EQ(noDir.status, 255);
  EXPECT_EQ(noDir.err.rfind("Cannot create output file: cannot create the result file '" + dir.file("no/dir/s.txt"), 0), 0u)
      << noDir.err;
}

// Bad descriptions end with a message and a status, never with a crash.
TEST(Spawnix, BadDescriptionsEndWithTheirMessage) {
  // 21 state variables, v0 to v20, each 0 To 0, and the comma list of their names for a vector.
  std::string states21, all21;
  for (int i = 0; i < 21; ++i) {
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'v');
    states21 += name + " : 0 To 0;";
    all21 += (i ? "," : "") + name;
  }
  // Listing all 21 passes the compiler but meets the loader's state-variable limit; @none is no
  // declared extra state and fails compilation; a lower bound of -2 is refused; dividing by 0
  // makes v and so the range unbounded; a control byte gives Invalid input.
  struct {
    std::string text;
    int status;
    std::string err;
  } cases[] = {
      {"State x : 0 To 2\nMatrix [x] -> [x] = 1;\n", 255, "!!! Syntax error: cannot parse input"},
      {"", 255, "!!! Syntax error: cannot parse input"},
      {"State " + states21 + "\nVector [@none] = 1;\n", 255, "!!! Syntax error: cannot parse input"},
      {"State " + states21 + "\nVector [" + all21 + "] = 1;\n", 255, "Too many states\nSpawnix is aborted\n"},
      {"State x : -2 To 0;\nVector [x] = 1;\n", 255, "Negative state variable\n"},
      {"Var v = 1 + max(2, 3) / 0;\nState x : 0 To v;\nVector [x] = 1;\n", 255, "Too large state space\n"},
      {"State x : 0 To 2; \x01 y : 0 To 1;\nVector [x, y] = 1;\n", 255, "Invalid input\nSpawnix is aborted\n"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::string model = dir.write("bad.mdl", c.text);
    auto run = RunProgram("Spawnix", {model, dir.file("s.txt")});
    EXPECT_EQ(run.status, c.status) << c.text;
    // Only the message's presence in stderr is checked, so paths in the output do not matter.
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.text << "\n" << run.err;
  }
}

TEST(Rulcast, CompilesAndReportsErrors) {
  ScratchDir dir;
  auto usage = RunProgram("Rulcast", {});
  EXPECT_EQ(usage.status, 1);
  // Rulcast's usage line has two spaces after the name.
  EXPECT_EQ(usage.err, "Rulcast  <InFileName> <OutputFileName>\n");

  std::string model = dir.write("m.mdl", "Const lam = 2;\nState x : 0 To 3;\nMatrix [x] -> [x+1] = lam;\n");
  auto ok = RunProgram("Rulcast", {model, dir.file("m.out")});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, "");
  // The compiled form: the constant with ID 0, x with ID 1 and its bound blocks, an empty
  // condition list, then the rule's source, target and rate blocks, where x is read as PUSHVAR 1
  // and lam as PUSHVAR 0, and END.
  EXPECT_EQ(ReadFile(dir.file("m.out")),
            "Const: lam = 2 ID 0\nState 1 x : 0 To 3\n# CODE\n a-PUSH 0\n t-RETURN\n# CODE\n a-PUSH 3\n t-RETURN\n"
            "End_Condition\nMatrix\nRule_A x x+1 lam\n# CODE\n b-PUSHVAR 1\n t-RETURN\n"
            "# CODE\n b-PUSHVAR 1\n a-PUSH 1\n e-ADD\n t-RETURN\n# CODE\n b-PUSHVAR 0\n t-RETURN\nEND\n");

  std::string bad = dir.write("bad.mdl", "Var x = x + 1;\nState y : 0 To 1;\nMatrix [y] -> [y] = 1;\n");
  auto wrong = RunProgram("Rulcast", {bad, dir.file("bad.out")});
  EXPECT_EQ(wrong.status, 255);
  EXPECT_EQ(wrong.err, "There was error: " + bad + ":1: Invalid ID:x  -> Var x = x + 1;\n");
  // The error line goes beside the description; the output is not made.
  EXPECT_EQ(ReadFile(bad + "_compiled"), "Invalid ID:x  -> Var x = x + 1;\n");
  EXPECT_FALSE(FileExists(dir.file("bad.out")));

  // A missing input gives status 2 and no output; an output in a missing directory gives status 3.
  auto missing = RunProgram("Rulcast", {dir.file("none.mdl"), dir.file("x.out")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_FALSE(FileExists(dir.file("x.out")));
  auto noDir = RunProgram("Rulcast", {model, dir.file("no/dir/x.out")});
  EXPECT_EQ(noDir.status, 3);
  EXPECT_EQ(noDir.err, "There was error: cannot create the output file '" + dir.file("no/dir/x.out") + "'\n");
}

// Loads of one description at the same time each compile into a name of
// their own, and leave nothing behind.
TEST(Engine, ParallelLoadsOfOneDescriptionDoNotCollide) {
  ScratchDir dir;
  std::string path = dir.write("m.mdl", ReadFile(ExamplePath("fail_chain.mdl")));
  const char* const outputs[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"};
  std::string script;
  // Eight Spawnix runs start in the background of one shell, which wait ends; each round every
  // output must hold the full state list.
  for (const char* name : outputs)
    script += std::string(MRS_BIN_DIR) + "/Spawnix " + path + " " + dir.file(name) + " 2>/dev/null & ";
  script += "wait";
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(system(script.c_str()), 0);
    for (const char* name : outputs) EXPECT_EQ(ReadFile(dir.file(name)), "@fail\n[0]\n[1]\n[2]\n");
  }
  // grep -q exits nonzero when no name in the directory contains _compiled, so no run left a
  // compiled file behind.
  EXPECT_NE(system(("ls " + dir.path() + " | grep -q _compiled").c_str()), 0);
}

// Swapped arguments: a compiled description given as the description fails
// to compile, and neither that error nor a result replaces an existing file
// that is not a compiled description. A compiled description is replaced.
TEST(Rulcast, SwappedArgumentsKeepTheDescription) {
  ScratchDir dir;
  const std::string text = "Const lam = 2;\nState x : 0 To 3;\nMatrix [x] -> [x+1] = lam;\n";
  std::string model = dir.write("my.mdl", text);
  std::string compiled = dir.file("bd.compiled");
  ASSERT_EQ(RunProgram("Rulcast", {model, compiled}).status, 0);
  const std::string compiledText = ReadFile(compiled);
  // The compiled output fed back as input does not parse; the model named as output keeps its
  // text, and the error goes to <compiled>_compiled.
  auto swapped = RunProgram("Rulcast", {compiled, model});
  EXPECT_NE(swapped.status, 0);
  EXPECT_EQ(ReadFile(model), text);
  EXPECT_EQ(ReadFile(compiled), compiledText);
  EXPECT_EQ(ReadFile(compiled + "_compiled").rfind("parse error: ", 0), 0u);
  // A second description as the output: refused before anything is written.
  std::string other = dir.write("other.mdl", "State y : 0 To 1;\nMatrix [y] -> [1-y] = 1;\n");
  auto overDescription = RunProgram("Rulcast", {model, other});
  EXPECT_EQ(overDescription.status, 3);
  EXPECT_EQ(overDescription.err, "There was error: the file '" + other +
                                     "' exists and is not a compiled description; remove it or choose another name\n");
  EXPECT_EQ(ReadFile(other), "State y : 0 To 1;\nMatrix [y] -> [1-y] = 1;\n");
  // An old compiled description is replaced, byte for byte the same again.
  ASSERT_EQ(RunProgram("Rulcast", {other, compiled}).status, 0);
  ASSERT_EQ(RunProgram("Rulcast", {model, compiled}).status, 0);
  EXPECT_EQ(ReadFile(compiled), compiledText);
}

TEST(Rulcast, OutputThatIsTheInputAndHelp) {
  ScratchDir dir;
  std::string model = dir.write("m.mdl", "State x : 0 To 1;\nMatrix [x] -> [1-x] = 1;\n");
  // Input and output on one path are refused with status 3 before the model is touched; Spawnix
  // refuses it with 255.
  auto same = RunProgram("Rulcast", {model, model});
  EXPECT_EQ(same.status, 3);
  EXPECT_EQ(same.err, "There was error: the output file '" + model + "' is the input file\n");
  EXPECT_EQ(ReadFile(model), "State x : 0 To 1;\nMatrix [x] -> [1-x] = 1;\n");
  auto spawnixSame = RunProgram("Spawnix", {model, model});
  EXPECT_EQ(spawnixSame.status, 255);
  EXPECT_EQ(ReadFile(model), "State x : 0 To 1;\nMatrix [x] -> [1-x] = 1;\n");
  // Both programs answer -h and --help with status 0 and the usage text on stderr.
  for (const char* program : {"Rulcast", "Spawnix"})
    for (const char* option : {"-h", "--help"}) {
      auto help = RunProgram(program, {option});
      EXPECT_EQ(help.status, 0) << program << option;
      EXPECT_NE(help.err.find("<InFileName> <OutputFileName>"), std::string::npos) << help.err;
    }
}

}  // namespace
