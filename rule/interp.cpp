// Decoder and interpreter of code blocks. The text is tokenized exactly once,
// by the same rule as NextToken, so decoded and textual runs agree.
#include "interp.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "trule.h"

namespace {

constexpr int kStackLimit = 997;  // more values than this before an instruction is an error

const char* const kInternalError[] = {"", "Internal error-1", "Internal error-2", "Internal error-3",
                                      "Internal error-4", "Internal error-5"};

// The table entry a token spells, by the rules of Instruction; nullptr if none.
const Instruction* FindInstruction(const char* token) {
  for (const Instruction& i : kInstructions) {
    const char* s = i.spelling;
    bool match = s[0] == 'X'   ? std::strcmp(token, s) == 0
                 : s[0] == 'A' ? token[0] == 'A' && token[1] == s[1]
                               : token[0] == s[0];
    if (match) return &i;
  }
  return nullptr;
}

// Operand converted to an ID, truncated toward zero; -1 when outside the store.
int SymbolId(double v) {
  if (!(v > -1.0 && v < kMaxSymbols)) return -1;
  return static_cast<int>(v);
}

// floor(v) as an int; false when it does not fit (no symbol can have that name).
bool FloorIndex(double v, int& out) {
  double f = std::floor(v);
  if (!(f >= -2147483648.0 && f <= 2147483647.0)) return false;
  out = static_cast<int>(f);
  return true;
}

// Stack effect bookkeeping of the decoder; false (with failure set) on an error.
struct Decoder {
  Program& p;
  int depth = 0;
  bool Need(int operands) {
    if (depth >= operands) return true;
    p.failure = 5;  // code not made by the compiler: the stack would underflow
    return false;
  }
  void Add(Opcode op, int arg = 0, double value = 0.0) { p.code.push_back({op, arg, value}); }
};

// One instruction token (and its operands); returns false when decoding ends.
bool DecodeInstruction(const char* token, const char*& cursor, Decoder& d) {
  const Instruction* in = FindInstruction(token);
  if (!in || in->op == OP_NONE) return true;  // unknown instructions do nothing
  char operand[64];
  switch (in->op) {
    case OP_PUSH:
      d.Add(OP_PUSH, 0, NextToken(&cursor, operand));
      ++d.depth;
      break;
    case OP_PUSHVAR: {
      int id = SymbolId(NextToken(&cursor, operand));
      if (id < 0) d.Add(OP_PUSH, 0, 0.0);  // out-of-range IDs read as 0
      else d.Add(OP_PUSHVAR, id);
      ++d.depth;
      break;
    }
    case OP_SETVAR: {
      double v = NextToken(&cursor, operand);
      int id = SymbolId(NextToken(&cursor, operand));
      if (id >= 0) d.Add(OP_SETVAR, id, v);
      break;
    }
    case OP_MOVESTACK: {
      int id = SymbolId(NextToken(&cursor, operand));
      if (!d.Need(1)) return false;
      d.Add(id < 0 ? OP_POP : OP_MOVESTACK, id);
      --d.depth;
      break;
    }
    case OP_RETURN:
      if (d.depth > 1) {
        d.p.failure = 3;
        return false;
      }
      d.Add(OP_RETURN);
      return false;
    case OP_INDEX1:
    case OP_INDEX2: {
      if (!d.Need(in->operands)) return false;
      NameRef ref;
      ref.base = std::strlen(token) > 3 ? token + 3 : "";
      d.p.refs.push_back(ref);
      d.Add(in->op, static_cast<int>(d.p.refs.size()) - 1);
      d.depth -= in->operands - 1;
      break;
    }
    default:
      if (!d.Need(in->operands)) return false;
      d.Add(in->op);
      d.depth -= in->operands - 1;
  }
  return true;
}

// Resolves "base_i" or "base_i_j" through the store, caching the last answer.
double LookupIndexed(NameRef& ref, int first, int second, bool two, SymbolStore& s) {
  if (ref.version != s.version || ref.first != first || ref.second != second) {
    char name[160];
    if (two) std::snprintf(name, sizeof name, "%s_%i_%i", ref.base.c_str(), first, second);
    else std::snprintf(name, sizeof name, "%s_%i", ref.base.c_str(), first);
    ref.id = s.Find(name);
    ref.version = s.version;
    ref.first = first;
    ref.second = second;
  }
  return ref.id < 0 ? 0.0 : s.value[ref.id];
}

// An instruction token. Unlike NextToken it is not cut after 49 characters,
// so that "A1-" references to names of up to 87 characters work.
void ReadInstruction(const char** cursor, char* out, size_t size) {
  NextToken(cursor, out);
  size_t n = std::strlen(out);
  const char* p = *cursor;
  while (*p && *p != ' ' && *p != '\n' && n + 1 < size) out[n++] = *p++;
  out[n] = '\0';
  *cursor = p;
}

bool AsOperand(const Instr& i, Operand& o) {
  if (i.op == OP_PUSHVAR) o = {i.arg, 0.0};
  else if (i.op == OP_PUSH) o = {-1, i.value};
  else return false;
  return true;
}

bool IsDirectBinary(Opcode op) {
  return (op >= OP_ADD && op <= OP_DIV) || (op >= OP_OR && op <= OP_GEQ);
}

// Recognises the shapes that Evaluate computes without the stack loop.
void Classify(Program& p) {
  const std::vector<Instr>& c = p.code;
  p.shape = SHAPE_GENERAL;
  if (p.failure) return;
  if (c.size() == 2 && c[1].op == OP_RETURN && AsOperand(c[0], p.left)) p.shape = SHAPE_OPERAND;
  if (c.size() == 4 && c[3].op == OP_RETURN && IsDirectBinary(c[2].op) && AsOperand(c[0], p.left) &&
      AsOperand(c[1], p.right)) {
    p.shape = SHAPE_BINARY;
    p.op = c[2].op;
  }
}

}  // namespace

