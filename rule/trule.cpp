// TRule: loading a compiled description, the symbol store and its accessors.
#include <cstdio>
#include <cstring>
#include <string>

#include "compiler.h"
#include "console.h"
#include "trule_impl.h"

namespace {

// The compiled description being read, held in memory.
struct CompiledText {
  const char* at;
  const char* end;
};

// One line of any length including its newline; false at the end of the text.
bool ReadLine(CompiledText& f, std::string& line) {
  const char* start = f.at;
  while (f.at < f.end && *f.at++ != '\n') {
  }
  line.assign(start, f.at);
  return !line.empty();
}

// The same from a file (LoadCode).
bool ReadLine(FILE* f, std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line.empty();
}

bool StartsWith(const std::string& line, const char* prefix) {
  return line.compare(0, std::strlen(prefix), prefix) == 0;
}

// Reads one code block ("# CODE" ... " t-RETURN"); 1 when the next line is no
// block start (that line is consumed). A block longer than `limit` characters,
// or one cut off by the end of the input, ends the process.
template <class Source>
int ReadBlock(Source& f, std::string& text, size_t limit) {
  static const std::string kReturnLine = std::string(" ") + InstructionOf(OP_RETURN).spelling + "\n";
  text.clear();
  std::string line;
  if (!ReadLine(f, line) || line != "# CODE\n") return 1;
  size_t total = 0;
  for (;;) {
    bool got = ReadLine(f, line);
    total += line.size();
    if (!got || total > limit) Abort("Internal error-1");
    text += line;
    if (line == kReturnLine) return 0;
  }
}

// Blocks of a description loaded from memory have no length limit: a long
// expression is only as large as its code.
int ReadBlock(CompiledText& f, std::string& text) { return ReadBlock(f, text, std::string::npos); }

int ReadProgram(CompiledText& f, Program& program) {
  std::string text;
  int status = ReadBlock(f, text);
  DecodeCode(text.c_str(), program);
  return status;
}

int ExtraIndex(const std::vector<std::string>& extras, const char* name) {
  for (size_t i = 0; i < extras.size(); ++i)
    if (extras[i] == name) return static_cast<int>(i);
  return -1;
}

// True when component k of the descriptor is just state variable k.
bool IsIdentity(const std::vector<Program>& comps, const std::vector<StateVariable>& vars) {
  if (comps.size() != vars.size() || comps.empty()) return false;
  for (size_t k = 0; k < comps.size(); ++k) {
    const std::vector<Instr>& c = comps[k].code;
    if (c.size() != 2 || c[0].op != OP_PUSHVAR || c[0].arg != vars[k].id || c[1].op != OP_RETURN) return false;
  }
  return true;
}

}  // namespace

// Reads the Rule line's texts and blocks and either delivers the element at
// once (both ends extra states) or stores the rule for Generate.
static const char* LoadRule(TRuleImpl& r, TRule& self, CompiledText& f, const std::string& line, int indexOnly) {
  // a, b: the first and second descriptor texts (vector rules: b is the value)
  std::vector<char> a(line.size() + 1, '\0'), b(line.size() + 1, '\0'), guardText(line.size() + 1, '\0');
  bool guarded = line.size() > 5 && line[5] == 'B';
  const char* texts = line.size() > 7 ? line.c_str() + 7 : "";
  RuleEntry rule;
  if (guarded) {
    std::sscanf(texts, "%s %s %s", guardText.data(), a.data(), b.data());
    rule.guarded = true;
    ReadProgram(f, rule.guard);
  } else {
    std::sscanf(texts, "%s %s", a.data(), b.data());
  }
  bool matrix = r.mode == 1;
  bool fromExtra = a[0] == '@';
  bool toExtra = matrix && b[0] == '@';
  Program value;
  if (fromExtra && (!matrix || toExtra)) {  // a direct element, delivered while loading
    ReadProgram(f, value);
    double v = Execute(value, r.symbols);
    int from = ExtraIndex(r.extraStates, a.data());
    int to = matrix ? ExtraIndex(r.extraStates, b.data()) : 0;
    if (from >= 0 && to >= 0 && indexOnly == 0) {
      if (matrix) self.Add(from, to, v);
      else self.Add(from, v);
      ++r.directElements;
    }
    return nullptr;
  }
  if (static_cast<int>(r.rules.size()) >= kMaxRules) return "Too many rules";
  size_t width = r.vars.size();
  rule.sourceIndex = fromExtra ? ExtraIndex(r.extraStates, a.data()) : -1;
  if (fromExtra && rule.sourceIndex < 0) rule.sourceIndex = -3;  // unknown extra state: never delivers
  rule.targetIndex = !matrix ? -2 : toExtra ? ExtraIndex(r.extraStates, b.data()) : -1;
  if (toExtra && rule.targetIndex < 0) rule.targetIndex = -3;
  if (!fromExtra) rule.source.resize(width);
  for (Program& p : rule.source) ReadProgram(f, p);
  if (matrix && !toExtra) rule.target.resize(width);
  for (Program& p : rule.target) ReadProgram(f, p);
  ReadProgram(f, rule.rate);
  rule.sourceIsCurrent = !fromExtra && IsIdentity(rule.source, r.vars);
  r.rules.push_back(std::move(rule));
  return nullptr;
}

