// mrmplot: draws result files of the suite with gnuplot — moments over time,
// distribution curves, and the bounds of a distribution from its moments.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "childprocess.h"
#include "console.h"
#include "plotscript.h"
#include "resulttable.h"

namespace {

// Printed on stdout for help and for a missing kind, and on stderr before an unknown kind is
// refused.
void PrintUsage(FILE* out) {
  std::fputs(
      "Usage:\n"
      "  mrmplot moments <result file> -o <picture.png|picture.svg> [options]\n"
      "  mrmplot distribution <result file>... -o <picture.png|picture.svg> [options]\n"
      "  mrmplot bounds <Gaugent output> [-with <distribution result>]... -o <picture.png|picture.svg> [options]\n"
      "  mrmplot transient <mrmtransient result> [-reach] -o <picture.png|picture.svg> [options]\n"
      "Options:\n"
      "  -title <text>: The title of the picture. Default: the input file name\n"
      "  -xlabel <text>, -ylabel <text>: The axis labels\n"
      "  -reach: (transient, plain form) the last column is the probability of having reached the target\n",
      out);
}

// Always returns 1, so a caller can write return Fail(...) as its status.
int Fail(const std::string& message) {
  std::fprintf(stderr, "mrmplot: %s\n", message.c_str());
  return 1;
}

// Filled by ParseOptions, completed by DefaultTexts and read by BuildScript. The three flags tell
// a text given on the command line, even an empty one, apart from a text never given.
struct Request {
  std::string kind;
  std::vector<std::string> inputs;  // the result files, in order
  std::vector<std::string> with;    // distribution results drawn inside the bounds
  std::string picture;
  PlotTexts texts;
  bool title = false, xlabel = false, ylabel = false;  // given on the command line
  bool reachLast = false;  // transient: the plain file's last column is the reach probability
};

// Reads the options after the kind. 0; 1 after a message; 2 after the usage text (-h).
int ParseOptions(int argc, char** argv, Request* request) {
  // Starts at 2 because argv[1] is the kind, which main has already checked.
  for (int i = 2; i < argc; ++i) {
    std::string option = argv[i];
    // Takes the next argument as the option's value. For "mrmplot moments f -o" no argument is
    // left, so it fails with 1.
    auto value = [&](std::string* target, bool* given) {
      if (i + 1 >= argc) return Fail("missing the argument of option '" + option + "'");
      *target = argv[++i];
      if (given) *given = true;
      return 0;
    };
    int status = 0;
    // Help anywhere after the kind stops parsing; main turns the 2 into exit status 0.
    if (IsHelpOption(option.c_str())) {
      PrintUsage(stdout);
      return 2;
    } else if (option == "-o") status = value(&request->picture, nullptr);
    else if (option == "-title") status = value(&request->texts.title, &request->title);
    else if (option == "-xlabel") status = value(&request->texts.xlabel, &request->xlabel);
    else if (option == "-ylabel") status = value(&request->texts.ylabel, &request->ylabel);
    else if (option == "-with" && request->kind == "bounds") {
      std::string file;
      status = value(&file, nullptr);
      // The file is pushed even when value failed, but the loop returns at once on a nonzero
      // status, so it is never read.
      request->with.push_back(file);
    } else if (option == "-reach" && request->kind == "transient") {
      request->reachLast = true;
    } else if (option.size() > 1 && option[0] == '-') {
      return Fail("unknown option '" + option + "'");
    } else {
      request->inputs.push_back(option);
    }
    if (status != 0) return status;
  }
  if (request->inputs.empty()) return Fail("no result file given");
  // Only distribution draws several files; every other kind reads inputs[0] alone.
  if (request->kind != "distribution" && request->inputs.size() > 1)
    return Fail("one result file expected, " + std::to_string(request->inputs.size()) + " given");
  if (request->picture.empty()) return Fail("no picture named: use option -o");
  return 0;
}

// The default texts of a kind, where the command line gave none.
void DefaultTexts(Request* request) {
  std::string title, x, y;
  // The last branch is bounds, the only kind left after main's check.
  if (request->kind == "moments") {
    title = request->inputs[0];
    x = "time t";
    y = "accumulated reward B(t)";
  } else if (request->kind == "transient") {
    title = request->inputs[0];
    x = "time t";
    y = "reward rate R(X_t)";
  } else if (request->kind == "distribution") {
    // The title joins the file names: inputs a.txt and b.txt give "a.txt, b.txt".
    for (const std::string& input : request->inputs) title += (title.empty() ? "" : ", ") + input;
    x = "accumulated reward (level)";
    y = "probability Pr(B(t) ≤ level)";
  } else {
    title = request->inputs[0];
    for (const std::string& file : request->with) title += " with " + file;
    x = "accumulated reward x";
    y = "probability Pr(B(t) ≤ x)";
  }
  // Texts given on the command line are kept, even when empty.
  if (!request->title) request->texts.title = title;
  if (!request->xlabel) request->texts.xlabel = x;
  if (!request->ylabel) request->texts.ylabel = y;
}

// 0 on success, otherwise the reader's message is printed and 1 is returned.
int ReadTable(const std::string& path, ResultTable* table) {
  std::string error;
  return ReadResultTable(path, table, &error) == 0 ? 0 : Fail(error);
}

// The curves of distribution results; a curve without a time is called
// unnamed, or after its file when there are several files.
int ReadCurves(const std::vector<std::string>& files, const std::string& unnamed,
               std::vector<DistributionCurve>* curves) {
  for (const std::string& file : files) {
    ResultTable table;
    if (ReadTable(file, &table) != 0) return 1;
    std::vector<DistributionCurve> read;
    std::string error;
    if (CurvesFromTable(table, &read, &error) != 0) return Fail("'" + file + "': " + error);
    for (DistributionCurve& curve : read) {
      // With one file, an unlabelled curve gets unnamed. With several files, each curve gets its
      // file name: a curve "t=5" read from a.txt becomes "a.txt, t=5".
      if (curve.label.empty()) curve.label = files.size() > 1 ? file : unnamed;
      else if (files.size() > 1) curve.label = file + ", " + curve.label;
      curves->push_back(std::move(curve));
    }
  }
  return 0;
}

// The picture must not replace one of the files it is drawn from.
int CheckNotAnInput(const Request& request) {
  struct stat target;
  // A picture that does not exist yet cannot be an input.
  if (stat(request.picture.c_str(), &target) != 0) return 0;
  std::vector<std::string> all = request.inputs;
  all.insert(all.end(), request.with.begin(), request.with.end());
  for (const std::string& input : all) {
    struct stat source;
    // Comparing device and inode also catches the same file reached by another path, such as
    // "./r.txt" for "r.txt" or a hard link.
    if (stat(input.c_str(), &source) == 0 && source.st_dev == target.st_dev &&
        source.st_ino == target.st_ino)
      return Fail("the picture '" + request.picture + "' is the input file '" + input + "'");
  }
  return 0;
}

int BuildScript(const Request& request, PictureFormat format, std::string* script) {
  std::string error;
  if (request.kind == "moments") {
    ResultTable table;
    MomentSeries series;
    if (ReadTable(request.inputs[0], &table) != 0) return 1;
    if (MomentsFromTable(table, &series, &error) != 0) return Fail("'" + request.inputs[0] + "': " + error);
    PlotTexts texts = request.texts;
    // Completion-time series get their own default axis labels, but labels given on the command
    // line still win.
    if (series.completionTime) {
      if (!request.xlabel) texts.xlabel = "reward level";
      if (!request.ylabel) texts.ylabel = "completion time";
    }
    *script = MomentsScript(series, texts, format);
  } else if (request.kind == "transient") {
    ResultTable table;
    MomentSeries series;
    if (ReadTable(request.inputs[0], &table) != 0) return 1;
    if (TransientFromTable(table, request.reachLast, &series, &error) != 0)
      return Fail("'" + request.inputs[0] + "': " + error);
    *script = MomentsScript(series, request.texts, format);
  } else if (request.kind == "distribution") {
    std::vector<DistributionCurve> curves;
    if (ReadCurves(request.inputs, "Pr(B(t) ≤ level)", &curves) != 0) return 1;
    *script = DistributionScript(curves, request.texts, format);
  } else {
    ResultTable table;
    BoundBand band;
    std::vector<DistributionCurve> curves;
    if (ReadTable(request.inputs[0], &table) != 0) return 1;
    if (BandFromTable(table, &band, &error) != 0) return Fail("'" + request.inputs[0] + "': " + error);
    // The band is read before the -with curves, so an error in the Gaugent output is reported
    // first.
    if (ReadCurves(request.with, "Pr(B(t) ≤ x)", &curves) != 0) return 1;
    *script = BoundsScript(band, curves, request.texts, format);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With no kind at all, the usage text is printed and the exit status is 1.
  if (argc < 2) {
    PrintUsage(stdout);
    return 1;
  }
  std::string kind = argv[1];
  if (IsHelpOption(kind.c_str())) {
    PrintUsage(stdout);
    return 0;
  }
  if (kind != "moments" && kind != "distribution" && kind != "bounds" && kind != "transient") {
    PrintUsage(stderr);
    return Fail("unknown kind of picture '" + kind + "': moments, distribution, bounds or transient");
  }
  Request request;
  request.kind = kind;
  int parsed = ParseOptions(argc, argv, &request);
  // ParseOptions returns 2 only after help, which is a success.
  if (parsed != 0) return parsed == 2 ? 0 : 1;
  PictureFormat format;
  if (PictureFormatOf(request.picture, &format) != 0)
    return Fail("the picture's name must end in .png or .svg: '" + request.picture + "'");
  // The picture is checked before any input is read. DefaultTexts must come before BuildScript,
  // which draws with request.texts.
  if (CheckNotAnInput(request) != 0) return 1;
  DefaultTexts(&request);
  std::string script;
  if (BuildScript(request, format, &script) != 0) return 1;
  std::string error;
  if (RenderPicture(ProgramBeside(argv[0], "gnuplot"), script, request.picture, &error) != 0)
    return Fail(error);
  return 0;
}
