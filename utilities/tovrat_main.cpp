// tovrat: turns model descriptions of the generator Q, the reward vector R
// and the initial distribution P0 into one raw model file.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "matrixloader.h"
#include "outputfile.h"
#include "resultformat.h"
#include "spmatrix.h"

namespace {

const char* const kUsage[] = {
    "Usage:",
    "With raw input data:",
    "  tovrat -formalizm Q=<q matr. file> R=<R vect. file> P0=... -o <outfile>",
    "  default values:",
    "     Q: no default value, mandatory input",
    "     R: vector of ones",
    "     P0: steady state distribution",
};

struct Options {
  std::string output;  // empty: standard output
  bool verbose = false;
  bool testOnly = false;
  bool haveQ = false;
  std::string prismBase, srew;  // PRISM's explicit files, read after the options
  int precision = 0;             // -precision: significant digits; 0: every digit needed
};

[[noreturn]] void failWith(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  std::exit(1);
}

bool startsWith(const char* arg, const char* prefix) {
  return std::strncmp(arg, prefix, std::strlen(prefix)) == 0;
}

bool isDefinition(const char* arg) {
  return startsWith(arg, "Q=") || startsWith(arg, "R=") || startsWith(arg, "P0=");
}

// Loads one "Q=", "R=" or "P0=" definition. The vectors are sized from Q, so
// a vector given before Q has no length yet and is rejected.
void loadDefinition(const char* arg, TovratLoader& loader, TripletMatrix& q, fullvector& r,
                    fullvector& p0, Options& opt, bool& haveR, bool& haveP0) {
  if (startsWith(arg, "Q=")) {
    loader.addMatrix("Q", &q);
    loader.loadMatrix("Q", arg + 2);
    opt.haveQ = true;
    return;
  }
  bool isR = startsWith(arg, "R=");
  const char* name = isR ? "R" : "P0";
  if (!opt.haveQ)
    failWith(std::string("The generator must be given before the vector ") + name +
             ": put Q=<q matr. file> first!");
  fullvector& v = isR ? r : p0;
  v.init(q.n);
  loader.addVector(name, &v);
  loader.loadVector(name, arg + (isR ? 2 : 3));
  (isR ? haveR : haveP0) = true;
}

// PRISM's explicit files give Q, R (ones without a reward file) and P0
// (state 0 without labels, with the usual notice).
void loadPrism(const Options& opt, TovratLoader& loader, TripletMatrix& q, fullvector& r,
               fullvector& p0, bool& haveR, bool& haveP0) {
  PrismModel model;
  std::string message;
  if (ReadPrismModel(opt.prismBase, opt.srew, model, message) != 0) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
  }
  for (const std::string& notice : model.notices) std::printf("%s\n", notice.c_str());
  loader.addMatrix("Q", &q);
  if (loader.loadTransitions("Q", model.states, model.transitions) != 0) std::exit(1);
  r.init(model.states);
  for (int i = 0; i < model.states; ++i) r[i] = model.R[i];
  haveR = true;
  if (model.hasInit) {
    p0.init(model.states);
    for (int i = 0; i < model.states; ++i) p0[i] = model.P0[i];
    haveP0 = true;
  }
}

int gPrecision = 0;  // -precision of this run

// Every number as the shortest plain decimal text that reads back as the
// same double (or as the value rounded to -precision digits): the raw format
// splits tokens at '-', so "1e-05" would not do.
void writeNumber(std::FILE* out, double v) {
  if (gPrecision > 0) v = std::strtod(FormatNumber(v, gPrecision).c_str(), nullptr);
  char text[400];
  auto result = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
  std::fwrite(text, 1, static_cast<size_t>(result.ptr - text), out);
}

void writeVector(std::FILE* out, const char* name, const fullvector& v) {
  std::fprintf(out, "vector %s\n", name);
  for (int i = 0; i < v.n; ++i) {
    if (!(v[i] > 0)) continue;
    std::fprintf(out, "\t%d : ", i);
    writeNumber(out, v[i]);
    std::fputc('\n', out);
  }
  std::fprintf(out, "end\n\n");
}

// A rate of 0 stands for no transition (a later 0 removes an earlier rate).
void writeRaw(std::FILE* out, const CsrMatrix& q, const fullvector& r, const fullvector& p0) {
  std::fprintf(out, "matrix Q\n");
  int highest = -1;  // the largest state index the transitions name
  for (int i = 0; i < q.n; ++i) {
    for (int e = q.ptr[i]; e < q.ptr[i + 1]; ++e) {
      if (q.val[e] == 0.0) continue;
      std::fprintf(out, "\t%d -> %d : ", i, q.col[e]);
      writeNumber(out, q.val[e]);
      std::fputc('\n', out);
      highest = std::max(highest, std::max(i, q.col[e]));
    }
  }
  // A reader sizes the model by the largest index it meets; a zero rate on
  // the last state's diagonal states the dimension when no transition does.
  if (q.n > 0 && highest < q.n - 1) std::fprintf(out, "\t%d -> %d : 0\n", q.n - 1, q.n - 1);
  std::fprintf(out, "end\n\n");
  writeVector(out, "R", r);
  writeVector(out, "P0", p0);
}