double NextToken(const char** cursor, char* out) {
  const char* p = *cursor;
  while (*p == ' ' || *p == '\n') ++p;
  int n = 0;
  while (*p && *p != ' ' && *p != '\n' && n < 49) out[n++] = *p++;
  out[n] = '\0';
  *cursor = p;
  double value = 0.0;
  if (out[0] == '-' || out[0] == '+' || (out[0] >= '0' && out[0] <= '9')) std::sscanf(out, "%lg", &value);
  return value;
}

void SymbolStore::SetName(int id, const char* text) {
  name[id] = text;
  named[id] = true;
  if (id > highest) highest = id;
  ++version;
}

void SymbolStore::ClearNames() {
  for (int i = 0; i < kMaxSymbols; ++i) {
    name[i].clear();
    named[i] = false;
  }
  highest = 0;
  ++version;
}

int SymbolStore::Find(const char* text) {
  if (byNameVersion != version) {
    byName.clear();
    for (int i = highest; i >= 0; --i)  // descending, so the lowest ID of a name wins
      if (named[i]) byName[name[i]] = i;
    byNameVersion = version;
  }
  auto it = byName.find(text);
  return it == byName.end() ? -1 : it->second;
}

void DecodeCode(const char* text, Program& program) {
  program = Program();
  Decoder d{program};
  const char* cursor = text;
  char token[256];
  for (;;) {
    ReadInstruction(&cursor, token, sizeof token);
    if (token[0] == '\0') {
      program.failure = 4;
      break;
    }
    if (d.depth > kStackLimit) {
      program.failure = 2;
      break;
    }
    if (!DecodeInstruction(token, cursor, d)) break;
  }
  if (program.failure) program.code.clear();
  Classify(program);
}