// Const:/Var:/State lines: the symbol's ID must fit the store.
static bool SymbolIdFits(int id) { return id >= 0 && id < kMaxSymbols; }

static const char* LoadConst(TRuleImpl& r, const std::string& line) {
  std::vector<char> name(line.size() + 1, '\0');
  double value = 0.0;
  int id = 0;
  if (std::sscanf(line.c_str(), "Const: %s = %lg ID %i", name.data(), &value, &id) != 3) return "Invalid input";
  if (!SymbolIdFits(id)) return "Too many symbols";
  r.symbols.SetName(id, name.data());
  for (const auto& o : r.overrides)
    if (o.first == name.data()) {
      value = o.second;
      break;
    }
  r.symbols.value[id] = value;
  return nullptr;
}

static const char* LoadVar(TRuleImpl& r, CompiledText& f, const std::string& line) {
  std::vector<char> name(line.size() + 1, '\0'), text(line.size() + 1, '\0');
  int id = 0;
  if (std::sscanf(line.c_str(), "Var: %s = %s ID %i", name.data(), text.data(), &id) != 3) return "Invalid input";
  if (!SymbolIdFits(id)) return "Too many symbols";
  r.symbols.SetName(id, name.data());
  Program code;
  ReadProgram(f, code);
  Execute(code, r.symbols);
  return nullptr;
}

static const char* LoadStateVariable(TRuleImpl& r, CompiledText& f, const std::string& line) {
  if (r.Width() >= kMaxStateVariables) return "Too many states";
  std::vector<char> name(line.size() + 1, '\0');
  int id = 0;
  if (std::sscanf(line.c_str() + 5, "%i %s", &id, name.data()) != 2) return "Invalid input";
  if (!SymbolIdFits(id)) return "Too many symbols";
  r.symbols.SetName(id, name.data());
  StateVariable v{id, Program(), Program()};
  ReadProgram(f, v.lo);
  ReadProgram(f, v.hi);
  r.vars.push_back(std::move(v));
  return nullptr;
}

static const char* LoadConditions(TRuleImpl& r, CompiledText& f) {
  for (;;) {
    std::string text;
    if (ReadBlock(f, text) == 1) return nullptr;  // the End_Condition line
    if (static_cast<int>(r.conditions.size()) >= kMaxConditions) return "Too many conditions";
    r.conditions.emplace_back();
    DecodeCode(text.c_str(), r.conditions.back());
  }
}

// Acts on one line of the compiled description. Returns an error message,
// or nullptr; *done is set at END.
static const char* LoadLine(TRuleImpl& r, TRule& self, CompiledText& f, const std::string& line, int indexOnly,
                            bool* done) {
  if (StartsWith(line, "Const:")) return LoadConst(r, line);
  if (StartsWith(line, "Var:")) return LoadVar(r, f, line);
  if (StartsWith(line, "ExtraState")) {
    if (static_cast<int>(r.extraStates.size()) >= kMaxExtraStates) return "Too many extra states";
    std::vector<char> name(line.size() + 1, '\0');
    std::sscanf(line.c_str() + 10, "%s", name.data());
    r.extraStates.push_back(name.data());
    return nullptr;
  }
  if (StartsWith(line, "State")) return LoadStateVariable(r, f, line);
  if (StartsWith(line, "Condition")) return LoadConditions(r, f);
  if (StartsWith(line, "End_Condition")) return nullptr;
  if (StartsWith(line, "Code")) {
    if (static_cast<int>(r.codeLines.size()) >= kMaxCodeLines) return "Too many code lines";
    r.codeLines.emplace_back();
    ReadProgram(f, r.codeLines.back());
    return nullptr;
  }
  if (StartsWith(line, "Rule")) return LoadRule(r, self, f, line, indexOnly);
  if (StartsWith(line, "Matrix") || StartsWith(line, "Vector")) {
    r.mode = line[0] == 'M' ? 1 : 0;
    return self.GenerateIndexTable() != 0 ? "Cannot generate states" : nullptr;
  }
  if (StartsWith(line, "END")) {
    *done = true;
    if (indexOnly == 0 && self.Generate() != 0) return "Cannot generate states";
    r.Compact();
    return nullptr;
  }
  return "Invalid input";
}

TRule::TRule() : impl_(new TRuleImpl) {}

TRule::~TRule() {
  ClearDescription(0);
  delete impl_;
}

void TRule::Add(int, int, double) {}
void TRule::Add(int, double) {}

