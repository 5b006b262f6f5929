// tovrat: turns model descriptions of the generator Q, the reward vector R
// and the initial distribution P0 into one raw model file.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "matrixloader.h"
#include "modelargs.h"
#include "modelinput.h"
#include "outofmemory.h"
#include "outputfile.h"
#include "resultformat.h"
#include "spmatrix.h"
#include "textsink.h"

namespace {

const char* const kUsage[] = {
    "Usage:",
    "With input given by the formalizm:",
    "  tovrat -formalizm Q=<q matr. file> R=<R vect. file> P0=... [-o <outfile>] [options]",
    "With PRISM's explicit files:",
    "  tovrat -prism <base> [-srew <file>] [-o <outfile>] [options]",
};

[[noreturn]] void failWith(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  std::exit(1);
}

// A loaded vector as the writer's container; the loaded one is released.
fullvector Taken(std::vector<double>& from) {
  fullvector v(static_cast<int>(from.size()));
  std::copy(from.begin(), from.end(), v.vec);
  std::vector<double>().swap(from);
  return v;
}

int gPrecision = 0;  // -precision of this run

// Every number as the shortest plain decimal text that reads back as the
// same double (or as the value rounded to -precision digits): the raw format
// splits tokens at '-', so "1e-05" would not do.
void writeNumber(TextSink& out, double v) {
  if (gPrecision > 0) v = std::strtod(FormatNumber(v, gPrecision).c_str(), nullptr);
  out.Fixed(v);
}

void writeVector(TextSink& out, const char* name, const fullvector& v) {
  out << "vector " << name << '\n';
  for (int i = 0; i < v.n; ++i) {
    if (!(v[i] > 0)) continue;
    out << '\t' << i << " : ";
    writeNumber(out, v[i]);
    out << '\n';
  }
  out << "end\n\n";
}

// A rate of 0 stands for no transition (a later 0 removes an earlier rate).
void writeRaw(std::FILE* file, const CsrMatrix& q, const fullvector& r, const fullvector& p0) {
  TextSink out(file);
  out << "matrix Q\n";
  int highest = -1;  // the largest state index the transitions name
  for (int i = 0; i < q.n; ++i) {
    for (int e = q.ptr[i]; e < q.ptr[i + 1]; ++e) {
      if (q.Value(i, e) == 0.0) continue;
      out << '\t' << i << " -> " << q.col[e] << " : ";
      writeNumber(out, q.Value(i, e));
      out << '\n';
      highest = std::max(highest, std::max(i, q.col[e]));
    }
  }
  // A reader sizes the model by the largest index it meets; a zero rate on
  // the last state's diagonal states the dimension when no transition does.
  if (q.n > 0 && highest < q.n - 1) out << '\t' << q.n - 1 << " -> " << q.n - 1 << " : 0\n";
  out << "end\n\n";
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
  EchoFullRows(q);
  std::printf("--------------------------\nVector R:\n");
  r.print();
  std::printf("--------------------------\nVector P0:\n");
  p0.print();
}

}  // namespace

int main(int argc, char** argv) {
  ExitCleanlyWhenOutOfMemory();
  bool help = argc == 2 && IsHelpOption(argv[1]);
  ModelArgRules rules;
  rules.vectors = {"R", "P0"};
  rules.raw = false;
  rules.csv = false;
  rules.normalized = false;
  rules.timeGrid = false;
  rules.threads = false;
  rules.prismGivesMatrix = false;
  rules.vectorBeforeMatrix = [](const std::string& name, const std::string&) {
    return "The generator must be given before the vector " + name + ": put Q=<q matr. file> first!";
  };
  rules.missingMatrix = "Missing the generator: give -formalizm Q=<q matr. file>!";
  if (argc < 2 || help) {
    for (const char* line : kUsage) std::printf("%s\n", line);
    std::printf("%sOptions:\n", DefaultValuesUsage(rules.vectors).c_str());
    PrintSharedOptionsUsage(rules);
    return help ? 0 : 1;
  }
  ModelArgs args;
  if (int status = ParseModelArgs(argc, argv, rules, args)) return status;
  bool haveQ = false, havePrism = false;
  for (const ModelInput& in : args.inputs) {
    haveQ = haveQ || in.name == "Q";
    havePrism = havePrism || in.kind == ModelInput::kPrism;
  }
  if (haveQ && havePrism) failWith("Give the model either by -formalizm or by -prism, not both!");
  ModelData model;
  ModelInputRules input;
  // Notices go to standard error: the raw file may be going to standard output.
  input.notices = stderr;
  if (LoadModelInput(args, input, model) != 0) std::exit(1);
  for (const char* name : {"R", "P0"})
    if (!model.has(name)) FillDefault(model, name, model.Q.n, stderr);
  fullvector r = Taken(model.vectors["R"]), p0 = Taken(model.vectors["P0"]);
  // The transitions are written from one compressed matrix; the triplets go.
  CsrMatrix compressed;
  buildTransitions(std::move(model.Q), compressed);
  if (args.echo) printModel(compressed, r, p0);
  if (args.test) return 0;
  refuseNegative("R", r);
  refuseNegative("P0", p0);

  gPrecision = args.format.precision;
  // The raw file replaces an old one only once it is complete.
  std::FILE* out = stdout;
  OutputFile file;
  if (!args.outFile.empty()) {
    std::string why;
    out = file.Open(args.outFile, ModelInputFiles(args), &why);
    if (out == nullptr) failWith("Can not create output file '" + args.outFile + "'! (" + why + ")");
  }
  writeRaw(out, compressed, r, p0);
  bool ok = std::fflush(out) == 0 && !std::ferror(out);
  if (out != stdout) ok = file.Commit() && ok;
  if (!ok) failWith(args.outFile.empty() ? std::string("Can not write the output!")
                                     : "Can not write output file '" + args.outFile + "'!");
  return 0;
}
