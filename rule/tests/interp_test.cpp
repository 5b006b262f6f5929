// The stack interpreter: instruction semantics, run-time name references,
// internal errors, and the code-block reader and token reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "interp.h"
#include "testsupport.h"
#include "trule.h"

namespace {

using mrs::test::ScratchDir;

// A listing in the decoder's form, one instruction per line led by a space and ended by a newline,
// and the value RunCode must return for it.
struct CodeCase {
  const char* code;
  double value;
};

TEST(Interpreter, EvaluatesEveryInstruction) {
  // X-DIV floors (-7 and 2 give -4) while X-MOD keeps the dividend's sign (-1); X-IF picks the
  // second pushed value when the first is nonzero and the third when it is 0; k-OR and l-AND of 2
  // and 3 give 3 and 2.
  const CodeCase cases[] = {
      {" a-PUSH 2\n a-PUSH 3\n i-POW\n t-RETURN\n", 8},
      {" a-PUSH 7\n a-PUSH 2\n X-DIV\n t-RETURN\n", 3},
      {" a-PUSH -7\n a-PUSH 2\n X-DIV\n t-RETURN\n", -4},
      {" a-PUSH -7\n a-PUSH 2\n X-MOD\n t-RETURN\n", -1},
      {" a-PUSH 0\n a-PUSH 5\n a-PUSH 6\n X-IF\n t-RETURN\n", 6},
      {" a-PUSH 0.5\n a-PUSH 5\n a-PUSH 6\n X-IF\n t-RETURN\n", 5},
      {" a-PUSH 7\n a-PUSH 2\n e-ADD\n t-RETURN\n", 9},
      {" a-PUSH 7\n a-PUSH 2\n f-SUB\n t-RETURN\n", 5},
      {" a-PUSH 7\n a-PUSH 2\n g-MUL\n t-RETURN\n", 14},
      {" a-PUSH 7\n a-PUSH 2\n h-DIV\n t-RETURN\n", 3.5},
      {" a-PUSH 7\n j-MINUS\n t-RETURN\n", -7},
      {" a-PUSH 2\n a-PUSH 3\n k-OR\n t-RETURN\n", 3},
      {" a-PUSH 2\n a-PUSH 3\n l-AND\n t-RETURN\n", 2},
      {" a-PUSH 2\n a-PUSH 3\n X-MAX\n t-RETURN\n", 3},
      {" a-PUSH 2\n a-PUSH -3\n X-MIN\n t-RETURN\n", -3},
      {" a-PUSH 2\n a-PUSH 10\n X-POW\n t-RETURN\n", 1024},
      {" a-PUSH 1\n a-PUSH 2\n m-LESS\n t-RETURN\n", 1},
      {" a-PUSH 1\n a-PUSH 2\n n-GREATER\n t-RETURN\n", 0},
      {" a-PUSH 2\n a-PUSH 2\n o-EQ\n t-RETURN\n", 1},
      {" a-PUSH 2\n a-PUSH 2\n p-NEQ\n t-RETURN\n", 0},
      {" a-PUSH 2\n a-PUSH 2\n q-LEQ\n t-RETURN\n", 1},
      {" a-PUSH 1\n a-PUSH 2\n r-GEQ\n t-RETURN\n", 0},
      {" a-PUSH 0.3\n s-NOT\n t-RETURN\n", 0},
      {" a-PUSH 0\n s-NOT\n t-RETURN\n", 1},
      {" a-PUSH -2.5\n X-ABS\n t-RETURN\n", 2.5},
      {" a-PUSH -2.5\n X-CEIL\n t-RETURN\n", -2},
      {" a-PUSH -2.5\n X-FLOOR\n t-RETURN\n", -3},
      {" a-PUSH 0\n X-COS\n t-RETURN\n", 1},
      {" a-PUSH 0\n X-SIN\n t-RETURN\n", 0},
      {" a-PUSH 0\n X-TAN\n t-RETURN\n", 0},
      {" a-PUSH 2.25\n X-SQRT\n t-RETURN\n", 1.5},
      {" a-PUSH 1\n X-LOG\n t-RETURN\n", 0},
      {" a-PUSH 4\n X-RANDOM\n t-RETURN\n", 4},       // no such instruction: does nothing
      {" a-PUSH 4\n zzz\n A3-p\n t-RETURN\n", 4},       // unknown instructions do nothing
      {" a-PUSH 1e3\n a-PUSH +2\n e-ADD\n t-RETURN\n", 1002},
      {" a-PUSH 5\n d-MOVESTACK 3\n t-RETURN\n", 5},    // the bottom slot keeps the moved value
      {" c 4 2\n b-PUSHVAR 2\n t-RETURN\n", 4},
      {" c 6 0\n b-PUSHVAR x\n t-RETURN\n", 6},         // a non-numeric operand reads as ID 0
      {" t-RETURN\n", 0},
  };
  // One TRule serves every case, and RunCode executes against its symbol store, so values that a
  // `c` line stores stay there for later calls.
  TRule rule;
  for (const CodeCase& c : cases) EXPECT_DOUBLE_EQ(rule.RunCode(c.code), c.value) << c.code;
  EXPECT_EQ(rule.RunCode(nullptr), 0.0);
  // Division by zero is no internal error: 1 divided by 0 returns infinity.
  EXPECT_TRUE(std::isinf(rule.RunCode(" a-PUSH 1\n a-PUSH 0\n h-DIV\n t-RETURN\n")));
}

// Every spelling of the instruction table decodes to its own opcode: no row is
// shadowed by another that the decoder would match first.
TEST(Interpreter, DecodesEverySpellingOfTheInstructionTable) {
  for (const Instruction& in : kInstructions) {
    if (in.op == OP_PUSH || in.op == OP_PUSHVAR || in.op == OP_SETVAR || in.op == OP_MOVESTACK ||
        in.op == OP_RETURN)
      continue;  // these carry operands and are covered by the cases above
    std::string code;
    // One push per operand gives the instruction the stack values it consumes.
    for (int k = 0; k < in.operands; ++k) code += " a-PUSH 1\n";
    // Spellings starting with 'A' are name references such as A1-p and need a name after the dash,
    // so p is appended.
    code += std::string(" ") + in.spelling + (in.spelling[0] == 'A' ? "p" : "") + "\n t-RETURN\n";
    Program program;
    DecodeCode(code.c_str(), program);
    ASSERT_EQ(program.failure, 0) << in.spelling;
    // OP_NONE rows decode to no instruction: with 2 operands only the 2 pushes and the return
    // remain, 3 entries.
    if (in.op == OP_NONE) {
      EXPECT_EQ(program.code.size(), static_cast<size_t>(in.operands) + 1) << in.spelling;
      continue;
    }
    // Otherwise the order is pushes, the instruction, the return, so with 2 operands the
    // instruction sits at index 2 of 4.
    ASSERT_EQ(program.code.size(), static_cast<size_t>(in.operands) + 2) << in.spelling;
    EXPECT_EQ(program.code[in.operands].op, in.op) << in.spelling;
  }
}

TEST(Interpreter, ResolvesIndexedNamesWhenTheCodeRuns) {
  ScratchDir dir;
  // p_2 is declared twice and Q_1_3 carries two indices; indexOnly 1 loads the description without
  // generating states.
  std::string path = dir.write("m.mdl", "Const p_1 = 10; p_2 = 20; Q_1_3 = 7; p_2 = 99;\nState x : 0 To 0;\nMatrix [x] -> [x] = 1;\n");
  TRule rule;
  ASSERT_EQ(rule.LoadDescription(path.c_str(), 1), 0);
  // A1-p pops one index and joins it to p: 1 + 1 gives p_2.
  EXPECT_EQ(rule.RunCode(" a-PUSH 1\n a-PUSH 1\n e-ADD\n A1-p\n t-RETURN\n"), 20);  // first p_2 wins
  EXPECT_EQ(rule.RunCode(" a-PUSH 1.7\n A1-p\n t-RETURN\n"), 10);                    // index floored
  EXPECT_EQ(rule.RunCode(" a-PUSH 3\n A1-p\n t-RETURN\n"), 0);                       // no such symbol
  EXPECT_EQ(rule.RunCode(" a-PUSH 1\n a-PUSH 3\n A2-Q\n t-RETURN\n"), 7);
  // -0.5 floors to -1, and no Q name has that index, so the reference reads 0.
  EXPECT_EQ(rule.RunCode(" a-PUSH -0.5\n a-PUSH 3\n A2-Q\n t-RETURN\n"), 0);
  double v = -1;
  // GetSymbol copies a value only when the name is found, so the unknown name below leaves v at
  // 20.
  rule.GetSymbol("p_2", v);
  EXPECT_EQ(v, 20);
  rule.GetSymbol("nothing", v);
  EXPECT_EQ(v, 20);
  rule.ClearDescription(0);  // names go, so the reference no longer resolves
  EXPECT_EQ(rule.RunCode(" a-PUSH 2\n A1-p\n t-RETURN\n"), 0);
}

struct FailureCase {
  const char* code;
  const char* message;
};

// Each case runs in a forked child with its own TRule that must exit with 255: values left at the
// return, no return at all, 998 pushes (one more than the stack holds), and an addition with one
// operand.
TEST(InterpreterDeathTest, InternalErrorsEndTheProcess) {
  std::string deep;
  for (int i = 0; i < 998; ++i) deep += " a-PUSH 1\n";
  for (int i = 0; i < 997; ++i) deep += " e-ADD\n";
  deep += " t-RETURN\n";
  const FailureCase cases[] = {
      {" a-PUSH 1\n a-PUSH 2\n t-RETURN\n", "Internal error-3"},
      {"", "Internal error-4"},
      {" a-PUSH 1\n", "Internal error-4"},
      {deep.c_str(), "Internal error-2"},
      {" a-PUSH 1\n e-ADD\n t-RETURN\n", "Internal error-5"},
  };
  for (const FailureCase& c : cases) {
    TRule rule;
    // The ^ and $ anchors demand that the message be all of stderr.
    EXPECT_EXIT(rule.RunCode(c.code), testing::ExitedWithCode(255), std::string("^") + c.message + "\n$") << c.code;
  }
}

// 997 pushes fill the stack exactly, and 996 additions fold them into one value, 997.
TEST(Interpreter, StackHolds997ValuesBeforeAnInstruction) {
  std::string code;
  for (int i = 0; i < 997; ++i) code += " a-PUSH 1\n";
  for (int i = 0; i < 996; ++i) code += " e-ADD\n";
  code += " t-RETURN\n";
  TRule rule;
  EXPECT_EQ(rule.RunCode(code.c_str()), 997);
}

// Leading spaces and newlines are skipped; a numeric token returns its signed value, any other
// token returns 0 with its text in out.
TEST(NextTokenTest, ReadsOneTokenAndConvertsNumbers) {
  const char* text = "  a-PUSH\n-2.5 +3 x7 0123456789012345678901234567890123456789012345678901234";
  const char* cursor = text;
  char out[64];
  EXPECT_EQ(NextToken(&cursor, out), 0.0);
  EXPECT_STREQ(out, "a-PUSH");
  EXPECT_EQ(NextToken(&cursor, out), -2.5);
  EXPECT_EQ(NextToken(&cursor, out), 3.0);
  EXPECT_EQ(NextToken(&cursor, out), 0.0);
  EXPECT_STREQ(out, "x7");
  // The remaining 6 digits, 901234, come back as the next token; at the end of the text out is
  // empty.
  NextToken(&cursor, out);  // 55 digits: cut after 49
  EXPECT_EQ(std::string(out).size(), 49u);
  NextToken(&cursor, out);
  EXPECT_STREQ(out, "901234");
  NextToken(&cursor, out);
  EXPECT_STREQ(out, "");
}

// The second call meets Matrix, no block start, so it returns 1 with an empty block and consumes
// that line; the third call reads the next block.
TEST(LoadCodeTest, ReadsBlocksAndStopsAtOtherLines) {
  FILE* f = std::tmpfile();
  std::fputs("# CODE\n a-PUSH 1\n t-RETURN\nMatrix\n# CODE\n b-PUSHVAR 0\n t-RETURN\n", f);
  std::rewind(f);
  TRule rule;
  char block[10000];
  EXPECT_EQ(rule.LoadCode(f, block), 0);
  EXPECT_STREQ(block, " a-PUSH 1\n t-RETURN\n");
  EXPECT_EQ(rule.LoadCode(f, block), 1);
  EXPECT_STREQ(block, "");
  EXPECT_EQ(rule.LoadCode(f, block), 0);
  EXPECT_STREQ(block, " b-PUSHVAR 0\n t-RETURN\n");
  std::fclose(f);
}

// LoadCode allows 9999 characters: 1000 lines of 10 make 10000; the other text ends before its
// return line.
TEST(LoadCodeDeathTest, OverlongOrUnfinishedBlocksEndTheProcess) {
  std::string longBlock = "# CODE\n";
  for (int i = 0; i < 1000; ++i) longBlock += " a-PUSH 1\n";  // 10 characters each
  const char* cases[] = {"# CODE\n a-PUSH 1\n", longBlock.c_str()};
  for (const char* text : cases) {
    FILE* f = std::tmpfile();
    std::fputs(text, f);
    std::rewind(f);
    TRule rule;
    char block[10000];
    EXPECT_EXIT(rule.LoadCode(f, block), testing::ExitedWithCode(255), "^Internal error-1\n$");
    std::fclose(f);
  }
}

// Fifty overrides, c0 to c49, fit the store; the fifty-first SetConstant aborts before storing
// anything.
TEST(ConstantsDeathTest, TheFiftyFirstOverrideEndsTheProcess) {
  TRule rule;
  for (int i = 0; i < 50; ++i) {
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'c');
    rule.SetConstant(name.c_str(), i);
  }
  double v = -1;
  rule.GetConstant("c7", v);
  EXPECT_EQ(v, 7);
  EXPECT_EXIT(rule.SetConstant("one_more", 1), testing::ExitedWithCode(255), "^Too many constants\n$");
}

}  // namespace
