// Compiler back end: symbol table and the text of the compiled description.
#include "emitter.h"

#include <cstring>

namespace {

// One entry of the symbol table: the entry's position in g_symbols is the id that AddSymbol
// returns, and kind separates constants from variables in the lookups.
struct Symbol {
  std::string name;
  int kind;
};

std::vector<Symbol> g_symbols;
int g_stateVariables = 0;
// The stream that every Write function and PutAssignment prints to, so SetOutput has to be called
// before any of them.
FILE* g_out = nullptr;

// With %lg only six significant digits are kept: 0.1234567 becomes 0.123457, both in the echoed
// text and in the push instruction.
std::string FormatNumber(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%lg", value);
  return buffer;
}

const char* const kPush = InstructionOf(OP_PUSH).spelling;
const char* const kPushVar = InstructionOf(OP_PUSHVAR).spelling;
const char* const kMove = InstructionOf(OP_MOVESTACK).spelling;
const char* const kReturn = InstructionOf(OP_RETURN).spelling;

// Each fragment's code ends with a newline, so the return instruction lands on its own line,
// indented by one space like the other instructions.
std::string Block(const std::string& code) { return "# CODE\n" + code + " " + kReturn + "\n"; }

// The end of a Var or Code block: the value moves into the symbol.
void PutAssignment(const Fragment& e, int id) {
  // The fragment's code leaves its value on the stack; the move instruction with the symbol's id
  // stores it, and the return closes the block.
  std::fprintf(g_out, "# CODE\n%s %s %i\n %s\n", e.code.c_str(), kMove, id, kReturn);
}

std::string JoinTexts(const std::vector<Fragment>& parts, const char* separator) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += separator;
    joined += parts[i].text;
  }
  return joined;
}

// A non-empty extra replaces the components' texts altogether.
std::string DescriptorText(const Descriptor& d) {
  return d.extra.empty() ? JoinTexts(d.components, ";") : d.extra;
}

// This follows DescriptorText: code blocks are written only when the components were printed, one
// block per component.
void PutDescriptorBlocks(const Descriptor& d) {
  if (!d.extra.empty()) return;
  for (const Fragment& c : d.components) std::fputs(Block(c.code).c_str(), g_out);
}

}  // namespace

// Empties the table and the state-variable count, so the ids of the next compilation start again
// at 0.
void ResetSymbols() {
  g_symbols.clear();
  g_symbols.shrink_to_fit();
  g_stateVariables = 0;
}

// Names are not checked for duplicates: adding a name twice gives two ids.
int AddSymbol(const char* name, int kind) {
  g_symbols.push_back({name, kind});
  return static_cast<int>(g_symbols.size()) - 1;
}

// A linear search that returns the lowest id with that name and kind, or -1.
int FindVariable(const char* name, int kind) {
  for (size_t i = 0; i < g_symbols.size(); ++i)
    if (g_symbols[i].kind == kind && g_symbols[i].name == name) return static_cast<int>(i);
  return -1;
}

// A name held both as a constant and as a variable resolves to the larger id, the one added later:
// a constant at 2 and a variable at 5 give 5.
int FindOperand(const char* name) {
  int constant = FindVariable(name, SYM_CONSTANT);
  int variable = FindVariable(name, SYM_VARIABLE);
  return constant > variable ? constant : variable;
}

int StateVariableCount() { return g_stateVariables; }
void CountStateVariable() { ++g_stateVariables; }

// A fragment pairs the source text with stack code: 2.5 gives the text "2.5" and one push line
// carrying 2.5.
Fragment EmitNumber(double value) {
  std::string number = FormatNumber(value);
  return {number, std::string(" ") + kPush + " " + number + "\n"};
}

Fragment EmitOperand(const char* name, int id) {
  return {name, std::string(" ") + kPushVar + " " + std::to_string(id) + "\n"};
}

// Appends to a in place: the text stays infix, while the code becomes postfix (a's code, then b's
// code, then the operator), so both operands are pushed before the operator runs.
void EmitBinary(Fragment& a, const Instruction& op, const Fragment& b) {
  a.text += op.source;
  a.text += b.text;
  a.code += b.code;
  a.code += ' ';
  a.code += op.spelling;
  a.code += '\n';
}

