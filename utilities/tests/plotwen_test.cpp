// plotwen: the dot file it writes (from model descriptions and raw model
// files), its command line, and the pictures drawn by the real Graphviz `dot`.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dotinputgenerator.h"
#include "testsupport.h"

using namespace mrs::test;

namespace {

// Three states 0, 1, 2 and the absorbing '@fail' (index 0). Its transitions,
// worked out by hand in generation order (state by state, rule by rule):
// 0->1 at lambda = 2, 0->@fail at 0.01; 1->2 at 2, 1->0 at mu*load = 3*1/2,
// 1->@fail; 2->1 at 3*2/2, 2->@fail.
const char kExampleModel[] =
    "Const\n"
    "lambda = 2; mu = 3; N = 2;\n"
    "Var\n"
    "load = 0;\n"
    "State\n"
    "x : 0 To N;\n"
    "@fail;\n"
    "Condition\n"
    "x <= N;\n"
    "Code\n"
    "load = x / N;\n"
    "Matrix\n"
    "[x] -> [x+1] = lambda;\n"
    "x > 0 : [x] -> [x-1] = mu * load;\n"
    "[x] -> [@fail] = 0.01;\n";

// A description with states and a Vector section but no Matrix: its values reach the Vector form
// of Add, which DotInputGenerator leaves to TRule, so no arrow comes of it.
const char kRewardModel[] =
    "State\n"
    "x : 0 To 2;\n"
    "Vector\n"
    "[x] = x + 1;\n";

// The exact line flushArrows writes for one transition: a tab, both ends in double quotes, and the
// rate as %g prints it; Arrow("1", "0", "1.5") gives a tab, then "1" -> "0" [label = "1.5"]; and a
// newline.
std::string Arrow(const std::string& from, const std::string& to, const std::string& label) {
  return "\t\"" + from + "\" -> \"" + to + "\" [label = \"" + label + "\"];\n";
}

// The text both constructors write first. A run that fails keeps this header and the arrows
// flushed so far, but never gets the closing brace, because finish is skipped.
const char kHeader[] = "digraph G {\n";

// finish writes "}" with no newline after it, so a complete dot file ends right on the brace.
std::string Graph(const std::string& arrows) { return kHeader + arrows + "}"; }

// The seven arrows of kExampleModel in generation order, with index 0 named "@fail" by the engine.
// The rates come out as %g prints them: 1->0 is mu*load = 3*(1/2) = 1.5, and 2->1 is 3*(2/2) = 3.
std::string ExampleArrows() {
  return Arrow("0", "1", "2") + Arrow("0", "@fail", "0.01") + Arrow("1", "2", "2") +
         Arrow("1", "0", "1.5") + Arrow("1", "@fail", "0.01") + Arrow("2", "1", "3") +
         Arrow("2", "@fail", "0.01");
}

// A GIF starts with "GIF87a" or "GIF89a" and is more than its header.
bool IsGif(const std::string& path) {
  // The whole file is read; for a missing file the size test fails.
  std::string data = ReadFile(path);
  // The 6-byte signature is checked, and more than 13 bytes are required: the signature plus the
  // 7-byte screen descriptor that every GIF carries.
  return data.size() > 13 && (data.compare(0, 6, "GIF87a") == 0 || data.compare(0, 6, "GIF89a") == 0);
}

// The same text as PrintUsage, line by line; a change to the usage must be made in both places, or
// the "no arguments" case fails.
const char kUsage[] =
    "Usage:\n"
    "With raw input data:\n"
    "  plotwen -raw <inputfile.rrm> -o <picture> [-t <dotfile.dot>]\n"
    "With input given by the formalizm:\n"
    "  plotwen -formalizm <generator matr. file> -o <picture> [-t <dotfile.dot>]\n"
    "With PRISM's explicit files:\n"
    "  plotwen -prism <base> -o <picture> [-t <dotfile.dot>]\n"
    "Options:\n"
    "  -o <picture>: The picture; its suffix chooses the format (.gif, .png, .svg, .pdf)\n"
    "  -t <dotfile.dot>: Keep the graph in this dot file. Default: a temporary file\n";

// ------------------------------------------------------------ model descriptions

// The files a run leaves in dir besides the ones named.
std::vector<std::string> OtherFiles(const std::string& dir, const std::vector<std::string>& named) {
  std::vector<std::string> others;
  // Only the direct entries of dir are listed, so a subfolder such as "tmp" needs a call of its
  // own.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // Names are compared exactly, so each file a test expects must be listed in named.
    if (std::find(named.begin(), named.end(), name) == named.end()) others.push_back(name);
  }
  return others;
}

