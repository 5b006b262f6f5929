/*
 * Turns the command-line inputs into a QueryModel: LoadQueryModel reads the generator, R, P0 and
 * state names through LoadModelInput, then reads the target set. A target file is either an extra
 * description definition or a raw vector section walked by TargetSection. CompleteQueryModel then
 * builds the generator and fills in default vectors. A PRISM label, when one is asked for, is read
 * last from the base's ".lab" file and replaces the target marks. Each refusal is printed, and the
 * call returns its status, 1 or whatever a callee returned.
 */
#include "querymodel.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include "modelinput.h"
#include "rawfile.h"

namespace {

// The one vector section of a -target file, sized to the model's states.
class TargetSection : public RawFileVisitor {
 public:
  // Holds a reference, so the caller's vector must outlive the walk; its size, set beforehand to
  // the state count, is the index range that vectorLine checks.
  explicit TargetSection(std::vector<double>& v) : v_(v) {}
  int openMatrix(const RawLine& line) override {
    std::fprintf(stderr, "In line %d: a target file holds one vector section, no matrix!\n",
                 line.number);
    return 1;
  }
  int openVector(const RawLine& line) override {
    // Post-increment: the first section passes with sections_ at 0, and every later one is
    // refused, e.g. a second "vector U" section.
    if (sections_++ > 0) {
      std::fprintf(stderr, "In line %d: a target file holds one vector section only!\n",
                   line.number);
      return 1;
    }
    return 0;
  }
  int matrixLine(const RawLine&) override { return 1; }
  int vectorLine(const RawLine& line) override {
    // tok[0] is the state index and tok[1] the value; any negative result and any index at or past
    // the state count is refused, e.g. '7' with 3 states.
    const long index = RawIndex(line.tok[0]);
    if (index < 0 || index >= static_cast<long>(v_.size())) {
      std::fprintf(stderr, "In line %d: state index '%s' is outside the model's %zu states!\n",
                   line.number, line.tok[0], v_.size());
      return 1;
    }
    const double value = RawValue(line.tok[1]);
    if (!std::isfinite(value)) {
      std::fprintf(stderr, "In line %d: value '%s' is not a finite number!\n", line.number,
                   line.tok[1]);
      return 1;
    }
    // A repeated index overwrites the earlier value; states not listed keep the 0 the caller
    // filled in.
    v_[index] = value;
    return 0;
  }

 private:
  std::vector<double>& v_;
  int sections_ = 0;
};

int Fail(const std::string& text) { return ModelArgFail(text); }

}  // namespace

std::string QueryModel::stateName(int s) const {
  // Falls back to the number when names is too short or the entry is empty, e.g. state 2 of an
  // unnamed model gives "2".
  if (s >= 0 && s < static_cast<int>(names.size()) && !names[s].empty()) return names[s];
  return std::to_string(s);
}

bool IsRawVectorFile(const std::string& file) {
  std::ifstream in(file);
  std::string word;
  // Only the first whitespace-separated word is read; a missing or empty file gives false and so
  // counts as a description.
  return in >> word && word == "vector";
}

int ReadPrismLabel(const std::string& labFile, const std::string& label, int states,
                   std::vector<unsigned char>& marked, std::string& message) {
  std::ifstream in(labFile);
  if (!in) {
    message = "Cannot read the label file '" + labFile + "'!";
    return 1;
  }
  std::string line;
  std::getline(in, line);
  // 0="init" 1="deadlock" …: the number of the label asked for.
  std::istringstream decls(line);
  std::string decl, number;
  // The number is what precedes the suffix ="label": for 1="down" and label down, the suffix is 7
  // characters and the number is "1". The size test keeps the number non-empty, and a repeated
  // declaration leaves the last one.
  for (std::string d; decls >> d;)
    if (d.size() > label.size() + 3 && d.compare(d.size() - label.size() - 3, std::string::npos,
                                                 "=\"" + label + "\"") == 0)
      number = d.substr(0, d.size() - label.size() - 3);
  if (number.empty()) {
    message = "The label file '" + labFile + "' declares no label \"" + label + "\"!";
    return 1;
  }
  marked.assign(states, 0);
  // lineNo starts at 2 because the first line held the declarations, so messages name the file's
  // own lines.
  for (int lineNo = 2; std::getline(in, line); ++lineNo) {
    std::istringstream words(line);
    std::string state;
    if (!(words >> state)) continue;
    char* end = nullptr;
    const long s = std::strtol(state.c_str(), &end, 10);
    // The first word must be a number followed by exactly one ':' (end points at that colon), e.g.
    // "2:" gives s = 2 within [0, states).
    if (state.empty() || state.back() != ':' || end != state.c_str() + state.size() - 1 || s < 0 ||
        s >= states) {
      message = labFile + ", line " + std::to_string(lineNo) +
                ": a line must start with 'state:', the state below " + std::to_string(states);
      return 1;
    }
    for (std::string w; words >> w;)
      if (w == number) marked[s] = 1;
  }
  return 0;
}