Fragment EmitUnary(const Instruction& op, const Fragment& a) {
  return {op.source + a.text, a.code + " " + op.spelling + "\n"};
}

Fragment EmitParens(const Fragment& a) { return {"(" + a.text + ")", a.code}; }

// The arguments' code is emitted in order, followed by the call instruction.
Fragment EmitCall(const Instruction& function, const std::vector<Fragment>& args) {
  Fragment f{std::string(function.source) + "(" + JoinTexts(args, ",") + ")", ""};
  for (const Fragment& a : args) f.code += a.code;
  f.code += std::string(" ") + function.spelling + "\n";
  return f;
}

// One index selects OP_INDEX1; any other count selects OP_INDEX2. The name follows the spelling
// with no space between.
Fragment EmitIndexed(const char* name, const std::vector<Fragment>& index) {
  Fragment f{std::string(name) + "[" + JoinTexts(index, ",") + "]", ""};
  for (const Fragment& i : index) f.code += i.code;
  f.code += std::string(" ") + InstructionOf(index.size() == 1 ? OP_INDEX1 : OP_INDEX2).spelling + name + "\n";
  return f;
}

void SetOutput(FILE* out) { g_out = out; }

void WriteConst(const char* name, double value, int id) {
  std::fprintf(g_out, "Const: %s = %s ID %i\n", name, FormatNumber(value).c_str(), id);
}

void WriteVar(const char* name, const Fragment& e, int id) {
  std::fprintf(g_out, "Var: %s = %s ID %i\n", name, e.text.c_str(), id);
  PutAssignment(e, id);
}

// The lower bound's block is written first, then the upper bound's.
void WriteStateVariable(int id, const char* name, const Fragment& lo, const Fragment& hi) {
  std::fprintf(g_out, "State %i %s : %s To %s\n", id, name, lo.text.c_str(), hi.text.c_str());
  std::fputs(Block(lo.code).c_str(), g_out);
  std::fputs(Block(hi.code).c_str(), g_out);
}

void WriteExtraState(const char* name) { std::fprintf(g_out, "ExtraState %s\n", name); }

void WriteConditions(const std::vector<Fragment>& conditions) {
  std::fprintf(g_out, "Condition %s\n", JoinTexts(conditions, ";").c_str());
  for (const Fragment& c : conditions) std::fputs(Block(c.code).c_str(), g_out);
}

void WriteEndCondition() { std::fputs("End_Condition\n", g_out); }

void WriteCodeLine(const char* name, const Fragment& e, int id) {
  std::fprintf(g_out, "Code %s = %s\n", name, e.text.c_str());
  PutAssignment(e, id);
}

void WriteKeyword(const char* keyword) { std::fprintf(g_out, "%s\n", keyword); }

// With a guard the header is Rule_B, without one Rule_A. The blocks follow in header order: guard,
// source, destination, rate.
void WriteMatrixRule(const Fragment* guard, const Descriptor& from, const Descriptor& to, const Fragment& rate) {
  if (guard)
    std::fprintf(g_out, "Rule_B %s %s %s %s\n", guard->text.c_str(), DescriptorText(from).c_str(),
                 DescriptorText(to).c_str(), rate.text.c_str());
  else
    std::fprintf(g_out, "Rule_A %s %s %s\n", DescriptorText(from).c_str(), DescriptorText(to).c_str(),
                 rate.text.c_str());
  if (guard) std::fputs(Block(guard->code).c_str(), g_out);
  PutDescriptorBlocks(from);
  PutDescriptorBlocks(to);
  std::fputs(Block(rate.code).c_str(), g_out);
}

// This has the same layout as a matrix rule, with a single descriptor and a value in place of the
// rate.
void WriteVectorRule(const Fragment* guard, const Descriptor& at, const Fragment& value) {
  if (guard)
    std::fprintf(g_out, "Rule_B %s %s %s\n", guard->text.c_str(), DescriptorText(at).c_str(), value.text.c_str());
  else
    std::fprintf(g_out, "Rule_A %s %s\n", DescriptorText(at).c_str(), value.text.c_str());
  if (guard) std::fputs(Block(guard->code).c_str(), g_out);
  PutDescriptorBlocks(at);
  std::fputs(Block(value.code).c_str(), g_out);
}