// Shows the compiler's error line on stderr with the description's name and
// line number.
static void ShowSyntaxError(const char* path, std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::fprintf(stderr, "%s:%d: %s\n", path, CompileErrorLine(), line.c_str());
  std::fflush(stderr);
}

int TRule::LoadDescription(const char* path, int indexOnly) {
  ClearDescription(1);
  if (!path) {
    Message("!!! System error: cannot open file");
    return 2;
  }
  // The description is compiled in memory, so a description in a folder the
  // user cannot write loads too. Only a syntax error leaves a file:
  // "<path>_compiled" with the compiler's line.
  std::string compiled, errorLine;
  int status = CompileText(path, compiled, errorLine);
  if (status != 0) {
    const char* message = status == 2 ? "!!! System error: cannot open file" : "!!! Syntax error: cannot parse input";
    std::fprintf(stderr, "%s '%s'\n", message, path);
    std::fflush(stderr);
    if (status == -1) {
      WriteErrorFile(path, errorLine);  // when it cannot be written, stderr still has the line
      ShowSyntaxError(path, errorLine);
    }
    return 2;
  }
  impl_->directElements = 0;
  CompiledText f{compiled.data(), compiled.data() + compiled.size()};
  std::string line;
  bool done = false;
  const char* error = nullptr;
  while (!error && !done) error = ReadLine(f, line) ? LoadLine(*impl_, *this, f, line, indexOnly, &done) : "Invalid input";
  if (!error) return 0;
  Message(error);
  return 3;
}

int TRule::ClearDescription(int keepConstants) {
  TRuleImpl& r = *impl_;
  r.rules.clear();
  r.extraStates.clear();
  r.vars.clear();
  r.conditions.clear();
  r.codeLines.clear();
  r.ClearStateTable();
  r.symbols.ClearNames();
  r.mode = 0;
  r.directElements = 0;
  if (!keepConstants) r.overrides.clear();
  return 0;
}

double TRule::RunCode(const char* code) {
  if (!code) return 0.0;
  static thread_local Program program;  // reused so repeated calls do not allocate
  DecodeCode(code, program);
  return Execute(program, impl_->symbols);
}

int TRule::LoadCode(FILE* file, char* destination) {
  std::string text;
  int status = ReadBlock(file, text, 9999);  // the destination holds 10000 bytes
  std::memcpy(destination, text.c_str(), text.size() + 1);
  return status;
}

void TRule::GetSymbol(const char* name, double& value) {
  if (!name) return;
  int id = impl_->symbols.Find(name);
  if (id >= 0) value = impl_->symbols.value[id];
}

void TRule::GetConstant(const char* name, double& value) {
  if (!name) return;
  for (const auto& o : impl_->overrides)
    if (o.first == name) {
      value = o.second;
      return;
    }
}

void TRule::SetConstant(const char* name, double value) {
  if (static_cast<int>(impl_->overrides.size()) >= kMaxOverrides) Abort("Too many constants");
  impl_->overrides.emplace_back(name ? name : "", value);
}

int TRule::ExtraStateCount() const { return static_cast<int>(impl_->extraStates.size()); }
int TRule::GeneratedStateCount() const { return impl_->stateCount; }

std::vector<TRule::StateVariableInfo> TRule::StateVariables() const {
  const TRuleImpl& r = *impl_;
  const int width = r.Width();
  std::vector<StateVariableInfo> vars;
  for (int k = 0; k < width; ++k) {
    StateVariableInfo v{r.symbols.name[r.vars[k].id], 0, 0};
    if (r.compact) {  // the code's ranges are exactly these
      v.lo = r.lows[k];
      v.hi = r.lows[k] + static_cast<int>(r.radices[k]) - 1;
      vars.push_back(v);
      continue;
    }
    for (int s = 0; s < r.stateCount; ++s) {
      int value = r.Component(s, k);
      if (s == 0 || value < v.lo) v.lo = value;
      if (s == 0 || value > v.hi) v.hi = value;
    }
    vars.push_back(v);
  }
  return vars;
}

std::string FirstStateVariableDifference(const std::vector<TRule::StateVariableInfo>& vector,
                                           const std::vector<TRule::StateVariableInfo>& matrix) {
  if (vector.size() != matrix.size())
    return std::to_string(vector.size()) + " state variables where the generator has " + std::to_string(matrix.size());
  for (size_t k = 0; k < vector.size() && k < matrix.size(); ++k) {
    const TRule::StateVariableInfo &v = vector[k], &m = matrix[k];
    std::string place = "state variable " + std::to_string(k + 1);
    if (v.name != m.name) return place + " is '" + v.name + "' where the generator has '" + m.name + "'";
    if (v.lo != m.lo || v.hi != m.hi)
      return place + " '" + v.name + "' runs from " + std::to_string(v.lo) + " to " + std::to_string(v.hi) +
             " where the generator's runs from " + std::to_string(m.lo) + " to " + std::to_string(m.hi);
  }
  return "";
}