double Execute(Program& p, SymbolStore& s) {
  if (p.failure) Abort(kInternalError[p.failure]);
  double st[kStackLimit + 3];
  st[0] = 0.0;
  int d = 0;  // number of values on the stack
  for (const Instr* ip = p.code.data();; ++ip) {
    switch (ip->op) {
      case OP_PUSH: st[d++] = ip->value; break;
      case OP_PUSHVAR: st[d++] = s.value[ip->arg]; break;
      case OP_SETVAR: s.value[ip->arg] = ip->value; break;
      case OP_MOVESTACK: s.value[ip->arg] = st[--d]; break;
      case OP_POP: --d; break;
      case OP_ADD: --d; st[d - 1] = st[d - 1] + st[d]; break;
      case OP_SUB: --d; st[d - 1] = st[d - 1] - st[d]; break;
      case OP_MUL: --d; st[d - 1] = st[d - 1] * st[d]; break;
      case OP_DIV: --d; st[d - 1] = st[d - 1] / st[d]; break;
      case OP_POW: --d; st[d - 1] = std::pow(st[d - 1], st[d]); break;
      case OP_MINUS: st[d - 1] = -st[d - 1]; break;
      case OP_OR: --d; st[d - 1] = st[d - 1] > st[d] ? st[d - 1] : st[d]; break;
      case OP_AND: --d; st[d - 1] = st[d - 1] >= st[d] ? st[d] : st[d - 1]; break;
      case OP_LESS: --d; st[d - 1] = st[d - 1] < st[d] ? 1.0 : 0.0; break;
      case OP_GREATER: --d; st[d - 1] = st[d - 1] > st[d] ? 1.0 : 0.0; break;
      case OP_EQ: --d; st[d - 1] = st[d - 1] == st[d] ? 1.0 : 0.0; break;
      case OP_NEQ: --d; st[d - 1] = st[d - 1] != st[d] ? 1.0 : 0.0; break;
      case OP_LEQ: --d; st[d - 1] = st[d - 1] <= st[d] ? 1.0 : 0.0; break;
      case OP_GEQ: --d; st[d - 1] = st[d - 1] >= st[d] ? 1.0 : 0.0; break;
      case OP_NOT: st[d - 1] = st[d - 1] == 0.0 ? 1.0 : 0.0; break;
      case OP_ABS: st[d - 1] = std::fabs(st[d - 1]); break;
      case OP_CEIL: st[d - 1] = std::ceil(st[d - 1]); break;
      case OP_FLOOR: st[d - 1] = std::floor(st[d - 1]); break;
      case OP_SIN: st[d - 1] = std::sin(st[d - 1]); break;
      case OP_COS: st[d - 1] = std::cos(st[d - 1]); break;
      case OP_TAN: st[d - 1] = std::tan(st[d - 1]); break;
      case OP_SQRT: st[d - 1] = std::sqrt(st[d - 1]); break;
      case OP_LOG: st[d - 1] = std::log(st[d - 1]); break;
      case OP_IDIV: --d; st[d - 1] = std::floor(st[d - 1] / st[d]); break;
      case OP_MOD: --d; st[d - 1] = std::fmod(st[d - 1], st[d]); break;
      case OP_IF: d -= 2; st[d - 1] = st[d - 1] != 0.0 ? st[d] : st[d + 1]; break;
      case OP_INDEX1: {
        int i;
        st[d - 1] = FloorIndex(st[d - 1], i) ? LookupIndexed(p.refs[ip->arg], i, 0, false, s) : 0.0;
        break;
      }
      case OP_INDEX2: {
        int i, j;
        --d;
        bool ok = FloorIndex(st[d - 1], i) && FloorIndex(st[d], j);
        st[d - 1] = ok ? LookupIndexed(p.refs[ip->arg], i, j, true, s) : 0.0;
        break;
      }
      case OP_RETURN: return st[0];
      case OP_NONE: break;  // never decoded into a program
    }
  }
}
