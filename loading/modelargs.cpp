/*
 * Parses the command line shared by the model-reading programs into a ModelArgs, under the
 * switches and refusal texts that a ModelArgRules supplies. ParseModelArgs walks argv with one
 * index and hands it by pointer to helpers, each of which advances it past the words it consumes.
 * The program's own options are tried before the shared ones. Every refusal goes through
 * ModelArgFail, which prints it and yields status 1; ReadTimeOption instead returns its refusal as
 * text, so its caller decides where it is printed. After the walk, rules that span several options
 * are checked: -srew needs -prism, and when the rules ask for it, some input must give the
 * generator.
 */
#include "modelargs.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "optionnumber.h"
#include "threads.h"

namespace {

// Every time point holds its own result line; a million is far beyond any
// useful grid and keeps a mistyped count from exhausting memory.
const long kMaxTimePoints = 1000000;

// A time: a whole decimal number, finite and not negative.
bool ParseTime(const std::string& text, double& out) { return OptionReal(text.c_str(), 0.0, HUGE_VAL, &out); }

// Gives the text of arg after its first skip characters, which drops a prefix such as "from=". An
// argument no longer than the prefix yields "".
std::string Tail(const char* arg, size_t skip) {
  std::string s(arg);
  return s.size() >= skip ? s.substr(skip) : std::string();
}

// rfind at position 0 only tests whether the prefix is at the start, without scanning the rest of
// the string.
bool StartsWith(const char* arg, const char* prefix) {
  return std::string(arg).rfind(prefix, 0) == 0;
}

std::string BadTime(const char* arg) {
  return "Bad time in option '-time': '" + std::string(arg) + "' (a number not below 0 is expected)!";
}

// -time from=a to=b steps=s: the equidistant grid; *a is advanced past it.
std::string ReadGrid(int argc, char** argv, int* a, const TimeOption& t) {
  // *a is on the "from=" word, and the next two words must be "to" and "steps" in that order. *a
  // moves only after all three are read, so any refusal leaves it on the "from" word.
  double from = 0, to = 0;
  if (!ParseTime(Tail(argv[*a], 5), from)) return BadTime(argv[*a]);
  if (*a + 1 >= argc || !StartsWith(argv[*a + 1], "to"))
    return "Bad syntax in option '-time' ('to' missing)!";
  if (!ParseTime(Tail(argv[*a + 1], 3), to)) return BadTime(argv[*a + 1]);
  if (*a + 2 >= argc || !StartsWith(argv[*a + 2], "steps"))
    return "Bad syntax in option '-time' ('steps' missing)!";
  // "steps=" is six characters long. The count is limited to 1..kMaxTimePoints before any memory
  // is taken for the grid.
  std::string stepsText = Tail(argv[*a + 2], 6);
  long long steps = 0;
  if (!OptionInteger(stepsText.c_str(), 1, kMaxTimePoints, &steps))
    return "Bad number of steps in option '-time': '" + std::string(argv[*a + 2]) +
           "' (a whole number from 1 to 1000000 is expected)!";
  // Every point starts at from, which is already the whole grid when steps is 1: the loop below
  // then never runs, so steps - 1 is never used as a zero divisor.
  t.grid->assign(steps, from);
  // Point j is from + j*(to - from)/(steps - 1), so the last point lands on to. For example,
  // from=0, to=1, steps=5 gives 0, 0.25, 0.5, 0.75, 1. A to below from is not refused and gives a
  // falling grid.
  for (long j = 1; j < steps; ++j) (*t.grid)[j] = (j * (to - from)) * (1.0 / (steps - 1)) + from;
  *t.haveGrid = true;
  *a += 3;
  return "";
}

// Binds ReadTimeOption to the time fields of ModelArgs and turns its text refusal into a printed
// one with status 1.
int ParseTimeOption(int argc, char** argv, int* a, ModelArgs& s) {
  std::string error = ReadTimeOption(argc, argv, a, {&s.time, &s.grid, &s.haveGrid});
  return error.empty() ? 0 : ModelArgFail(error);
}

// Definitions after -formalizm, up to the first word that is none of them.
// "Q=" has to come first: the vectors take their length from the generator.
int ParseDefinitions(int argc, char** argv, int* a, const ModelArgRules& rules, ModelArgs& s) {
  // Needs at least one word after -formalizm. On return *a rests on the first word that is not a
  // definition, so the main loop reads that word next as an option.
  if (*a + 1 >= argc) return ModelArgFail("Missing the names of the matrix/vector definition files!");
  ++*a;
  for (; *a < argc; ++*a) {
    std::string arg = argv[*a];
    std::string name;
    // Q and each of the program's vector names are matched as a prefix ending in "=". When several
    // names match, the last one in rules.vectors wins.
    if (arg.rfind("Q=", 0) == 0) name = "Q";
    for (const std::string& v : rules.vectors)
      if (arg.rfind(v + "=", 0) == 0) name = v;
    // The first word that matches no name ends the definitions without an error.
    if (name.empty()) break;
    // A vector is accepted only after some earlier input that gives the generator: a raw file, a Q
    // definition, or a PRISM base when rules.prismGivesMatrix is set.
    bool haveMatrix = false;
    for (const ModelInput& in : s.inputs)
      haveMatrix = haveMatrix || GivesMatrix(in, rules.prismGivesMatrix);
    if (name != "Q" && !haveMatrix) return ModelArgFail(rules.vectorBeforeMatrix(name, arg));
    // The file is whatever follows "name=". For example, "R=rates.txt" gives the name R and the
    // file rates.txt.
    s.inputs.push_back({ModelInput::kDefinition, name, arg.substr(name.size() + 1)});
  }
  return 0;
}

// The option at argv[*a] with one argument: its value, or the refusal.
bool TakeValue(int argc, char** argv, int* a, const char* missing, std::string& value,
               int* status) {
  // When the value is missing, the refusal is printed, *status carries its status and *a is left
  // unchanged. Otherwise *a moves past both the option and its value.
  if (*a + 1 >= argc) {
    *status = ModelArgFail(missing);
    return false;
  }
  value = argv[*a + 1];
  *a += 2;
  return true;
}

}  // namespace