int LoadQueryModel(const QueryInput& in, QueryModel& model) {
  ModelData data;
  ModelInputRules rules;
  rules.keepNames = in.keepNames;
  // A target file whose first word is not "vector" is loaded by LoadModelInput as one more
  // definition, named "Target".
  const bool describedTarget = !in.targetFile.empty() && !IsRawVectorFile(in.targetFile);
  if (describedTarget) rules.after.push_back({ModelInput::kDefinition, "Target", in.targetFile});
  if (LoadModelInput(in.m, rules, data) != 0) return 1;
  std::string prismBase;
  // When several PRISM inputs are given, the last one's file is the base for the label file.
  for (const ModelInput& input : in.m.inputs)
    if (input.kind == ModelInput::kPrism) prismBase = input.file;
  const int n = data.Q.n;
  std::vector<double> target;
  // With no states, target stays empty; CompleteQueryModel then refuses the empty model.
  if (!in.targetFile.empty() && n > 0) {
    if (describedTarget) {
      target = std::move(data.vectors["Target"]);
    } else {
      target.assign(n, 0.0);
      TargetSection section(target);
      // target was zero-filled to n, so the states the raw section leaves out are not targets.
      if (WalkRawFile(in.targetFile.c_str(), section, false) != 0) return 1;
    }
  }
  model.names = std::move(data.names);
  // A vector the input did not give comes back empty, which CompleteQueryModel takes as the
  // default; a given one is moved out of data.
  auto given = [&](const char* name) {
    return data.has(name) ? std::move(data.vectors[name]) : std::vector<double>();
  };
  if (int status = CompleteQueryModel(std::move(data.Q), given("R"), given("P0"), target, model))
    return status;
  if (!in.label.empty()) {
    std::string message;
    // n was read before data.Q was moved; the label's marks replace any target set by
    // CompleteQueryModel.
    if (ReadPrismLabel(prismBase + ".lab", in.label, n, model.target, message) != 0)
      return Fail(message);
  }
  return 0;
}

int CompleteQueryModel(TripletMatrix&& arrivals, const std::vector<double>& R,
                       const std::vector<double>& P0, const std::vector<double>& target,
                       QueryModel& model) {
  const int n = arrivals.n;
  buildGenerator(std::move(arrivals), model.Q);
  if (n <= 0 || model.Q.n <= 0) return Fail("The model has no states!");
  for (auto [v, name] : {std::pair{&R, "R"}, {&P0, "P0"}}) {
    // Empty vectors skip the length check, since they get defaults; a non-empty text from
    // WrongLengthText is the refusal.
    const std::string wrong = v->empty() ? "" : WrongLengthText(name, static_cast<long long>(v->size()), n);
    if (!wrong.empty()) return Fail(wrong);
  }
  auto take = [n](const std::vector<double>& v, const char* name, std::vector<double>& into) {
    if (v.empty()) FillDefaultVector(into, name, n, stdout);
    else into = v;
  };
  take(R, "R", model.R);
  take(P0, "P0", model.P0);
  if (!target.empty()) {
    model.target.assign(n, 0);
    // Any non-zero value marks a target, negative ones included; target must hold at least n
    // entries, as both sources in LoadQueryModel provide.
    for (int s = 0; s < n; ++s) model.target[s] = target[s] != 0.0;
  }
  return 0;
}
