#include "dotinputgenerator.h"

#include "childprocess.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <strings.h>
#include <vector>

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

void DotInputGenerator::gather(int from, int to, double rate) {
  if (!dotFile) return;
  const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(from)) << 32) |
                            static_cast<std::uint32_t>(to);
  auto [place, added] = at_.try_emplace(key, arrows_.size());
  if (added)
    arrows_.push_back(Arrow{from, to, rate});
  else
    arrows_[place->second].rate = rate;  // the later rate holds, as in every loader
}

void DotInputGenerator::Add(int from, int to, double value) { gather(from, to, value); }

void DotInputGenerator::AddState(int index) { gather(index, -1, 0.0); }

void DotInputGenerator::flushArrows(const PrismModel* model) {
  if (dotFile) {
    std::string a, b;
    auto name = [&](int index, std::string& keep) -> const char* {
      if (!model) return GetIndex(index);
      keep = PrismStateName(*model, index);
      return keep.c_str();
    };
    for (const Arrow& arrow : arrows_) {
      if (arrow.to >= 0 && arrow.rate == 0.0) continue;  // no transition
      std::fputc('\t', dotFile);
      WriteArrowEnd(dotFile, name(arrow.from, a), arrow.from);
      if (arrow.to < 0) {
        std::fputs(";\n", dotFile);
        continue;
      }
      std::fputs(" -> ", dotFile);
      WriteArrowEnd(dotFile, name(arrow.to, b), arrow.to);
      std::fprintf(dotFile, " [label = \"%g\"];\n", arrow.rate);
      ++arrowsWritten;
    }
  }
  arrows_.clear();
  at_.clear();
}

int DotInputGenerator::processFormalizm(const char* file) {
  int result = LoadDescription(file, 0);
  flushArrows();  // while the state names exist
  ClearDescription(0);
  return result;
}

void DotInputGenerator::processExplicit(const PrismModel& model) {
  for (const ExplicitTransition& t : model.transitions) gather(t.from, t.to, t.rate);
  flushArrows(&model);
}

void DotInputGenerator::finish() {
  if (!dotFile) return;
  flushArrows();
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
  flushArrows();  // what was read before an error is drawn
  if (status == 0 && !drawer.foundQ) {
    std::puts("Cannot find 'matrix Q' in raw file!");
    status = 1;
  }
  return status;
}

// ----------------------------------------------------------------- renderer

std::string RendererPath(const char* programPath) { return ProgramBeside(programPath, "dot"); }

const char* PictureFormatOf(const char* picture) {
  const char* dot = std::strrchr(picture, '.');
  const char* slash = std::strrchr(picture, '/');
  if (!dot || dot == picture || (slash && dot <= slash + 1)) return nullptr;  // ".gif" alone names no picture
  for (const char* format : {"gif", "png", "svg", "pdf"})
    if (strcasecmp(dot + 1, format) == 0) return format;
  return nullptr;
}

std::string AsDotArgument(const char* name) { return name[0] == '-' ? std::string("./") + name : name; }

int RunRenderer(const std::string& renderer, const char* dotFile, const char* writeTo, const char* picture,
                long long arrows) {
  const char* format = PictureFormatOf(picture);
  std::vector<std::string> argv = {renderer, std::string("-T") + (format ? format : "gif")};
  if (arrows > kLargeGraph) {
    // Network simplex of the placement phase: at most 0.2 iterations per
    // layout node instead of running to the optimum (measured: 27 s -> 8.5 s
    // of CPU on a 121-state queue with breakdowns; the picture stays readable).
    argv.push_back("-Gnslimit=0.2");
  }
  argv.push_back(AsDotArgument(dotFile));
  argv.push_back("-o");
  argv.push_back(AsDotArgument(writeTo));
  // Quiet for a quick picture; a line after a few seconds, then the elapsed time every ten.
  bool told = false;
  auto progress = [&](int seconds) {
    if (!told && seconds >= 3) {
      std::printf("dot is drawing %s (%lld arrows); large graphs take minutes...\n", picture, arrows);
      told = true;
    } else if (told && seconds % 10 == 0) {
      std::printf("  dot: %d s\n", seconds);
    }
    std::fflush(stdout);
  };
  const auto start = std::chrono::steady_clock::now();
  std::string failure;
  int status = RunProgramAndWait(argv, -1, -1, &failure, 1, progress);
  if (told) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    std::printf("dot ended after %lld s\n", static_cast<long long>(seconds.count()));
  }
  if (status == 0) return 0;
  std::fprintf(stderr, "Cannot run the renderer %s (%s)\n", renderer.c_str(), failure.c_str());
  return 1;
}