// The raw format cannot carry a sign (the minus is a delimiter), so a
// negative value would be read back as positive: refuse it.
void refuseNegative(const char* name, const fullvector& v) {
  for (int i = 0; i < v.n; ++i)
    if (v[i] < 0)
      failWith(std::string("Vector ") + name + " has the negative value " + FormatNumber(v[i], 6) +
               " in state " + std::to_string(i) +
               ": a raw model file cannot hold negative values!");
}

void printModel(const CsrMatrix& q, const fullvector& r, const fullvector& p0) {
  std::printf("Matrix Q:\n");
  std::vector<double> row(q.n, 0.0);
  for (int i = 0; i < q.n; ++i) {
    for (int e = q.ptr[i]; e < q.ptr[i + 1]; ++e) row[q.col[e]] = q.val[e];
    for (int j = 0; j < q.n; ++j) std::printf("%g\t", row[j]);
    std::printf("\n");
    for (int e = q.ptr[i]; e < q.ptr[i + 1]; ++e) row[q.col[e]] = 0.0;
  }
  std::printf("--------------------------\nVector R:\n");
  r.print();
  std::printf("--------------------------\nVector P0:\n");
  p0.print();
}

}  // namespace

int main(int argc, char** argv) {
  bool help = argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
  if (argc < 2 || help) {
    for (const char* line : kUsage) std::printf("%s\n", line);
    return help ? 0 : 1;
  }
  std::vector<std::string> inputs;  // the input files, which the result must not replace
  for (int a = 1; a < argc; ++a) {
    if (isDefinition(argv[a])) inputs.push_back(argv[a] + (startsWith(argv[a], "P0=") ? 3 : 2));
    if (a + 1 < argc && std::strcmp(argv[a], "-srew") == 0) inputs.push_back(argv[a + 1]);
    if (a + 1 < argc && std::strcmp(argv[a], "-prism") == 0)
      for (const char* ext : {".tra", ".srew", "1.srew", ".lab", ".sta"})
        inputs.push_back(std::string(argv[a + 1]) + ext);
  }
  TovratLoader loader;
  TripletMatrix q;
  fullvector r, p0;
  Options opt;
  bool haveR = false, haveP0 = false;
  for (int a = 1; a < argc; ++a) {
    const char* arg = argv[a];
    if (std::strcmp(arg, "-o") == 0) {
      if (a + 1 >= argc) failWith("Missing output file name!");
      opt.output = argv[++a];
    } else if (std::strcmp(arg, "-formalizm") == 0) {
      if (a + 1 >= argc) failWith("Missing the names of the matrix/vector definition files!");
      while (a + 1 < argc && isDefinition(argv[a + 1]))
        loadDefinition(argv[++a], loader, q, r, p0, opt, haveR, haveP0);
    } else if (std::strcmp(arg, "-prism") == 0) {
      if (a + 1 >= argc) failWith("Missing the base name of the PRISM files!");
      opt.prismBase = argv[++a];
    } else if (std::strcmp(arg, "-srew") == 0) {
      if (a + 1 >= argc) failWith("Missing the name of the state reward file!");
      opt.srew = argv[++a];
    } else if (std::strcmp(arg, "-precision") == 0) {
      if (a + 1 >= argc) failWith("Missing the argument of option '-precision'!");
      if (!ParsePrecision(argv[a + 1], opt.precision)) failWith(PrecisionError(argv[a + 1]));
      ++a;
    } else if (std::strcmp(arg, "-v") == 0) {
      opt.verbose = true;
    } else if (std::strcmp(arg, "-t") == 0) {
      opt.testOnly = true;
    } else {
      failWith(std::string("Unknown option: '") + arg + "'!");
    }
  }
  if (!opt.srew.empty() && opt.prismBase.empty()) failWith("Option '-srew' needs '-prism <base>'!");
  if (!opt.prismBase.empty()) {
    if (opt.haveQ) failWith("Give the model either by -formalizm or by -prism, not both!");
    loadPrism(opt, loader, q, r, p0, haveR, haveP0);
    opt.haveQ = true;
  }
  if (!opt.haveQ) failWith("Missing the generator: give -formalizm Q=<q matr. file>!");
  if (!haveR) {
    r.init(q.n);
    r.cset(1.0);
  }
  if (!haveP0) {
    p0.init(q.n);
    if (p0.n > 0) p0[0] = 1.0;
    std::printf("Steady state solver not yet implemented, starting from state 0 instead.\n");
  }
  // The transitions are written from one compressed matrix; the triplets go.
  CsrMatrix compressed;
  buildTransitions(q, compressed);
  std::vector<Triplet>().swap(q.entries);
  if (opt.verbose) printModel(compressed, r, p0);
  if (opt.testOnly) return 0;
  refuseNegative("R", r);
  refuseNegative("P0", p0);

  gPrecision = opt.precision;
  // The raw file replaces an old one only once it is complete.
  std::FILE* out = stdout;
  OutputFile file;
  if (!opt.output.empty()) {
    std::string why;
    out = file.Open(opt.output, inputs, &why);
    if (out == nullptr) failWith("Can not create output file '" + opt.output + "'! (" + why + ")");
  }
  writeRaw(out, compressed, r, p0);
  bool ok = std::fflush(out) == 0 && !std::ferror(out);
  if (out != stdout) ok = file.Commit() && ok;
  if (!ok) failWith(opt.output.empty() ? std::string("Can not write the output!")
                                       : "Can not write output file '" + opt.output + "'!");
  return 0;
}
