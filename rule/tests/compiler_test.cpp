// The compiler: compiled-description lines, expression translation and
// precedence, and the error line written for a wrong description.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler.h"
#include "testsupport.h"

namespace {

using mrs::test::ReadFile;
using mrs::test::ScratchDir;

struct Compiled {
  int status;
  std::string text;
};

// Writes the description into a scratch file, compiles it into a second file in the same scratch
// directory and reads that file back. The output is read before `dir` goes out of scope.
Compiled CompileText(const std::string& description) {
  ScratchDir dir;
  std::string in = dir.write("model.mdl", description);
  std::string out = dir.file("model.out");
  // In these tests `Compile` returns 0 on success and -1 for a wrong description. It returns 2
  // when the input cannot be opened and 3 when the output cannot be created.
  int status = Compile(in.c_str(), out.c_str());
  return {status, ReadFile(out)};
}

// `lam` takes ID 0 and `x` takes ID 1. Each state bound gets its own code block. The rule gets one
// block per descriptor, then one for the rate. So `x+1` becomes PUSHVAR 1, PUSH 1, ADD, and the
// rate `lam` becomes PUSHVAR 0.
TEST(Compiler, WritesTheCompiledLinesOfASmallChain) {
  Compiled c = CompileText("Const lam = 2;\nState x : 0 To 3;\nMatrix [x] -> [x+1] = lam;\n");
  ASSERT_EQ(c.status, 0);
  EXPECT_EQ(c.text,
            "Const: lam = 2 ID 0\n"
            "State 1 x : 0 To 3\n# CODE\n a-PUSH 0\n t-RETURN\n# CODE\n a-PUSH 3\n t-RETURN\n"
            "End_Condition\nMatrix\nRule_A x x+1 lam\n"
            "# CODE\n b-PUSHVAR 1\n t-RETURN\n"
            "# CODE\n b-PUSHVAR 1\n a-PUSH 1\n e-ADD\n t-RETURN\n"
            "# CODE\n b-PUSHVAR 0\n t-RETURN\n"
            "END\n");
}

TEST(Compiler, WritesEverySectionInSourceOrder) {
  // IDs run k 0, big 1, v 2, @down 3, x 4, y 5, so the extra state uses an ID too. Constants print
  // with six significant digits, which gives 3.14159.
  Compiled c = CompileText(
      "Const k = -0.5; big = 3.14159265;\nVar v = k*2;\nState @down; x : 0 To 2; y : x To 2;\n"
      "Condition x <= y; y < 2;\nCode v = x + y;\n"
      "Vector [x, y] = v; x == 0 : [@down] = 4;\n");
  ASSERT_EQ(c.status, 0);
  // Var and Code assignments end with MOVESTACK of the target's ID (2 for v). Conditions are
  // joined with ';' and lose their spaces. An unguarded rule is Rule_A. A guarded one is Rule_B,
  // with its guard block written before the value block.
  EXPECT_EQ(c.text,
            "Const: k = -0.5 ID 0\nConst: big = 3.14159 ID 1\n"
            "Var: v = k*2 ID 2\n# CODE\n b-PUSHVAR 0\n a-PUSH 2\n g-MUL\n d-MOVESTACK 2\n t-RETURN\n"
            "ExtraState @down\n"
            "State 4 x : 0 To 2\n# CODE\n a-PUSH 0\n t-RETURN\n# CODE\n a-PUSH 2\n t-RETURN\n"
            "State 5 y : x To 2\n# CODE\n b-PUSHVAR 4\n t-RETURN\n# CODE\n a-PUSH 2\n t-RETURN\n"
            "Condition x<=y;y<2\n"
            "# CODE\n b-PUSHVAR 4\n b-PUSHVAR 5\n q-LEQ\n t-RETURN\n"
            "# CODE\n b-PUSHVAR 5\n a-PUSH 2\n m-LESS\n t-RETURN\n"
            "End_Condition\n"
            "Code v = x+y\n# CODE\n b-PUSHVAR 4\n b-PUSHVAR 5\n e-ADD\n d-MOVESTACK 2\n t-RETURN\n"
            "Vector\nRule_A x;y v\n# CODE\n b-PUSHVAR 4\n t-RETURN\n# CODE\n b-PUSHVAR 5\n t-RETURN\n"
            "# CODE\n b-PUSHVAR 2\n t-RETURN\n"
            "Rule_B x==0 @down 4\n# CODE\n b-PUSHVAR 4\n a-PUSH 0\n o-EQ\n t-RETURN\n# CODE\n a-PUSH 4\n t-RETURN\n"
            "END\n");
}

TEST(Compiler, GuardedMatrixRuleWritesGuardThenDescriptorsThenRate) {
  // `@f` takes ID 0, so `x` is PUSHVAR 1. The Rule_B line and its code blocks share one order:
  // guard, from-descriptor, to-descriptor, rate.
  Compiled c = CompileText("State @f; x : 0 To 1;\nMatrix x > 0 : [x] -> [@f] = 2;\n");
  ASSERT_EQ(c.status, 0);
  EXPECT_NE(c.text.find("Matrix\nRule_B x>0 x @f 2\n"
                        "# CODE\n b-PUSHVAR 1\n a-PUSH 0\n n-GREATER\n t-RETURN\n"
                        "# CODE\n b-PUSHVAR 1\n t-RETURN\n"
                        "# CODE\n a-PUSH 2\n t-RETURN\nEND\n"),
            std::string::npos)
      << c.text;
}

// Symbols a, b, c have IDs 0, 1, 2; the rate of the only rule is the expression.
struct ExpressionCase {
  // Source of the rate as written into the description.
  const char* expression;
  // The rate as the rule line echoes it: spaces removed and numbers reprinted with six significant
  // digits, so 1234567.89 becomes 1.23457e+06.
  const char* text;
  // Expected postfix code in the short form decoded by the loop below.
  const char* code;
};

// The cases pin down associativity. `-` and `/` associate left and `^` associates right. Unary
// minus binds looser than `^` but tighter than `*`. `!` binds tighter than `^`. `&` binds tighter
// than `|`. All six comparisons share one left-associative level below arithmetic. Calls push
// their arguments then X-name. Indexing pushes the indices then A1 or A2 with the array name.
TEST(Compiler, TranslatesExpressionsWithThePrecedenceTable) {
  const ExpressionCase cases[] = {
      {"a+b*c", "a+b*c", "0 1 2 g-MUL e-ADD"},
      {"a-b-c", "a-b-c", "0 1 f-SUB 2 f-SUB"},
      {"a/b*c", "a/b*c", "0 1 h-DIV 2 g-MUL"},
      {"-a^b", "-a^b", "0 1 i-POW j-MINUS"},
      {"-a*b", "-a*b", "0 j-MINUS 1 g-MUL"},
      {"a^b^c", "a^b^c", "0 1 2 i-POW i-POW"},
      {"!a^b", "!a^b", "0 s-NOT 1 i-POW"},
      {"a^-b^c", "a^-b^c", "0 1 2 i-POW j-MINUS i-POW"},
      {"a<b==c", "a<b==c", "0 1 m-LESS 2 o-EQ"},
      {"a|b&c", "a|b&c", "0 1 2 l-AND k-OR"},
      {"a&b|c", "a&b|c", "0 1 l-AND 2 k-OR"},
      {"a>b!=c>=a<=b", "a>b!=c>=a<=b", "0 1 n-GREATER 2 p-NEQ 0 r-GEQ 1 q-LEQ"},
      {"a+b<c*a", "a+b<c*a", "0 1 e-ADD 2 0 g-MUL m-LESS"},
      {"(a+b)*c", "(a+b)*c", "0 1 e-ADD 2 g-MUL"},
      {"--a", "--a", "0 j-MINUS j-MINUS"},
      {"max(a,1.5)", "max(a,1.5)", "0 #1.5 X-MAX"},
      {"if(a,b,c)", "if(a,b,c)", "0 1 2 X-IF"},
      {"sqrt(a)+random(b)", "sqrt(a)+random(b)", "0 X-SQRT 1 X-RANDOM e-ADD"},
      {"p[a+1]", "p[a+1]", "0 #1 e-ADD A1-p"},
      {"Q[a,b]", "Q[a,b]", "0 1 A2-Q"},
      {"a*-b^c", "a*-b^c", "0 1 2 i-POW j-MINUS g-MUL"},
      {"-a-b", "-a-b", "0 j-MINUS 1 f-SUB"},
      {"!a<b", "!a<b", "0 s-NOT 1 m-LESS"},
      {"a^!b^c", "a^!b^c", "0 1 s-NOT 2 i-POW i-POW"},
      {"max(min(a,b),-c)", "max(min(a,b),-c)", "0 1 X-MIN 2 j-MINUS X-MAX"},
      {"p[Q[a,b]+1]*2", "p[Q[a,b]+1]*2", "0 1 A2-Q #1 e-ADD A1-p #2 g-MUL"},
      {"((a))", "((a))", "0"},
      {"1234567.89", "1.23457e+06", "#1.23457e+06"},
      {"0.000012345678", "1.23457e-05", "#1.23457e-05"},
  };
  for (const ExpressionCase& e : cases) {
    // Each expression becomes the rate of the only Matrix rule. Its code block is therefore the
    // last before END, which is why only the tail of the output is compared.
    std::string source = "Const a = 1; b = 2; c = 3;\nState x : 0 To 1;\nMatrix [x] -> [x] = " +
                         std::string(e.expression) + ";\n";
    Compiled c = CompileText(source);
    // A non-zero status would make the comparisons below meaningless, so the whole test stops and
    // shows the output.
    ASSERT_EQ(c.status, 0) << e.expression << "\n" << c.text;
    // Expected code in short form: a number is a PUSHVAR, "#v" a PUSH.
    std::string code, word, shortCode = e.code;
    // The loop runs to i == size so that the last word is flushed. A space or the end closes a
    // word. For example "0 #1.5 X-MAX" expands to " b-PUSHVAR 0\n a-PUSH 1.5\n X-MAX\n".
    for (size_t i = 0; i <= shortCode.size(); ++i) {
      if (i < shortCode.size() && shortCode[i] != ' ') {
        word += shortCode[i];
        continue;
      }
      // The first character picks the form. '#' marks a literal pushed with a-PUSH. A digit marks
      // a symbol ID pushed with b-PUSHVAR. Anything else is an opcode copied as it stands.
      if (word[0] == '#') code += " a-PUSH " + word.substr(1) + "\n";
      else if (isdigit(static_cast<unsigned char>(word[0]))) code += " b-PUSHVAR " + word + "\n";
      else code += " " + word + "\n";
      word.clear();
    }
    // Both descriptors of the rule are `x`, so the rule line is "Rule_A x x" followed by the
    // echoed rate.
    std::string rule = "Rule_A x x " + std::string(e.text) + "\n";
    std::string tail = "# CODE\n" + code + " t-RETURN\nEND\n";
    EXPECT_NE(c.text.find(rule), std::string::npos) << e.expression << "\n" << c.text;
    // This guard keeps `substr` from throwing `out_of_range` when the output is shorter than the
    // expected tail.
    ASSERT_GE(c.text.size(), tail.size());
    EXPECT_EQ(c.text.substr(c.text.size() - tail.size()), tail) << e.expression;
  }
}

TEST(Compiler, OperandNamedBothConstantAndVariableTakesTheLaterDeclaration) {
  // Const `a` is ID 0, Var `a` is ID 1 and `v` is ID 2. Both the Var initialiser and the Code line
  // must push ID 1, the later declaration, and never the Const's 0.
  Compiled c = CompileText("Const a = 1;\nVar a = 2; v = a; v = 3;\nState x : 0 To 1;\nCode v = a;\n"
                           "Matrix [x] -> [x] = a;\n");
  ASSERT_EQ(c.status, 0);
  EXPECT_NE(c.text.find("Var: v = a ID 2\n# CODE\n b-PUSHVAR 1\n"), std::string::npos);
  EXPECT_NE(c.text.find("Code v = a\n# CODE\n b-PUSHVAR 1\n d-MOVESTACK 2\n"), std::string::npos) << c.text;
}

TEST(Compiler, EchoesStrayCharactersWhereTheyWereScanned) {
  // The stray '$' is copied to the output at the point where it was scanned. The space after it is
  // not copied, and compilation still succeeds.
  Compiled c = CompileText("Const a = 1; $ State x : 0 To 1;\nMatrix [x] -> [x] = a;\n");
  ASSERT_EQ(c.status, 0);
  // `"Const: a = 1 ID 0\n"` is 18 characters, so 22 takes in the '$' and the first three letters
  // of the next section.
  EXPECT_EQ(c.text.substr(0, 22), "Const: a = 1 ID 0\n$Sta");
}

// A description and the full output expected after its failed compile.
struct ErrorCase {
  const char* description;
  const char* errorLine;
};

// The output holds exactly one line: the message, two spaces, "->" and the source line where the
// offending token was read. That source line keeps its newline only when the source had one. In
// the unclosed-parenthesis case the echoed line is ";", the line of the token that was found.
TEST(Compiler, WrongDescriptionsLeaveOneErrorLine) {
  const ErrorCase cases[] = {
      {"Const a = 1;\nMatrix [a] -> [a] = 1;\n", "parse error: expected 'State', found 'Matrix'  -> Matrix [a] -> [a] = 1;\n"},
      {"State x : 0 To 1;\n", "parse error: expected 'Matrix' or 'Vector', found the end of the file  -> State x : 0 To 1;\n"},
      {"Const a = 1+2;\nState x : 0 To 1;\nMatrix [x] -> [x] = 1;\n", "parse error: the value of constant 'a' must be a number or a negative number; put expressions in the Var section  -> Const a = 1+2;\n"},
      {"Var x = x + 1;\nState y : 0 To 1;\nMatrix [y] -> [y] = 1;\n", "Invalid ID:x  -> Var x = x + 1;\n"},
      {"State x : 0 To x;\nMatrix [x] -> [x] = 1;\n", "Invalid ID:x  -> State x : 0 To x;\n"},
      {"Const c = 1;\nState x : 0 To 1;\nCode c = 2;\nMatrix [x] -> [x] = 1;\n", "Invalid ID:c  -> Code c = 2;\n"},
      {"State x : 0 To 1; y : 0 To 1;\nMatrix\n[x,y] -> [x+1] = 1;\n",
       "Invalid state descriptor  -> [x,y] -> [x+1] = 1;\n"},
      {"State x : 0 To 1;\nMatrix\n[x] -> [@nowhere] = 1;\n", "Invalid state descriptor  -> [x] -> [@nowhere] = 1;\n"},
      {"State @only;\nVector\n[0] = 1;\n", "Invalid state descriptor  -> [0] = 1;\n"},
      {"State x : 0 To 1;\nMatrix [x] -> [x] = max(x);\n", "Wrong number of arguments:max  -> Matrix [x] -> [x] = max(x);\n"},
      {"State x : 0 To 1;\nMatrix [x] -> [x] = sin(x,x);\n", "Wrong number of arguments:sin  -> Matrix [x] -> [x] = sin(x,x);\n"},
      {"State x : 0 To 1;\nMatrix [x] -> [x] = if(x,x);\n", "Wrong number of arguments:if  -> Matrix [x] -> [x] = if(x,x);\n"},
      {"State x : 0 To 1;\nMatrix [x] -> [x] = if(x,x,x,x);\n", "parse error: expected ')', found ','  -> Matrix [x] -> [x] = if(x,x,x,x);\n"},
      {"State x : 0 To 1;\nMatrix [x] -> [x] = p[x,x,x];\n", "parse error: expected ']', found ','  -> Matrix [x] -> [x] = p[x,x,x];\n"},
      {"State x : 0 To 1;\nMatrix [x] -> [x] = (x,x);\n", "parse error: expected ')', found ','  -> Matrix [x] -> [x] = (x,x);\n"},
      {"State x : 0 To 1;\nMatrix [x] -> [x] = max(x,x];\n", "parse error: expected ')', found ']'  -> Matrix [x] -> [x] = max(x,x];\n"},
      {"State x : 0 To 1;\nMatrix [x] -> [x] = (x\n;\n", "parse error: expected ')', found ';'  -> ;\n"},
      {"State x : 0 To 1;\nMatrix [x] -> [x] = abs();\n", "parse error: expected a number, a name, a function, '(', '-' or '!', found ')'  -> Matrix [x] -> [x] = abs();\n"},
      {"State @f; x : 0 To 1;\nMatrix [x] -> [x] = @f;\n", "parse error: expected a number, a name, a function, '(', '-' or '!', found '@f'  -> Matrix [x] -> [x] = @f;\n"},
      {"State x : 0 To 1;\nMatrix [x] -> [x] = ;", "parse error: expected a number, a name, a function, '(', '-' or '!', found ';'  -> Matrix [x] -> [x] = ;"},
      {"State x : 0 To 1;\n\n# comment\nMatrix [x] -> [x] = 1\n", "parse error: expected ';' after the rate of the rule, found the end of the file  -> Matrix [x] -> [x] = 1\n"},
      {"State x : 0 To 1;\nMatrix [x] -> [x] = 1; Const", "parse error: expected a number, a name, a function, '(', '-' or '!', found 'Const'  -> Matrix [x] -> [x] = 1; Const"},
      {"Var\nState x : 0 To 1;\nMatrix [x] -> [x] = 1;\n", "parse error: expected a name, found 'State'  -> State x : 0 To 1;\n"},
  };
  for (const ErrorCase& e : cases) {
    Compiled c = CompileText(e.description);
    // Every wrong description must return -1, unlike the 2 and 3 reserved for file errors.
    EXPECT_EQ(c.status, -1) << e.description;
    EXPECT_EQ(c.text, e.errorLine) << e.description;
  }
}

TEST(Compiler, RejectsIdentifiersLongerThan87Characters) {
  // Eighty-eight characters is one past the limit. The second compile shows that 87 is still
  // accepted.
  std::string name(88, 'v');
  Compiled c = CompileText("Const\n" + name + " = 1;\nState x : 0 To 1;\nMatrix [x] -> [x] = 1;\n");
  EXPECT_EQ(c.status, -1);
  EXPECT_EQ(c.text, "Identifier too long (more than 87 characters)  -> " + name + " = 1;\n");
  std::string fits(87, 'v');
  EXPECT_EQ(CompileText("Const\n" + fits + " = 1;\nState x : 0 To 1;\nMatrix [x] -> [x] = 1;\n").status, 0);
}

TEST(Compiler, DeepNestingEndsInParserStackOverflow) {
  // Builds a rate of `depth` nested parentheses around 1.
  auto nested = [](int depth) {
    return "State x : 0 To 1;\nMatrix [x] -> [x] = " + std::string(depth, '(') + "1" + std::string(depth, ')') + ";\n";
  };
  // Two thousand levels compile. Twenty thousand must end in the overflow message instead of
  // exhausting the process stack.
  EXPECT_EQ(CompileText(nested(2000)).status, 0);
  Compiled c = CompileText(nested(20000));
  EXPECT_EQ(c.status, -1);
  // "parser stack overflow" (21) plus "  -> " (5) plus "Matrix" (6) makes the 32 compared
  // characters.
  EXPECT_EQ(c.text.substr(0, 32), "parser stack overflow  -> Matrix");
  // Unary minuses nest like parentheses, so 30000 of them overflow as well.
  std::string minuses = "State x : 0 To 1;\nMatrix [x] -> [x] = " + std::string(30000, '-') + "1;\n";
  EXPECT_EQ(CompileText(minuses).text.substr(0, 21), "parser stack overflow");
}

TEST(Compiler, LineNumbersRestartForEveryCompilation) {
  EXPECT_EQ(CompileText("\n\n\nState x : 0 To 1;\nMatrix [x] -> [x] = 1;\n").status, 0);
  // The echoed line must be the second description's own first line. Nothing from the first
  // compile's four lines may carry over.
  EXPECT_EQ(CompileText("State x ; 0 To 1;\nMatrix [x] -> [x] = 1;\n").text, "parse error: expected ':', found ';'  -> State x ; 0 To 1;\n");
}

// Syntax errors say what was expected and what was found; a missing ';' is
// reported on the line that lacks it; constants that are expressions and
// keywords in another case are explained. (line, error line)
TEST(Compiler, SyntaxErrorsNameTheTokenAndWhatWasExpected) {
  // Holds a description and the 1-based line `CompileErrorLine` must report after the failed
  // compile. `errorLine` is compared only as a prefix of the output.
  struct Case {
    const char* description;
    int line;
    const char* errorLine;
  } cases[] = {
      {"Const a = 2\nb = 3;\nState x : 0 To 1;\nMatrix [x] -> [x] = 1;\n", 1,
       "parse error: expected ';' after the value of constant 'a', found 'b'  -> Const a = 2\n"},
      {"Var v = 2 * 3\n\n\nState x : 0 To 1;\nMatrix [x] -> [x] = 1;\n", 1,
       "parse error: expected ';' after the value of variable 'v', found 'State'  -> Var v = 2 * 3\n"},
      {"State x : 0 To 1;\n@f\nMatrix [x] -> [@f] = 1;\n", 2,
       "parse error: expected ';' after the extra state '@f', found 'Matrix'  -> @f\n"},
      {"State x : 0 To 1;\nCondition x < 1\nMatrix [x] -> [x] = 1;\n", 2,
       "parse error: expected ';' after the condition, found 'Matrix'  -> Condition x < 1\n"},
      {"State x : 0 To 1;\nVector [x] = 1\n[x] = 2;\n", 2,
       "parse error: expected ';' after the value of the rule, found '['  -> Vector [x] = 1\n"},
      {"Const a = 2 * 3;\nState x : 0 To 1;\nMatrix [x] -> [x] = 1;\n", 1,
       "parse error: the value of constant 'a' must be a number or a negative number; put expressions in the Var "
       "section  -> Const a = 2 * 3;\n"},
      {"Const b = 1; a = b;\nState x : 0 To 1;\nMatrix [x] -> [x] = 1;\n", 1,
       "parse error: the value of constant 'a' must be a number or a negative number; put expressions in the Var "
       "section  -> Const b = 1; a = b;\n"},
      {"Const a = ;\nState x : 0 To 1;\nMatrix [x] -> [x] = 1;\n", 1,
       "parse error: expected a number, found ';'  -> Const a = ;\n"},
      {"state x : 0 To 1;\nMatrix [x] -> [x] = 1;\n", 1,
       "parse error: expected 'State', found 'state' (keywords are case-sensitive: write 'State')  -> "
       "state x : 0 To 1;\n"},
      {"State x : 0 To 1;\nmatrix [x] -> [x] = 1;\n", 2,
       "parse error: expected ':' after 'matrix', found '['; 'matrix' is no keyword (keywords are case-sensitive: "
       "write 'Matrix')  -> matrix [x] -> [x] = 1;\n"},
      {"State x : 0 to 1;\nMatrix [x] -> [x] = 1;\n", 1,
       "parse error: expected 'To', found 'to' (keywords are case-sensitive: write 'To')  -> State x : 0 to 1;\n"},
      {"State x : 0 To 1;\nMatrix [x] -> [x] = Max(x, 1);\n", 2,
       "Invalid ID:Max (function names are lower case: write 'max')  -> Matrix [x] -> [x] = Max(x, 1);\n"},
  };
  for (const Case& c : cases) {
    Compiled result = CompileText(c.description);
    EXPECT_EQ(result.status, -1) << c.description;
    // Prefix comparison: `substr` at `strlen(errorLine)` ignores anything after the expected text.
    EXPECT_EQ(result.text.substr(0, std::strlen(c.errorLine)), c.errorLine) << c.description;
    // `CompileErrorLine` reports the most recent compile, so it has to be read before the next
    // loop iteration compiles again.
    EXPECT_EQ(CompileErrorLine(), c.line) << c.description;
  }
}

TEST(Compiler, ReportsFilesThatCannotBeOpenedOrCreated) {
  ScratchDir dir;
  // A readable input is needed so that the second call fails only on the output path.
  std::string in = dir.write("m.mdl", "State x : 0 To 1;\nMatrix [x] -> [x] = 1;\n");
  EXPECT_EQ(Compile(dir.file("missing.mdl").c_str(), dir.file("out").c_str()), 2);
  // The output's parent directories do not exist, so the file cannot be created and the status is
  // 3 rather than 2.
  EXPECT_EQ(Compile(in.c_str(), dir.file("no/such/dir/out").c_str()), 3);
}

}  // namespace