std::string BadMomentCount(const char* given) {
  return "Bad number of moments in option '-numofmoms': '" + std::string(given) +
         "' (a whole number from 0 to 170 is expected)!";
}

// The text goes to standard output, not standard error, and is flushed at once.
int ModelArgFail(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  return 1;
}

// A PRISM base counts only as the caller's prismGivesMatrix says. A raw file always counts, and a
// definition counts only when it is Q.
bool GivesMatrix(const ModelInput& in, bool prismGivesMatrix) {
  if (in.kind == ModelInput::kPrism) return prismGivesMatrix;
  return in.kind == ModelInput::kRaw || in.name == "Q";
}

void PrintSharedOptionsUsage(const ModelArgRules& rules) {
  std::printf(
      "  -prism <base>: Read the model from PRISM's explicit files <base>.tra, .lab, .sta, .srew\n"
      "  -srew <file>: The state rewards of the PRISM model (with -prism)\n"
      "  -o <outfile>: The result file\n");
  if (rules.csv) std::printf("  -csv: The results as comma-separated values with a header\n");
  // The -threads line is spliced in through %s and is empty when the program takes no thread
  // count.
  std::printf(
      "  -precision <digits>: Significant digits of the results (1 to 17)\n"
      "%s"
      "  -v: Print the model as loaded\n"
      "  -t: Load the model and stop\n",
      rules.threads ? "  -threads <N>: Threads of the computation. Default: one per core\n" : "");
}

