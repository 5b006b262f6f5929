#include "dotinputgenerator.h"

#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

// ---------------------------------------------------------------- dot file

DotInputGenerator::DotInputGenerator(const char* dotFileName) {
  dotFile = std::fopen(dotFileName, "w");
  if (!dotFile) {
    std::printf("Cannot open .dot file! (%s)\n", dotFileName);
    return;
  }
  std::fputs("digraph G {\n", dotFile);
}

// finish() closes the file; a generator dropped without it (an error ended the
// run) still releases the stream, so the arrows written so far reach the disk.
DotInputGenerator::~DotInputGenerator() {
  if (dotFile) std::fclose(dotFile);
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
  std::fclose(dotFile);
  dotFile = nullptr;
}

// ---------------------------------------------------------- raw model file

namespace {

const char kDelimiters[] = " \n\r\t,;:(){}[]-_><=";
const int kLineSize = 1023;  // fgets reads at most 1022 characters of a line

enum RawSection { kTopLevel, kDescription, kMatrix, kVector };

struct RawReader {
  RawSection section = kTopLevel;
  bool drawing = false;    // the open matrix section is "Q"
  bool foundQ = false;     // some matrix section was named "Q"
  int line = 1;            // number of the line being read
};

// Splits text in place; keeps the first maxTokens tokens, returns their count.
int SplitTokens(char* text, char* tokens[], int maxTokens) {
  int count = 0;
  char* p = text;
  while (count < maxTokens) {
    p += std::strspn(p, kDelimiters);
    if (!*p) break;
    tokens[count++] = p;
    p += std::strcspn(p, kDelimiters);
    if (!*p) break;
    *p++ = '\0';
  }
  return count;
}

bool IsKeyword(const char* token, const char* keyword) { return strcasecmp(token, keyword) == 0; }

// atoi for a token without sign, clamped so that a huge index cannot overflow.
int ToIndex(const char* token) {
  long value = std::strtol(token, nullptr, 10);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// A line at top level; 0, or 1 after the error message.
int ReadTopLevel(RawReader& reader, char* tokens[], int count) {
  const char* first = tokens[0];
  if (IsKeyword(first, "type")) return 0;
  if (IsKeyword(first, "description")) {
    reader.section = kDescription;
    return 0;
  }
  if (IsKeyword(first, "matrix")) {
    // A section without a name is read and checked like any other, but not drawn.
    reader.section = kMatrix;
    reader.drawing = count > 1 && std::strcmp(tokens[1], "Q") == 0;
    if (reader.drawing) reader.foundQ = true;
    return 0;
  }
  if (IsKeyword(first, "vector")) {
    reader.section = kVector;
    return 0;
  }
  std::fprintf(stderr, "In line %d: unexpected token '%s'!\n", reader.line, first);
  return 1;
}

// A line inside a matrix section; 0, or 1 after the error message.
int ReadMatrixLine(DotInputGenerator& generator, const RawReader& reader, char* tokens[],
                   int count) {
  if (count < 2) {
    std::fprintf(stderr, "'To' field missing in matrix definition (line %d)\n", reader.line);
    return 1;
  }
  if (count < 3) {
    std::fprintf(stderr, "'Rate' field missing in matrix definition (line %d)\n", reader.line);
    return 1;
  }
  if (reader.drawing) generator.Add(ToIndex(tokens[0]), ToIndex(tokens[1]), std::atof(tokens[2]));
  return 0;
}

// One line of the file; 0, or 1 after an error message.
int ReadRawLine(DotInputGenerator& generator, RawReader& reader, char* text) {
  char* tokens[3];
  int count = SplitTokens(text, tokens, 3);
  if (count == 0) return 0;
  if (reader.section == kTopLevel) return ReadTopLevel(reader, tokens, count);
  if (IsKeyword(tokens[0], "end")) {
    reader.section = kTopLevel;
    reader.drawing = false;
    return 0;
  }
  if (reader.section == kMatrix) return ReadMatrixLine(generator, reader, tokens, count);
  if (reader.section == kVector && count < 2) {
    std::fprintf(stderr, "'Value' field missing in vector definition (line %d)\n", reader.line);
    return 1;
  }
  return 0;  // a description line, or a vector element: nothing to draw
}

}  // namespace

int DotInputGenerator::processRaw(const char* file) {
  FILE* in = std::fopen(file, "r");
  if (!in) {
    std::fputs("Can not open input file!\n", stderr);
    return 1;
  }
  RawReader reader;
  char text[kLineSize];
  int status = 0;
  while (status == 0 && std::fgets(text, kLineSize, in)) {
    status = ReadRawLine(*this, reader, text);
    ++reader.line;
  }
  std::fclose(in);
  if (status == 0 && !reader.foundQ) {
    std::puts("Cannot find 'matrix Q' in raw file!");
    status = 1;
  }
  return status;
}

// ----------------------------------------------------------------- renderer

static bool IsProgramFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string RendererPath(const char* programPath) {
  std::string path = programPath ? programPath : "";
  std::string::size_type cut = path.find_last_of("/\\");
  if (cut != std::string::npos) {
    std::string beside = path.substr(0, cut + 1) + "dot";
    if (IsProgramFile(beside)) return beside;
  }
  return "dot";
}

// Waits for the child; its wait status, or -1 when waiting failed.
static int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int RunRenderer(const std::string& renderer, const char* dotFile, const char* picture) {
  char* argv[] = {const_cast<char*>(renderer.c_str()), const_cast<char*>("-Tgif"),
                  const_cast<char*>(dotFile), const_cast<char*>("-o"),
                  const_cast<char*>(picture), nullptr};
  std::fflush(stdout);
  pid_t pid = 0;
  int error = posix_spawnp(&pid, renderer.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) {
    std::fprintf(stderr, "Cannot run the renderer %s (%s)\n", renderer.c_str(), std::strerror(error));
    return 1;
  }
  int status = WaitFor(pid);
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  if (status == -1)
    std::fprintf(stderr, "Cannot run the renderer %s (no exit status)\n", renderer.c_str());
  else if (WIFEXITED(status))
    std::fprintf(stderr, "Cannot run the renderer %s (exit status %d)\n", renderer.c_str(),
                 WEXITSTATUS(status));
  else
    std::fprintf(stderr, "Cannot run the renderer %s (ended by signal %d)\n", renderer.c_str(),
                 WTERMSIG(status));
  return 1;
}