TEST(PlotwenFormalism, ExampleModelDrawsNamedArrowsAndRendersGif) {
  ScratchDir dir;
  dir.write("model", kExampleModel);
  // With -t the graph is kept in g.dot under the run's folder, which is where the dot file is
  // compared afterwards.
  auto run = RunProgram("plotwen", {"-formalizm", "model", "-t", "g.dot", "-o", "picture.gif"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // Nothing on standard output: RunRenderer prints its progress line only after the renderer has
  // worked for at least 3 seconds.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(dir.file("g.dot")), Graph(ExampleArrows()));
  EXPECT_TRUE(IsGif(dir.file("picture.gif")));
}

// Without -t the graph goes to a file of its own in the temporary folder,
// removed at the end; no "tmp.dot" is made, and a link planted at that name
// keeps its target as it was.
TEST(PlotwenFormalism, DefaultDotFileIsTemporaryAndNeverFollowsAPlantedLink) {
  ScratchDir dir;
  dir.write("model", kExampleModel);
  std::string victim = dir.write("victim.txt", "keep me\n");
  // A link planted at "tmp.dot" points at victim.txt; the run must not write through it.
  ASSERT_EQ(symlink(victim.c_str(), dir.file("tmp.dot").c_str()), 0);
  std::filesystem::create_directory(dir.file("tmp"));
  // TMPDIR points at dir/tmp, so CreateUniqueFile makes its plotwen_*.dot file there.
  auto run = RunProgram("plotwen", {"-formalizm", "model", "-o", "picture.gif"}, dir.path(),
                        {{"TMPDIR", dir.file("tmp")}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(IsGif(dir.file("picture.gif")));
  EXPECT_EQ(ReadFile(victim), "keep me\n");
  // The temporary dot file is removed at the end of main, so dir/tmp is empty again.
  EXPECT_EQ(OtherFiles(dir.file("tmp"), {}), std::vector<std::string>{});
  // Besides the files the test made, only the picture is left: no dot file and no partly written
  // picture.
  EXPECT_EQ(OtherFiles(dir.path(), {"model", "victim.txt", "tmp.dot", "tmp", "picture.gif"}),
            std::vector<std::string>{});
}

TEST(PlotwenFormalism, InputsAreDrawnInOptionOrderAndRawEndsAreIndices) {
  // After a description the state names are gone again: the raw file's arrows
  // are written by index, even where an index had a name in the description.
  ScratchDir dir;
  dir.write("model", kExampleModel);
  // A raw matrix Q in the "from -> to : rate" form, with one arrow 0->1 at rate 4.
  dir.write("q.rrm", "matrix Q\n\t0 -> 1 : 4\nend\n");
  auto run = RunProgram("plotwen",
                        {"-raw", "q.rrm", "-formalizm", "model", "-raw", "q.rrm", "-o", "p.gif", "-t", "g.dot"},
                        dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // flushArrows clears its table after each input, so the same 0->1 arrow read twice (from two
  // inputs) is written twice, and the description's arrows sit between the two copies.
  EXPECT_EQ(ReadFile(dir.file("g.dot")),
            Graph(Arrow("0", "1", "4") + ExampleArrows() + Arrow("0", "1", "4")));
  EXPECT_TRUE(IsGif(dir.file("p.gif")));
}

TEST(PlotwenFormalism, DescriptionThatDoesNotLoadFailsTheRun) {
  ScratchDir dir;
  // The range "0 To" has no upper bound, so the engine cannot parse the description.
  dir.write("bad", "State x : 0 To ; Matrix [x] -> [x+1] = 1;\n");
  auto run = RunProgram("plotwen", {"-formalizm", "bad", "-o", "p.gif"}, dir.path());
  EXPECT_EQ(run.status, 1);
  // The engine prints its own parse message on stderr; plotwen adds its line naming the file after
  // it.
  EXPECT_NE(run.err.find("!!! Syntax error: cannot parse input"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Cannot load the model description 'bad'"), std::string::npos);
  // ProcessOptions returns 1 before RunRenderer, so no picture is written.
  EXPECT_FALSE(FileExists(dir.file("p.gif")));
}

TEST(PlotwenDotWriter, VectorDescriptionDrawsNothing) {
  ScratchDir dir;
  std::string model = dir.write("reward", kRewardModel);
  // This constructor opens the file itself; dotFile is null when the file cannot be made.
  DotInputGenerator generator(dir.file("g.dot").c_str());
  ASSERT_NE(generator.dotFile, nullptr);
  // processFormalizm returns LoadDescription's result, 0 here, even though no arrow is gathered.
  EXPECT_EQ(generator.processFormalizm(model.c_str()), 0);
  generator.finish();
  // Only the header and the closing brace remain.
  EXPECT_EQ(ReadFile(dir.file("g.dot")), Graph(""));
}

TEST(PlotwenDotWriter, EachArrowEndIsTheStateNameWhenThereIsOneElseTheIndex) {
  // The state table of the example holds indices 0..3; 97..99 have no name.
  ScratchDir dir;
  std::string model = dir.write("model", kExampleModel);
  DotInputGenerator generator(dir.file("g.dot").c_str());
  // The description is loaded here, not through processFormalizm, so ClearDescription is not
  // called and the state names are still there when finish flushes the arrows. Only the four
  // arrows added below are expected in the file.
  ASSERT_EQ(generator.LoadDescription(model.c_str(), 1), 0);
  // Index 1 is state x = 0, so this end is written as "0"; index 99 has no name and is written as
  // "99".
  generator.Add(1, 99, 0.5);       // named -> index
  generator.Add(98, 97, 1);        // index -> index
  // %g prints 2.5e-7 as "2.5e-07".
  generator.Add(99, 0, 2.5e-7);    // index -> named
  // Index 3 is x = 2 and index 0 is "@fail". The rate -1 is kept, because flushArrows leaves out
  // only an arrow whose rate is exactly 0.
  generator.Add(3, 0, -1);         // named -> named
  generator.finish();
  EXPECT_EQ(ReadFile(dir.file("g.dot")),
            Graph(Arrow("0", "99", "0.5") + Arrow("98", "97", "1") + Arrow("99", "@fail", "2.5e-07") +
                  Arrow("2", "@fail", "-1")));
}

// ---------------------------------------------------------------- raw files

struct RawCase {
  // Shown by SCOPED_TRACE, so a failing case can be told apart.
  const char* name;
  std::string text;
  // The exit status expected from plotwen; on 1 no picture may exist.
  int status;
  // The text flushArrows writes for the file, without header and brace.
  std::string arrows;  // the arrows written, in order
  // What plotwen prints on standard output; err below is its standard error.
  std::string out;
  std::string err;
};

std::string LongLine() {
  // One line of a matrix: 0 -> 1 at rate 2.
  std::string first = "0 1 2";
  // Spaces pad the text to exactly 1022 characters, so the next characters start a second read.
  first.append(1022 - first.size(), ' ');  // fills one read of 1022 characters
  return first + "5 6 7\n";
}

const std::vector<RawCase>& RawCases() {
  // Built once and shared. In the decoration case, three lines give 0->1, and only the first place
  // and the last rate 0.5 remain. "1 2 0" is dropped for its rate 0, and the self-loop 2->2 at 4.5
  // is drawn because its rate is not 0. The huge index is clamped by ToIndex to INT_MAX,
  // 2147483647.
  static const std::vector<RawCase> cases = {
      {"tovrat's form with vectors", "matrix Q\n\t0 -> 1 : 2\n\t1 -> 0 : 3\nend\n\nvector R\n\t0 : 1\n"
       "\t1 : 5\nend\n\nvector P0\n\t0 : 1\nend\n\n", 0, Arrow("0", "1", "2") + Arrow("1", "0", "3"), "", ""},
      {"keywords in any case", "TYPE ctmc\nDescription\n matrix Q 5 5 5\nEND of it\nMatrix Q\n0 1 2\nEnd\n"
       "VECTOR R\n0 1\neNd\n", 0, Arrow("0", "1", "2"), "", ""},
      {"only Q is drawn, S is read", "matrix Q\n0 1 2\nend\nmatrix S\n1 0 7\nend\n", 0,
       Arrow("0", "1", "2"), "", ""},
      {"decoration, a repeated transition once with its later rate, self-loops, split exponent, rate 0 left out",
       "matrix Q\n(0) -> (1) : 2\n[0]->[1]=2\n{2},{2};4.5\n1 2 0\n1 0 1e-5 more tokens\n0 1 0.5\n", 0,
       Arrow("0", "1", "0.5") + Arrow("2", "2", "4.5") + Arrow("1", "0", "1"), "", ""},
      {"two Q sections in order, a vector Q is not drawn",
       "matrix Q\n1 2 3\nend\nvector Q\n9 9\nend\nmatrix Q\n0 2 1\nend\n", 0,
       Arrow("1", "2", "3") + Arrow("0", "2", "1"), "", ""},
      {"a zero rate on the diagonal draws the state alone", "matrix Q\n0 1 2\n2 2 0\nend\n", 0,
       Arrow("0", "1", "2") + "\t\"2\";\n", "", ""},
      {"a huge index is clamped", "matrix Q\n99999999999 0 1\n", 0, Arrow("2147483647", "0", "1"), "", ""},
      {"lower-case q is not Q", "matrix q\n0 1 2\nend\n", 1, "", "Cannot find 'matrix Q' in raw file!\n", ""},
      {"a matrix without a name is not drawn", "matrix\n0 1 2\nend\n", 1, "",
       "Cannot find 'matrix Q' in raw file!\n", ""},
      {"an empty file", "", 1, "", "Cannot find 'matrix Q' in raw file!\n", ""},
      {"an unclosed description hides the rest", "description\nmatrix Q\n0 1 2\n", 1, "",
       "Cannot find 'matrix Q' in raw file!\n", ""},
      {"rate missing, blank line counted", "\nmatrix Q\n0 1 2\n0 1\n", 1, Arrow("0", "1", "2"), "",
       "'Rate' field missing in matrix definition (line 4)\n"},
      {"target missing in a matrix that is not drawn", "matrix Q\n0 1 2\nend\nmatrix S\n3\n", 1,
       Arrow("0", "1", "2"), "", "'To' field missing in matrix definition (line 5)\n"},
      {"value missing", "matrix Q\n0 1 2\nend\nvector R\n0 1\n1\n", 1, Arrow("0", "1", "2"), "",
       "'Value' field missing in vector definition (line 6)\n"},
      {"a long line continues as the next line", "matrix Q\n" + LongLine() + "8\n", 1,
       Arrow("0", "1", "2") + Arrow("5", "6", "7"), "", "'To' field missing in matrix definition (line 4)\n"},
      {"end at top level", "end\n", 1, "", "", "In line 1: unexpected token 'end'!\n"},
      {"unknown top-level token", "matrix Q\n0 1 2\nend\n\nmodel X\n", 1, Arrow("0", "1", "2"), "",
       "In line 5: unexpected token 'model'!\n"},
  };
  return cases;
}

TEST(PlotwenRaw, FilesAreDrawnOrRejectedAsListed) {
  for (const RawCase& c : RawCases()) {
    // Each case runs in a fresh folder, so files left by one case cannot affect the next.
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("model.rrm", c.text);
    // With -t g.dot the dot file stays after a failure and can be compared with what was flushed.
    auto run = RunProgram("plotwen", {"-raw", "model.rrm", "-t", "g.dot", "-o", "g.gif"}, dir.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    // A successful run has a complete dot file and a rendered picture.
    if (c.status == 0) {
      EXPECT_EQ(ReadFile(dir.file("g.dot")), Graph(c.arrows));
      EXPECT_TRUE(IsGif(dir.file("g.gif")));
    } else {
      // What was drawn before the error stays in the file; nothing is rendered.
      EXPECT_EQ(ReadFile(dir.file("g.dot")), kHeader + c.arrows);
      EXPECT_FALSE(FileExists(dir.file("g.gif")));
    }
  }
}

// ------------------------------------------------------------ command line

struct OptionCase {
  // Named in SCOPED_TRACE.
  const char* name;
  // The arguments after the program name; with none, plotwen prints its usage and fails.
  std::vector<std::string> args;
  // stdout and stderr must match exactly.
  std::string out;
  std::string err;
};

TEST(PlotwenOptions, ErrorsEndWithStatusOneAndTheirMessage) {
  // The reading order is shown by the cases: a second -t is checked only in ProcessOptions, after
  // the first -t has taken its name. "No -o" is reported only after the input has been drawn.
  const std::vector<OptionCase> cases = {
      {"no arguments", {}, kUsage, ""},
      {"-t without a name", {"-raw", "q.rrm", "-t"}, "Missing temp file name!\n", ""},
      {"a second -t without a name", {"-t", "a.dot", "-raw", "q.rrm", "-o", "x.gif", "-t"},
       "Missing temp file name!\n", ""},
      {"-o without a name", {"-raw", "q.rrm", "-o"}, "Missing output file name!\n", ""},
      {"-raw without a file", {"-o", "x.gif", "-raw"}, "Missing the name of the raw file!\n", ""},
      {"-formalizm without a file", {"-formalizm"},
       "Missing the names of the generator matrix definition file!\n", ""},
      {"an unknown option", {"-raw", "q.rrm", "-x", "-o", "x.gif"}, "Unknown option: '-x'!\n", ""},
      {"a bare file name", {"q.rrm"}, "Unknown option: 'q.rrm'!\n", ""},
      {"no -o", {"-raw", "q.rrm"}, "Output file not specified! Use option -o.\n", ""},
      {"the dot file cannot be created", {"-t", "nodir/x.dot", "-raw", "q.rrm", "-o", "x.gif"},
       "Cannot open .dot file! (nodir/x.dot)\n", ""},
      {"the raw file cannot be opened", {"-raw", "nosuch.rrm", "-o", "x.gif"}, "",
       "Can not open input file! ('nosuch.rrm')\n"},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // Every case finds this raw file, so an error comes from the options and not from a missing
    // input.
    dir.write("q.rrm", "matrix Q\n0 1 2\nend\n");
    std::filesystem::create_directory(dir.file("tmp"));
    // TMPDIR points inside the scratch folder, so a temporary dot file left behind would be seen
    // below.
    auto run = RunProgram("plotwen", c.args, dir.path(), {{"TMPDIR", dir.file("tmp")}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    // Nothing is left behind: no picture, no dot file of the run's own (a dot
    // file named with -t keeps what was drawn).
    EXPECT_EQ(OtherFiles(dir.path(), {"q.rrm", "tmp", "a.dot"}), std::vector<std::string>{});
    EXPECT_EQ(OtherFiles(dir.file("tmp"), {}), std::vector<std::string>{});
  }
}

// FindDotFileName takes the first -t; CheckPictureName and FindPictureName take the last -o.
TEST(PlotwenOptions, FirstTempNameAndLastPictureNameAreUsed) {
  ScratchDir dir;
  dir.write("q.rrm", "matrix Q\n0 1 2\nend\n");
  auto run = RunProgram("plotwen", {"-t", "first.dot", "-raw", "q.rrm", "-t", "second.dot", "-o", "a.gif",
                                    "-o", "b.gif"},
                        dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(dir.file("first.dot")), Graph(Arrow("0", "1", "2")));
  // The second -t is skipped by ProcessOptions, so second.dot is never made.
  EXPECT_FALSE(FileExists(dir.file("second.dot")));
  // Only the last -o picture is rendered; a.gif is never written.
  EXPECT_FALSE(FileExists(dir.file("a.gif")));
  EXPECT_TRUE(IsGif(dir.file("b.gif")));
}

// ---------------------------------------------------------------- renderer

TEST(PlotwenRender, FileNamesWithSpacesAndShellCharactersPassAsTheyAre) {
  ScratchDir dir;
  dir.write("q.rrm", "matrix Q\n0 1 2\nend\n");
  // Quotes, $(...) and ; in file names: these reach dot as single arguments, because RunRenderer
  // starts dot without a shell.
  const std::string dot = "graph 'x' $(touch pwned1).dot";
  const std::string picture = "my picture;touch pwned2.gif";
  auto run = RunProgram("plotwen", {"-raw", "q.rrm", "-t", dot, "-o", picture}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(dir.file(dot)), Graph(Arrow("0", "1", "2")));
  EXPECT_TRUE(IsGif(dir.file(picture)));
  // No command in a name was run, so neither file appears.
  EXPECT_FALSE(FileExists(dir.file("pwned1")));
  EXPECT_FALSE(FileExists(dir.file("pwned2.gif")));
}

TEST(PlotwenRender, PictureNamesAreCheckedBeforeDrawing) {
  // Refused before the dot file is made: a suffix dot has no format for, a folder that is not there.
  struct Case {
    // Each picture name is refused before any drawing.
    const char* picture;
    const char* out;
  } cases[] = {
      {"q.png.jpg", "The picture's name must end in .gif, .png, .svg or .pdf: 'q.png.jpg'!\n"},
      {"q", "The picture's name must end in .gif, .png, .svg or .pdf: 'q'!\n"},
      {"dir/.gif", "The picture's name must end in .gif, .png, .svg or .pdf: 'dir/.gif'!\n"},
      {"nodir/x.gif", "Cannot write the picture 'nodir/x.gif'!\n"},
      {"dir", "The picture's name must end in .gif, .png, .svg or .pdf: 'dir'!\n"},
      {"dir.svg", "Cannot write the picture 'dir.svg'!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("dir"));
    std::filesystem::create_directory(dir.file("dir.svg"));
    dir.write("q.rrm", "matrix Q\n0 1 2\nend\n");
    auto run = RunProgram("plotwen", {"-raw", "q.rrm", "-o", c.picture}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    // The refusal comes before any dot file is made in the working folder.
    EXPECT_FALSE(FileExists(dir.file("tmp.dot")));
  }
}

TEST(PlotwenRender, TheFormatFollowsThePictureSuffix) {
  ScratchDir dir;
  dir.write("model", kExampleModel);
  struct Case {
    const char* picture;
    std::string magic;
  } cases[] = {{"p.png", "\x89PNG\r\n"}, {"p.SVG", "<?xml"}, {"p.pdf", "%PDF-"}, {"p.Gif", "GIF8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    // No -t here, so the graph goes to a temporary file and only the picture is checked.
    auto run = RunProgram("plotwen", {"-formalizm", "model", "-o", c.picture}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ReadFile(dir.file(c.picture)).substr(0, c.magic.size()), c.magic);
  }
}

// A stand-in renderer: records its arguments one per line, then ends with status.
std::string WriteFakeRenderer(const ScratchDir& dir, const std::string& name, int status) {
  // The script writes each argument on a line of its own in args.txt, so an argument with spaces
  // stays one line; then it exits with status.
  std::string path = dir.write(name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                         dir.file("args.txt") + "'\nexit " + std::to_string(status) + "\n");
  // Made executable: RendererPath and execv use only an executable file.
  chmod(path.c_str(), 0755);
  return path;
}

// Runs argv[0] with its arguments in cwd, output discarded; its exit status or -1.
int RunQuietly(const std::string& cwd, const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    // In the child, stdout and stderr go to /dev/null, so plotwen's messages do not mix with the
    // test output.
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    dup2(devNull, 2);
    // 127 is the exit status when the folder or the program cannot be reached.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a path to the program.
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PlotwenRender, RendererBesideTheProgramGetsTheDotFileAndThePicture) {
  // A copy of plotwen with a stand-in `dot` beside it: that one is started,
  // not Graphviz's, with "-Tgif", the dot file, "-o" and the name the
  // picture is written under until it is complete.
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("bin"));
  // A copy of plotwen in bin/, so RendererPath finds the script bin/dot beside it instead of
  // Graphviz.
  std::filesystem::copy_file(std::string(MRS_BIN_DIR) + "/plotwen", dir.file("bin/plotwen"));
  WriteFakeRenderer(dir, "bin/dot", 0);
  dir.write("model", kExampleModel);
  // The picture is written to a name starting "picture.gif.part" and renamed when Commit succeeds.
  EXPECT_EQ(RunQuietly(dir.path(), {dir.file("bin/plotwen"), "-formalizm", "model", "-t", "g.dot", "-o", "picture.gif"}), 0);
  std::vector<std::string> args = mrs::test::SplitLines(ReadFile(dir.file("args.txt")));
  // Four arguments: the graph is small, so no -Gnslimit is added.
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "-Tgif");
  EXPECT_EQ(args[1], "g.dot");
  EXPECT_EQ(args[2], "-o");
  EXPECT_EQ(args[3].rfind("picture.gif.part", 0), 0u) << args[3];
  EXPECT_TRUE(FileExists(dir.file("picture.gif")));
  // After Commit the ".part" file no longer exists.
  EXPECT_FALSE(FileExists(dir.file(args[3])));
  EXPECT_EQ(ReadFile(dir.file("g.dot")), Graph(ExampleArrows()));
  // Names that start with '-' reach the renderer as files, never as options.
  EXPECT_EQ(RunQuietly(dir.path(), {dir.file("bin/plotwen"), "-formalizm", "model", "-t", "-Tsvg", "-o", "-x.gif"}), 0);
  args = mrs::test::SplitLines(ReadFile(dir.file("args.txt")));
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[1], "./-Tsvg");
  EXPECT_EQ(args[3].rfind("./-x.gif.part", 0), 0u) << args[3];
  EXPECT_EQ(ReadFile(dir.file("-Tsvg")), Graph(ExampleArrows()));
}

TEST(PlotwenRender, NamesThatLookLikeOptionsReachDotAsFiles) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("bin"));
  std::filesystem::copy_file(std::string(MRS_BIN_DIR) + "/plotwen", dir.file("bin/plotwen"));
  WriteFakeRenderer(dir, "bin/dot", 0);
  dir.write("q.rrm", "matrix Q\n0 1 2\nend\n");
  // "-Kneato.png" has the suffix png, so the format is -Tpng; the name itself reaches dot as a
  // file.
  EXPECT_EQ(RunQuietly(dir.path(), {dir.file("bin/plotwen"), "-raw", "q.rrm", "-t", "-Tsvg", "-o", "-Kneato.png"}), 0);
  std::vector<std::string> args = mrs::test::SplitLines(ReadFile(dir.file("args.txt")));
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "-Tpng");
  EXPECT_EQ(args[1], "./-Tsvg");
  EXPECT_EQ(args[2], "-o");
  // The writing path keeps the "./" added by AsDotArgument in front of the picture's name.
  EXPECT_EQ(args[3].rfind("./-Kneato.png.part", 0), 0u) << args[3];
  EXPECT_EQ(ReadFile(dir.file("-Tsvg")), Graph(Arrow("0", "1", "2")));
}

TEST(PlotwenRender, LargeGraphsGetLayoutLimitsAndASlowDrawingShowsItsProgress) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("bin"));
  std::filesystem::copy_file(std::string(MRS_BIN_DIR) + "/plotwen", dir.file("bin/plotwen"));
  // The script sleeps 3.6 s, past the 3 seconds after which RunRenderer prints its first progress
  // line.
  std::string dot = dir.write("bin/dot", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.file("args.txt") +
                                           "'\nsleep 3.6\n");
  chmod(dot.c_str(), 0755);
  std::string rows = "matrix Q\n";
  // k runs from 0 to kLargeGraph, giving kLargeGraph + 1 arrows (201), one more than the limit, so
  // the layout limits are added.
  for (int k = 0; k <= kLargeGraph; ++k) rows += std::to_string(k) + " " + std::to_string(k + 1) + " 1\n";
  dir.write("big.rrm", rows);
  // No -t: the dot file is a plotwen_*.dot in the temporary folder.
  auto run = RunProgram(dir.file("bin/plotwen"), {"-raw", "big.rrm", "-o", "p.svg"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  // The graph goes to a temporary dot file, the picture to a name beside p.svg.
  auto renderedAs = [&](std::vector<std::string> options) {
    std::vector<std::string> args = mrs::test::SplitLines(ReadFile(dir.file("args.txt")));
    // The options, then the dot file, "-o" and the picture: three more than the options.
    EXPECT_EQ(args.size(), options.size() + 3);
    if (args.size() != options.size() + 3) return;
    for (size_t k = 0; k < options.size(); ++k) EXPECT_EQ(args[k], options[k]);
    // The temporary dot file is named by CreateUniqueFile with the prefix "plotwen_".
    EXPECT_NE(args[options.size()].find("plotwen_"), std::string::npos) << args[options.size()];
    EXPECT_EQ(args[options.size() + 1], "-o");
    EXPECT_EQ(args[options.size() + 2].rfind("p.svg.part", 0), 0u) << args[options.size() + 2];
  };
  // More than kLargeGraph arrows, so -Gnslimit=0.2 follows the format.
  renderedAs({"-Tsvg", "-Gnslimit=0.2"});
  // How long the 3.6 s take depends on the machine's load: only the form is fixed.
  const std::string first = "dot is drawing p.svg (" + std::to_string(kLargeGraph + 1) +
                            " arrows); large graphs take minutes...\n";
  // arrowsWritten counted all 201 arrows, and that count is shown in the progress line.
  EXPECT_EQ(run.out.substr(0, first.size()), first) << run.out;
  EXPECT_NE(run.out.find("\ndot ended after "), std::string::npos) << run.out;
  // One arrow less and the limits are not needed.
  rows.resize(rows.rfind(std::to_string(kLargeGraph) + " "));
  dir.write("big.rrm", rows);
  run = RunProgram(dir.file("bin/plotwen"), {"-raw", "big.rrm", "-o", "p.svg"}, dir.path());
  // The same script sleeps again, but only the arguments are checked this time.
  renderedAs({"-Tsvg"});
}

TEST(PlotwenFormalism, RepeatedTransitionsAreDrawnOnceAndRateZeroLeftOutAsTovratWritesThem) {
  // The repair rule of the extra state is evaluated at every state; the
  // service rule gives rate 0 while the server is off (s = 0).
  ScratchDir dir;
  // The rule [@fail] -> [0] is evaluated at each of the three x states, so it arrives three times
  // and is drawn once. "0 * x" gives rate 0, so it is left out.
  dir.write("m.mdl",
            "Const\nrho = 0.5;\nState\nx : 0 To 2;\n@fail;\nMatrix\n"
            "x < 2 : [x] -> [x+1] = 1;\nx > 0 : [x] -> [x-1] = 0 * x;\n[@fail] -> [0] = rho;\n"
            "[x] -> [@fail] = 0.25;\n");
  auto run = RunProgram("plotwen", {"-formalizm", "m.mdl", "-o", "p.gif", "-t", "g.dot"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // tovrat writes the same description as a raw file, by index, to compare against.
  run = RunProgram("tovrat", {"-formalizm", "Q=m.mdl", "-o", "m.rrm"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // tovrat's lines "from -> to : rate" by index, the names in index order (extra states first).
  const char* names[] = {"@fail", "0", "1", "2"};
  std::vector<std::string> expected;
  for (const std::string& line : mrs::test::SplitLines(ReadFile(dir.file("m.rrm")))) {
    int from, to;
    char rate[64];
    // Only lines in the form "from -> to : rate" count; the rate text is taken as it stands, so
    // plotwen's %g label must equal tovrat's text for each rate.
    if (std::sscanf(line.c_str(), " %d -> %d : %63s", &from, &to, rate) == 3)
      expected.push_back(Arrow(names[from], names[to], rate));
  }
  // 0->1, 1->2, one arrow to @fail from each of the three x states, and @fail->0 once.
  ASSERT_EQ(expected.size(), 6u);  // 0->1, 1->2, three arrows to @fail, and @fail->0 once
  std::vector<std::string> drawn;
  for (const std::string& line : mrs::test::SplitLines(ReadFile(dir.file("g.dot"))))
    if (line.find(" -> ") != std::string::npos) drawn.push_back(line + "\n");
  std::sort(expected.begin(), expected.end());
  // Both lists are sorted: the two programs need not list the arrows in the same order.
  std::sort(drawn.begin(), drawn.end());
  EXPECT_EQ(drawn, expected);
}

TEST(PlotwenRunRenderer, PassesExactlyTheFourArgumentsAndReportsFailures) {
  ScratchDir dir;
  std::string renderer = WriteFakeRenderer(dir, "dot", 0);
  // The three-argument overload writes straight to the picture's name; with 0 arrows no layout
  // limit is added.
  EXPECT_EQ(RunRenderer(renderer, "a b.dot", "x;y $z.gif"), 0);
  // The names with spaces, ';' and '$' each stay a single argument.
  EXPECT_EQ(ReadFile(dir.file("args.txt")), "-Tgif\na b.dot\n-o\nx;y $z.gif\n");

  std::string failing = WriteFakeRenderer(dir, "failing", 3);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunRenderer(failing, "a.dot", "a.gif"), 1);
  // The text in parentheses is the failure text RunProgramAndWait gives for the exit status.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot run the renderer " + failing + " (exit status 3)\n");

  testing::internal::CaptureStderr();
  // A renderer that does not exist fails to start; the system's error text is shown.
  EXPECT_EQ(RunRenderer(dir.file("missing/dot"), "a.dot", "a.gif"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot run the renderer " + dir.file("missing/dot") + " (No such file or directory)\n");
}

TEST(PlotwenRendererPath, PrefersDotBesideTheProgramThenThePath) {
  ScratchDir withDot, withPlainFile;
  WriteFakeRenderer(withDot, "dot", 0);
  // The file exists but is not executable, so RendererPath falls back to "dot".
  withPlainFile.write("dot", "not a program");  // not executable: ignored
  EXPECT_EQ(RendererPath((withDot.path() + "/plotwen").c_str()), withDot.file("dot"));
  EXPECT_EQ(RendererPath((withPlainFile.path() + "/plotwen").c_str()), "dot");
  // A program path without a folder gives "dot", looked up on the PATH.
  EXPECT_EQ(RendererPath("plotwen"), "dot");
}

TEST(PlotwenQuoteDotName, QuotesAndEscapesSoThatDotAcceptsTheFile) {
  struct {
    const char* name;
    const char* quoted;
  } cases[] = {{"0 1", "\"0 1\""}, {"@fail", "\"@fail\""}, {"", "\"\""},
               {"say \"hi\"", "\"say \\\"hi\\\"\""}, {"a\\b\\", "\"a\\\\b\\\\\""}};
  std::string graph = kHeader;
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteDotName(c.name), c.quoted) << c.name;
    // Each quoted name becomes one end of an arrow in a graph the real dot must accept.
    graph.append("\t").append(QuoteDotName(c.name)).append(" -> \"0\" [label = \"1\"];\n");
  }
  ScratchDir dir;
  std::string dot = dir.write("names.dot", graph + "}");
  // "dot" alone is looked up on the PATH; the picture is written directly, without a ".part" name.
  EXPECT_EQ(RunRenderer("dot", dot.c_str(), dir.file("names.gif").c_str()), 0);
  EXPECT_TRUE(IsGif(dir.file("names.gif")));
}

}  // namespace

namespace {

// Neither the dot file nor the picture may be one of plotwen's inputs.
TEST(PlotwenOptions, OutputsThatAreInputsAreRefused) {
  ScratchDir dir;
  std::string model = dir.write("q.rrm", "matrix Q\n0 1 2\nend\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-raw", model, "-o", model}, {"-raw", model, "-t", model, "-o", dir.file("x.gif")}}) {
    auto run = RunProgram("plotwen", args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("is also an input"), std::string::npos) << run.out;
    // The input is unchanged: the check comes before any output file is opened.
    EXPECT_EQ(ReadFile(model), "matrix Q\n0 1 2\nend\n");
  }
  // The files of a PRISM model are inputs too.
  const std::string tra = "2 2\n0 1 2\n1 0 3\n", lab = "0=\"init\" 1=\"deadlock\"\n0: 0\n";
  dir.write("m.tra", tra);
  dir.write("m.lab", lab);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-prism", "m", "-t", "m.tra", "-o", "x.gif"}, {"-prism", "m", "-o", "m.lab"}}) {
    auto run = RunProgram("plotwen", args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("is also an input"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(dir.file("m.tra")), tra);
    EXPECT_EQ(ReadFile(dir.file("m.lab")), lab);
  }
  // A help option prints the usage and ends with status 0, before any other option is checked.
  auto help = RunProgram("plotwen", {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage:\n", 0), 0u);
}

}  // namespace