// A shared option that the rules switch off, such as -csv with rules.csv false, falls through to
// the unknown-option refusal like any other word.
int ParseModelArgs(int argc, char** argv, const ModelArgRules& rules, ModelArgs& s) {
  int a = 1;
  while (a < argc) {
    const std::string arg = argv[a];
    int status = 0;
    std::string value;
    // This is tried first, so a program can take over the name of a shared option; its own parse
    // sets status and advances a.
    if (rules.ownOption && rules.ownOption(argc, argv, &a, &status)) {
      // taken by the program
    } else if (arg == "-o") {
      if (TakeValue(argc, argv, &a, "Missing output file name!", value, &status)) {
        s.outFile = value;
        s.haveOut = true;
      }
    } else if (arg == "-normalized" && rules.normalized) {
      s.normalized = true;
      ++a;
    } else if (arg == "-time" && rules.timeGrid) {
      status = ParseTimeOption(argc, argv, &a, s);
    } else if (arg == "-raw" && rules.raw) {
      if (TakeValue(argc, argv, &a, "Missing the name of the raw file!", value, &status))
        s.inputs.push_back({ModelInput::kRaw, "", value});
    } else if (arg == "-prism") {
      if (TakeValue(argc, argv, &a, "Missing the base name of the PRISM files!", value, &status))
        s.inputs.push_back({ModelInput::kPrism, "", value});
    } else if (arg == "-srew") {
      // The return value can be ignored here: a missing value has already set status, which is
      // checked below.
      TakeValue(argc, argv, &a, "Missing the name of the state reward file!", s.srew, &status);
    } else if (arg == "-formalizm") {
      status = ParseDefinitions(argc, argv, &a, rules, s);
    } else if (arg == "-precision") {
      if (a + 1 >= argc) return ModelArgFail("Missing the argument of option '-precision'!");
      if (!ParsePrecision(argv[a + 1], s.format.precision))
        return ModelArgFail(PrecisionError(argv[a + 1]));
      a += 2;
    } else if (arg == "-threads" && rules.threads) {
      if (a + 1 >= argc) return ModelArgFail(ThreadCountMissing());
      if (!ParseThreadCount(argv[a + 1], s.threads)) return ModelArgFail(ThreadCountError(argv[a + 1]));
      a += 2;
    } else if (arg == "-csv" && rules.csv) {
      s.format.csv = true;
      ++a;
    } else if (arg == "-v") {
      s.echo = true;
      ++a;
    } else if (arg == "-t") {
      s.test = true;
      ++a;
    } else {
      return ModelArgFail("Unknown option: '" + arg + "'!");
    }
    // Any non-zero status stops the walk at the first bad argument and becomes the exit status.
    if (status != 0) return status;
  }
  // These checks run only after every argument is read, because -srew may come before -prism.
  bool prism = false;
  for (const ModelInput& in : s.inputs) prism = prism || in.kind == ModelInput::kPrism;
  if (!s.srew.empty() && !prism) return ModelArgFail("Option '-srew' needs '-prism <base>'!");
  // An empty missingMatrix leaves the generator check to the program.
  if (rules.missingMatrix.empty()) return 0;
  // GivesMatrix takes its default here, so a PRISM base counts as giving the generator whatever
  // rules.prismGivesMatrix says.
  for (const ModelInput& in : s.inputs)
    if (GivesMatrix(in)) return 0;
  return ModelArgFail(rules.missingMatrix);
}

std::vector<std::string> ModelInputFiles(const ModelArgs& args) {
  std::vector<std::string> files;
  for (const ModelInput& in : args.inputs) {
    files.push_back(in.file);
    if (in.kind != ModelInput::kPrism) continue;
    // The list holds each input's file and, for PRISM, the base with each extension: base m adds
    // m.tra, m.srew, m1.srew, m.lab and m.sta.
    for (const char* ext : {".tra", ".srew", "1.srew", ".lab", ".sta"}) files.push_back(in.file + ext);
  }
  if (!args.srew.empty()) files.push_back(args.srew);
  return files;
}

std::string ReadTimeOption(int argc, char** argv, int* a, const TimeOption& t) {
  if (*a + 1 >= argc) return "Missing the argument(s) of option '-time'!";
  // Moves onto the argument after "-time". A word starting with "from" selects the grid; any other
  // word must be a single time.
  ++*a;
  if (StartsWith(argv[*a], "from")) return ReadGrid(argc, argv, a, t);
  // On a refusal *a stays on the bad word; a valid single time moves it past that word.
  if (!ParseTime(argv[*a], *t.time)) return BadTime(argv[*a]);
  ++*a;
  return "";
}
