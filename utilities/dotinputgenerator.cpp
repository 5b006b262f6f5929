#include "dotinputgenerator.h"

#include "childprocess.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "rawfile.h"

// ---------------------------------------------------------------- dot file

DotInputGenerator::DotInputGenerator(const char* dotFileName) {
  dotFile = std::fopen(dotFileName, "w");
  if (!dotFile) {
    std::printf("Cannot open .dot file! (%s)\n", dotFileName);
    return;
  }
  std::fputs("digraph G {\n", dotFile);
}

DotInputGenerator::DotInputGenerator(FILE* borrowed) : dotFile(borrowed), ownsFile_(false) {
  if (dotFile) std::fputs("digraph G {\n", dotFile);
}

// finish() closes the file; a generator dropped without it (an error ended the
// run) still releases the stream, so the arrows written so far reach the disk.
DotInputGenerator::~DotInputGenerator() {
  if (dotFile && ownsFile_) std::fclose(dotFile);
}

std::string QuoteDotName(const char* name) {
  std::string quoted = "\"";
  for (const char* c = name; *c; ++c) {
    if (*c == '"' || *c == '\\') quoted += '\\';
    quoted += *c;
  }
  quoted += '"';
  return quoted;
}

// One end of an arrow: the state's name when the engine knows one, else its
// index. Written piece by piece: this runs twice for every transition.
static void WriteArrowEnd(FILE* out, const char* name, int index) {
  if (name && *name && std::strpbrk(name, "\"\\")) {
    std::fputs(QuoteDotName(name).c_str(), out);
    return;
  }
  char digits[16];
  if (!name || !*name) {
    *std::to_chars(digits, digits + sizeof digits - 1, index).ptr = '\0';
    name = digits;
  }
  std::fputc('"', out);
  std::fputs(name, out);
  std::fputc('"', out);
}

void DotInputGenerator::Add(int from, int to, double value) {
  if (!dotFile) return;
  std::fputc('\t', dotFile);
  WriteArrowEnd(dotFile, GetIndex(from), from);
  std::fputs(" -> ", dotFile);
  WriteArrowEnd(dotFile, GetIndex(to), to);
  std::fprintf(dotFile, " [label = \"%g\"];\n", value);
}

void DotInputGenerator::AddState(int index) {
  if (!dotFile) return;
  std::fputc('\t', dotFile);
  WriteArrowEnd(dotFile, GetIndex(index), index);
  std::fputs(";\n", dotFile);
}

int DotInputGenerator::processFormalizm(const char* file) {
  int result = LoadDescription(file, 0);
  ClearDescription(0);
  return result;
}

void DotInputGenerator::processExplicit(const PrismModel& model) {
  if (!dotFile) return;
  for (const ExplicitTransition& t : model.transitions) {
    std::fputc('\t', dotFile);
    WriteArrowEnd(dotFile, PrismStateName(model, t.from).c_str(), t.from);
    std::fputs(" -> ", dotFile);
    WriteArrowEnd(dotFile, PrismStateName(model, t.to).c_str(), t.to);
    std::fprintf(dotFile, " [label = \"%g\"];\n", t.rate);
  }
}

void DotInputGenerator::finish() {
  if (!dotFile) return;
  std::fputs("}", dotFile);
  if (ownsFile_) std::fclose(dotFile);
  else std::fflush(dotFile);
  dotFile = nullptr;
}

// ---------------------------------------------------------- raw model file

namespace {

// Draws the section "Q" (the name compared exactly); every other section is
// only checked. Keywords are read without regard to case.
class RawDrawer : public RawFileVisitor {
 public:
  explicit RawDrawer(DotInputGenerator& generator) : generator_(generator) {}
  bool foundQ = false;  // some matrix section was named "Q"

  int openMatrix(const RawLine& line) override {
    // A section without a name is read and checked like any other, but not drawn.
    drawing_ = line.count > 1 && std::strcmp(line.tok[1], "Q") == 0;
    if (drawing_) foundQ = true;
    return 0;
  }
  int openVector(const RawLine&) override { return 0; }
  int closeSection(RawSection) override {
    drawing_ = false;
    return 0;
  }
  int matrixLine(const RawLine& line) override {
    if (!drawing_) return 0;
    const int from = ToIndex(line.tok[0]), to = ToIndex(line.tok[1]);
    const double rate = RawValue(line.tok[2]);
    // A zero rate on the diagonal only states that the state exists (tovrat
    // writes one for a last state without transitions): it is drawn alone.
    if (from == to && rate == 0.0)
      generator_.AddState(from);
    else
      generator_.Add(from, to, rate);
    return 0;
  }
  int vectorLine(const RawLine&) override { return 0; }

 private:
  // atoi for a token without sign, clamped so that a huge index cannot overflow.
  static int ToIndex(const char* token) {
    long value = RawIndex(token);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
  }

  DotInputGenerator& generator_;
  bool drawing_ = false;
};

}  // namespace

int DotInputGenerator::processRaw(const char* file) {
  RawDrawer drawer(*this);
  int status = WalkRawFile(file, drawer, true);
  if (status == 0 && !drawer.foundQ) {
    std::puts("Cannot find 'matrix Q' in raw file!");
    status = 1;
  }
  return status;
}

// ----------------------------------------------------------------- renderer

std::string RendererPath(const char* programPath) { return ProgramBeside(programPath, "dot"); }

int RunRenderer(const std::string& renderer, const char* dotFile, const char* picture) {
  std::string failure;
  if (RunProgramAndWait({renderer, "-Tgif", dotFile, "-o", picture}, -1, -1, &failure) == 0) return 0;
  std::fprintf(stderr, "Cannot run the renderer %s (%s)\n", renderer.c_str(), failure.c_str());
  return 1;
}
