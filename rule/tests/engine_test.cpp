// TRule: loading descriptions, the hook contract, the state table and the
// element generation, checked against hand-derived states and rates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "testsupport.h"
#include "trule.h"

namespace {

using namespace mrs::test;

struct Element {
  int from, to;
  double value;
  bool operator==(const Element& o) const { return from == o.from && to == o.to && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const Element& e) {
  return os << "(" << e.from << "," << e.to << "," << e.value << ")";
}

// Records every hook call; vector elements get to = -1. Checks that every
// index is a valid state at the moment of the call.
class Recorder : public TRule {
 public:
  std::vector<Element> elements;
  bool indicesValid = true;
  void Add(int from, int to, double value) override {
    indicesValid = indicesValid && GetIndex(from)[0] && GetIndex(to)[0];
    elements.push_back({from, to, value});
  }
  void Add(int index, double value) override {
    indicesValid = indicesValid && GetIndex(index)[0];
    elements.push_back({index, -1, value});
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 0; GetIndex(i)[0]; ++i) names.push_back(GetIndex(i));
    return names;
  }
};

const char* const kFailChain =
    "Const\nlambda = 2; mu = 3; N = 2;\nVar\nload = 0;\nState\nx : 0 To N;\n@fail;\n"
    "Condition\nx <= N;\nCode\nload = x / N;\nMatrix\n[x] -> [x+1] = lambda;\n"
    "x > 0 : [x] -> [x-1] = mu * load;\n[x] -> [@fail] = 0.01;\n";

struct Loaded {
  int status;
  std::string err;
};

Loaded LoadText(Recorder& r, const std::string& text, int indexOnly = 0) {
  ScratchDir dir;
  std::string path = dir.write("m.mdl", text);
  testing::internal::CaptureStderr();
  int status = r.LoadDescription(path.c_str(), indexOnly);
  return {status, testing::internal::GetCapturedStderr()};
}

TEST(Engine, GeneratesTheFailChainInStateAndRuleOrder) {
  Recorder r;
  Loaded l = LoadText(r, kFailChain);
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(r.Names(), (std::vector<std::string>{"@fail", "0", "1", "2"}));
  EXPECT_EQ(r.StateCount(), 4);
  std::vector<Element> expected = {{1, 2, 2},   {1, 0, 0.01}, {2, 3, 2},   {2, 1, 1.5},
                                   {2, 0, 0.01}, {3, 2, 3},    {3, 0, 0.01}};
  EXPECT_EQ(r.elements, expected);
  EXPECT_TRUE(r.indicesValid);
  EXPECT_EQ(l.err,
            "  #States=4\n  Generating elements...\n   33.3333 %   66.6667 %   100 %"
            "  #Generated elements = 7\n");
  double load = -1;
  r.GetSymbol("load", load);
  EXPECT_EQ(load, 1.0);  // code lines keep the values of the last state
}

TEST(Engine, IndexOnlyBuildsStatesWithoutCallingHooks) {
  Recorder r;
  Loaded l = LoadText(r, std::string(kFailChain) + "[@fail] -> [@fail] = 1;\n", 1);
  ASSERT_EQ(l.status, 0);
  EXPECT_TRUE(r.elements.empty());
  EXPECT_EQ(r.StateCount(), 4);
  EXPECT_EQ(l.err, "  #States=4\n");
}

TEST(Engine, ReportsProgressEvery200000States) {
  Recorder r;
  Loaded l = LoadText(r, "State x : 0 To 449; y : 0 To 999;\nVector [x, y] = 1;\n", 1);
  ASSERT_EQ(l.status, 0);
  EXPECT_EQ(l.err, "  #Generated states = 200000\n  #Generated states = 400000\n  #States=450000\n");
}

TEST(Engine, TemporaryFileIsRemovedAfterASuccessfulLoad) {
  ScratchDir dir;
  std::string path = dir.write("m.mdl", kFailChain);
  Recorder r;
  testing::internal::CaptureStderr();
  ASSERT_EQ(r.LoadDescription(path.c_str()), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(FileExists(path + "_compiled"));
}

// Birth-death chain against its closed form: n -> n+1 at lambda, n -> n-1 at n*mu.
TEST(Engine, BirthDeathRatesMatchTheClosedForm) {
  Recorder r;
  ASSERT_EQ(LoadText(r, "Const lambda = 1.5; mu = 0.75; N = 12;\nState n : 0 To N;\nMatrix\n"
                        "[n] -> [n+1] = lambda;\nn > 0 : [n] -> [n-1] = n * mu;\n").status,
            0);
  std::vector<Element> expected;
  for (int n = 0; n <= 12; ++n) {
    if (n < 12) expected.push_back({n, n + 1, 1.5});
    if (n > 0) expected.push_back({n, n - 1, n * 0.75});
  }
  EXPECT_EQ(r.elements, expected);
}

// Two classes on a triangle x + y <= N: (N+1)(N+2)/2 states in lexicographic
// order; every element's target is the neighbour the rule names.
TEST(Engine, TriangularSpaceEnumeratesLexicographically) {
  Recorder r;
  ASSERT_EQ(LoadText(r, "Const N = 4;\nState x : 0 To N; y : 0 To N - x;\nMatrix\n"
                        "[x, y] -> [x+1, y] = 1;\ny > 0 : [x, y] -> [x+1, y-1] = 2;\n").status,
            0);
  std::vector<std::string> names;
  for (int x = 0; x <= 4; ++x)
    for (int y = 0; y <= 4 - x; ++y) names.push_back(std::to_string(x) + " " + std::to_string(y));
  EXPECT_EQ(r.Names(), names);
  std::vector<Element> expected;
  auto index = [&](int x, int y) { return r.GetIndex((std::to_string(x) + " " + std::to_string(y)).c_str()); };
  for (int x = 0; x <= 4; ++x)
    for (int y = 0; y <= 4 - x; ++y) {
      if (x + y < 4) expected.push_back({index(x, y), index(x + 1, y), 1});
      if (y > 0) expected.push_back({index(x, y), index(x + 1, y - 1), 2});
    }
  EXPECT_EQ(r.elements, expected);
}

struct SpaceCase {
  const char* states;  // State section and optional conditions
  const char* rule;    // one Vector rule naming a valid descriptor
  std::vector<std::string> names;
};

TEST(Engine, WalksBoundsConditionsAndFractionalValues) {
  const SpaceCase cases[] = {
      {"x : 0 To 2; y : 0 To 2 - x;", "[x,y] = 1;", {"0 0", "0 1", "0 2", "1 0", "1 1", "2 0"}},
      {"x : 0.5 To 2.5;", "[x] = 1;", {"0", "1", "2"}},
      {"x : 3 To 1;", "[x] = 1;", {}},
      {"x : 0 To 1; y : 2 To 1; z : 0 To 1;", "[x,y,z] = 1;", {}},
      {"x : 0 To 2; y : x To 2;", "[x,y] = 1;", {"0 0", "0 1", "0 2", "1 1", "1 2", "2 2"}},
      {"x : 0 To 3; Condition x != 1; x < 3;", "[x] = 1;", {"0", "2"}},
      {"@a; @b;", "[@a] = 1;", {"@a", "@b"}},
      {"@a; x : 0 To 1; @b;", "[x] = 1;", {"@a", "@b", "0", "1"}},
  };
  for (const SpaceCase& c : cases) {
    Recorder r;
    Loaded l = LoadText(r, std::string("State ") + c.states + "\nVector " + c.rule + "\n");
    ASSERT_EQ(l.status, 0) << c.states << l.err;
    EXPECT_EQ(r.Names(), c.names) << c.states;
  }
}

TEST(Engine, RulesLeadingOutOfTheSpaceProduceNothing) {
  Recorder r;
  ASSERT_EQ(LoadText(r, "State x : 0 To 2;\nCondition x != 1;\nMatrix\n[x] -> [x-1] = 1;\n[x] -> [x+1] = 2;\n"
                        "[x] -> [x-2] = 3;\n").status,
            0);
  // states 0 (index 0) and 2 (index 1): only 2 -> 0 by the third rule
  EXPECT_EQ(r.elements, (std::vector<Element>{{1, 0, 3}}));
}

TEST(Engine, DeliversSelfLoopsDuplicatesAndNonPositiveValues) {
  Recorder r;
  ASSERT_EQ(LoadText(r, "State x : 0 To 1;\nMatrix\n[x] -> [x] = 0;\n[x] -> [1] = -2;\n[x] -> [1] = 5;\n").status, 0);
  EXPECT_EQ(r.elements, (std::vector<Element>{{0, 0, 0}, {0, 1, -2}, {0, 1, 5}, {1, 1, 0}, {1, 1, -2}, {1, 1, 5}}));
}

TEST(Engine, DirectElementsComeFirstAndIgnoreTheirGuard) {
  Recorder r;
  Loaded l = LoadText(r, "State @fail; @up; x : 0 To 1;\nVector\n[x] = x + 10;\n0 : [@fail] = 5;\n[@up] = 6;\n");
  ASSERT_EQ(l.status, 0);
  EXPECT_EQ(r.elements, (std::vector<Element>{{0, -1, 5}, {1, -1, 6}, {2, -1, 10}, {3, -1, 11}}));
  EXPECT_NE(l.err.find("#Generated elements = 4\n"), std::string::npos);
  Recorder m;
  ASSERT_EQ(LoadText(m, "State @a; @b; x : 0 To 1;\nMatrix\n[@a] -> [x] = x;\n[x] -> [@b] = 2;\n[@b] -> [@a] = 3;\n").status, 0);
  EXPECT_EQ(m.elements, (std::vector<Element>{{1, 0, 3}, {0, 2, 0}, {2, 1, 2}, {0, 3, 1}, {3, 1, 2}}));
}

TEST(Engine, IndexedReferencesAndCodeLinesAreEvaluatedPerState) {
  Recorder r;
  ASSERT_EQ(LoadText(r, "Const p_0 = 1; p_1 = 2; p_2 = 4;\nVar v = 0; w = p[2] * 10;\nState x : 0 To 2;\n"
                        "Code v = p[x] + w;\nVector [x] = v;\n").status,
            0);
  EXPECT_EQ(r.elements, (std::vector<Element>{{0, -1, 41}, {1, -1, 42}, {2, -1, 44}}));
}

TEST(Engine, IndexedReferencesWorkWithLongNames) {
  std::string name(80, 'r');
  Recorder r;
  ASSERT_EQ(LoadText(r, "Const " + name + "_1 = 3; " + name + "_0_1 = 5;\nState x : 0 To 1;\nVector [x] = " + name +
                            "[x] + " + name + "[0,x];\n")
                .status,
            0);
  EXPECT_EQ(r.elements, (std::vector<Element>{{0, -1, 0}, {1, -1, 8}}));
}

TEST(Engine, ConstantOverridesUseTheFirstValueAndSurviveReloading) {
  Recorder r;
  r.SetConstant("N", 4);
  r.SetConstant("N", 7);
  const char* text = "Const N = 1;\nState x : 0 To N;\nVector [x] = N;\n";
  ASSERT_EQ(LoadText(r, text).status, 0);
  EXPECT_EQ(r.StateCount(), 5);
  EXPECT_EQ(r.elements.back(), (Element{4, -1, 4}));
  ASSERT_EQ(LoadText(r, text).status, 0);  // a second load starts empty but keeps the overrides
  EXPECT_EQ(r.StateCount(), 5);
  r.ClearDescription(0);
  EXPECT_EQ(r.StateCount(), 0);
  ASSERT_EQ(LoadText(r, text).status, 0);
  EXPECT_EQ(r.StateCount(), 2);
}

TEST(Engine, LongCompiledLinesLoad) {
  std::string rate = "1";
  for (int i = 0; i < 300; ++i) rate += "+1";
  Recorder r;
  ASSERT_EQ(LoadText(r, "State x : 0 To 0;\nVector [x] = " + rate + ";\n").status, 0);
  EXPECT_EQ(r.elements, (std::vector<Element>{{0, -1, 301}}));
}

TEST(Engine, GetIndexMapsNamesAndIndices) {
  Recorder r;
  ASSERT_EQ(LoadText(r, "State @a; @b; x : 0 To 10; y : 0 To 1;\nCondition x < 2 | x == 10;\nVector [x,y] = 1;\n", 1)
                .status,
            0);
  EXPECT_EQ(r.ExtraStateCount(), 2);
  EXPECT_EQ(r.GeneratedStateCount(), 6);
  struct {
    const char* name;
    int index;
  } cases[] = {{"@a", 0}, {"@b", 1},   {"0 0", 2},  {"1 1", 5},   {"10 0", 6}, {"10 1", 7},  {"@c", -1},
               {"2 0", -1}, {"-1 0", -1}, {"0 -1", -1}, {"01 0", -1}, {"0", -1},   {"0 0 0", -1}, {"0  0", -1},
               {"", -1},    {"a b", -1},  {"99999999999 0", -1}};
  for (const auto& c : cases) EXPECT_EQ(r.GetIndex(c.name), c.index) << c.name;
  EXPECT_STREQ(r.GetIndex(7), "10 1");
  EXPECT_STREQ(r.GetIndex(0), "@a");
  EXPECT_STREQ(r.GetIndex(8), "");
  EXPECT_STREQ(r.GetIndex(-1), "");
}

// Tables that are sparse or hold repeated names are searched another way than
// dense ascending ones; both must give the same answers.
TEST(Engine, SparseAndRepeatedNamesAreFound) {
  Recorder sparse;
  ASSERT_EQ(LoadText(sparse, "State x : 0 To 5000; y : 0 To 1;\nCondition x == 0 | x == 5000;\nMatrix\n"
                             "[x,y] -> [5000 - x, 1 - y] = x + y;\n").status,
            0);
  EXPECT_EQ(sparse.Names(), (std::vector<std::string>{"0 0", "0 1", "5000 0", "5000 1"}));
  EXPECT_EQ(sparse.elements, (std::vector<Element>{{0, 3, 0}, {1, 2, 1}, {2, 1, 5000}, {3, 0, 5001}}));
  EXPECT_EQ(sparse.GetIndex("5000 1"), 3);
  EXPECT_EQ(sparse.GetIndex("4999 1"), -1);

  // Values -0.5, 0.5, 1.5 truncate to the names 0, 0, 1; a name is found at its first place.
  Recorder repeated;
  ASSERT_EQ(LoadText(repeated, "State x : -0.5 To 1.5;\nMatrix [x] -> [x+1] = 1;\n").status, 0);
  EXPECT_EQ(repeated.Names(), (std::vector<std::string>{"0", "0", "1"}));
  EXPECT_EQ(repeated.GetIndex("0"), 0);
  EXPECT_EQ(repeated.elements, (std::vector<Element>{{0, 0, 1}, {0, 2, 1}}));
}

// After a load an ascending table is kept in a smaller form (a full box of
// values, or one code per state where the box has gaps): names,
// lookups, ranges and a further walk must answer as during the load.
TEST(Engine, StateTableAnswersAlikeAfterTheLoad) {
  struct Case {
    const char* states;
    std::vector<std::string> names;
    std::vector<std::string> strangers;  // names of no state
    int ylo, yhi;
  } cases[] = {
      {"x : 2 To 3; y : 1 To 3;", {"2 1", "2 2", "2 3", "3 1", "3 2", "3 3"}, {"1 1", "2 0", "2 4", "4 1", "2"}, 1, 3},
      {"x : 0 To 2; y : x To 2;", {"0 0", "0 1", "0 2", "1 1", "1 2", "2 2"}, {"1 0", "2 1", "3 3"}, 0, 2},
  };
  for (const Case& c : cases) {
    Recorder r;
    Loaded l = LoadText(r, std::string("State @e; ") + c.states + "\nMatrix\n[x,y] -> [@e] = x + y;\n[@e] -> [x,y] = 1;\n");
    ASSERT_EQ(l.status, 0) << c.states << l.err;
    std::vector<std::string> names{"@e"};
    names.insert(names.end(), c.names.begin(), c.names.end());
    EXPECT_EQ(r.Names(), names) << c.states;
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(r.GetIndex(names[i].c_str()), static_cast<int>(i)) << names[i];
    for (const std::string& s : c.strangers) EXPECT_EQ(r.GetIndex(s.c_str()), -1) << c.states << ": " << s;
    std::vector<TRule::StateVariableInfo> ranges = r.StateVariables();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1], (TRule::StateVariableInfo{"y", c.ylo, c.yhi})) << c.states;
    // A further walk delivers the same elements.
    std::vector<Element> once = r.elements;
    r.elements.clear();
    testing::internal::CaptureStderr();
    r.Generate();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.elements, once) << c.states;
    EXPECT_EQ(r.GetIndex(c.names.back().c_str()), static_cast<int>(c.names.size()));
  }
}

// A name handed out stays intact while three more are asked for.
TEST(Engine, NamesStayValidForThreeFurtherRequests) {
  Recorder r;
  ASSERT_EQ(LoadText(r, "State x : 0 To 9; y : 0 To 9;\nVector [x,y] = 1;\n", 1).status, 0);
  const char* held[4];
  for (int i = 0; i < 4; ++i) held[i] = r.GetIndex(10 * i + 7);
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(held[i], (std::to_string(i) + " 7").c_str());
}

TEST(Engine, CompareOrdersIntegerTuples) {
  struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {{"0 2 1", "0 2 1", 0}, {"2", "10", -1}, {"10", "9", 1}, {"1 10", "1 9", 1},
               {"3 0", "2 99", 1},    {"12 5", "12 5", 0}, {"0 1", "0 1 0", -1}};
  for (const auto& c : cases) {
    const char* element = c.b;
    int result = TRule::Compare(c.a, &element);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
  }
}

struct RejectCase {
  std::string text;
  int status;
  const char* message;
};

std::string Repeat(const std::string& piece, int times, int start = 0) {
  std::string s;
  for (int i = start; i < start + times; ++i) {
    std::string p = piece;
    for (size_t at; (at = p.find('#')) != std::string::npos;) p.replace(at, 1, std::to_string(i));
    s += p;
  }
  return s;
}

TEST(Engine, CapacitiesAreEnforcedWithTheirMessages) {
  const RejectCase cases[] = {
      {"State " + Repeat("v#:0 To 0;", 20) + "\nVector [" + Repeat("v#,", 19) + "v19] = 1;\n", 0, ""},
      {"State " + Repeat("v#:0 To 0;", 21) + "\nVector [" + Repeat("v#,", 20) + "v20] = 1;\n", 3, "Too many states\n"},
      {"Const " + Repeat("c#=1;", 500) + "\nState x:0 To 0;\nVector [x] = 1;\n", 3, "Too many symbols\n"},
      {"Const " + Repeat("c#=1;", 499) + "\nState x:0 To 0;\nVector [x] = 1;\n", 0, ""},
      {"State " + Repeat("@e#;", 101) + "\nVector [@e0] = 1;\n", 3, "Too many extra states\n"},
      {"State x:0 To 0;\nCondition " + Repeat("x==0;", 51) + "\nVector [x] = 1;\n", 3, "Too many conditions\n"},
      {"Var v = 0;\nState x:0 To 0;\nCode " + Repeat("v=x;", 81) + "\nVector [x] = 1;\n", 3, "Too many code lines\n"},
      {"State x:0 To 0;\nVector " + Repeat("[x] = #;", 1500) + "\n", 0, ""},
      {"State x:0 To 0;\nVector " + Repeat("[x] = #;", 1501) + "\n", 3, "Too many rules\n"},
  };
  for (const RejectCase& c : cases) {
    Recorder r;
    Loaded l = LoadText(r, c.text, 1);
    EXPECT_EQ(l.status, c.status) << c.text.substr(0, 60);
    if (c.status) {
      EXPECT_NE(l.err.find(c.message), std::string::npos) << l.err;
    }
  }
}

TEST(Engine, ReportsFilesThatCannotBeCompiled) {
  ScratchDir dir;
  Recorder r;
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.LoadDescription(dir.file("missing.mdl").c_str()), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "!!! System error: cannot open file '" + dir.file("missing.mdl") + "'\n");

  std::string bad = dir.write("bad.mdl", "State x : 0 To 1;\nMatrix [x] -> [x] = * 2;\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.LoadDescription(bad.c_str()), 2);
  // The compiler's line is shown too, with the description's line number.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "!!! Syntax error: cannot parse input '" + bad + "'\n" + bad +
                                                        ":2: parse error: expected a number, a name, a function, '(', '-' or '!', found '*'  -> Matrix [x] -> [x] = * 2;\n");
  EXPECT_EQ(ReadFile(bad + "_compiled"), "parse error: expected a number, a name, a function, '(', '-' or '!', found '*'  -> Matrix [x] -> [x] = * 2;\n");

  // A description is compiled in memory: a name taken by a directory blocks
  // nothing and no file is made beside a description that loads.
  std::string good = dir.write("good.mdl", kFailChain);
  ASSERT_EQ(system(("mkdir " + good + "_compiled").c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.LoadDescription(good.c_str()), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(system(("test $(ls -A " + dir.path() + " | wc -l) = 4").c_str()), 0);

  // Where the error line cannot be written, standard error still has it.
  std::string procBad = "/proc/self/cmdline";
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.LoadDescription(procBad.c_str()), 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("!!! Syntax error: cannot parse input '/proc/self/cmdline'\n/proc/self/cmdline:1: parse error: ", 0), 0u) << err;
}

// Descriptions in a folder nobody may write (installed examples, a shared
// model store) load, and leave nothing behind.
TEST(Engine, LoadsFromAReadOnlyFolder) {
  ScratchDir dir;
  std::string folder = dir.file("store");
  ASSERT_EQ(system(("mkdir " + folder).c_str()), 0);
  std::string path = folder + "/m.mdl";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(kFailChain, f);
  std::fclose(f);
  ASSERT_EQ(system(("chmod 555 " + folder).c_str()), 0);
  Recorder r;
  testing::internal::CaptureStderr();
  int status = r.LoadDescription(path.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(r.elements.size(), 7u);
  EXPECT_EQ(system(("test \"$(ls -A " + folder + ")\" = m.mdl").c_str()), 0);
  EXPECT_EQ(system(("chmod 755 " + folder).c_str()), 0);
}

// A link planted at the name of the error file is replaced by the error
// file; what it points to stays as it was.
TEST(Engine, ErrorFileNeverFollowsAPlantedLink) {
  ScratchDir dir;
  std::string victim = dir.write("victim.txt", "keep me\n");
  std::string bad = dir.write("bad.mdl", "State x : 0 To 1;\nMatrix [x] -> [x] = * 2;\n");
  ASSERT_EQ(symlink(victim.c_str(), (bad + "_compiled").c_str()), 0);
  Recorder r;
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.LoadDescription(bad.c_str()), 2);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFile(victim), "keep me\n");
  struct stat st;
  ASSERT_EQ(lstat((bad + "_compiled").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(bad + "_compiled"), "parse error: expected a number, a name, a function, '(', '-' or '!', found '*'  -> Matrix [x] -> [x] = * 2;\n");
  EXPECT_EQ(system(("test $(ls -A " + dir.path() + " | wc -l) = 3").c_str()), 0);
}

// Long expressions are only as large as their code: a rate of 500 terms
// loads and gives the sum of its terms.
TEST(Engine, ExpressionOf500TermsLoadsAndEvaluates) {
  std::string sum = "1";
  for (int i = 2; i <= 500; ++i) {
    sum += '+';
    sum += std::to_string(i);
    sum += "*x";
  }
  Recorder r;
  Loaded l = LoadText(r, "State x : 0 To 2;\nVector [x] = " + sum + ";\n");
  ASSERT_EQ(l.status, 0) << l.err;
  // 1 + x * (2 + 3 + ... + 500) = 1 + 125249 x
  std::vector<Element> expected = {{0, -1, 1}, {1, -1, 125250}, {2, -1, 250499}};
  EXPECT_EQ(r.elements, expected);
}

TEST(Engine, EchoedCharactersMakeTheCompiledDescriptionInvalid) {
  Recorder r;
  Loaded l = LoadText(r, "Const a = 1; $ State x : 0 To 1;\nVector [x] = a;\n");
  EXPECT_EQ(l.status, 3);
  EXPECT_EQ(l.err, "Invalid input\n");
}

TEST(EngineDeathTest, ImpossibleStateSpacesEndTheProcess) {
  ScratchDir dir;
  std::string negative = dir.write("n.mdl", "State x : -1 To 1;\nVector [x] = 1;\n");
  std::string huge = dir.write("h.mdl", "State x : 0 To 1e12;\nVector [x] = 1;\n");
  Recorder r;
  EXPECT_EXIT(r.LoadDescription(negative.c_str()), testing::ExitedWithCode(255), "^Negative state variable\n$");
  EXPECT_EXIT(r.LoadDescription(huge.c_str()), testing::ExitedWithCode(255), "Too large state space\n$");
}

}  // namespace

namespace {

// A Code line that assigns a state variable or a bound changes what the rules
// of that state see, never the walk: generation visits exactly the states of
// the table, once each, and ends.
TEST(Engine, CodeLinesCannotMoveTheGenerationWalk) {
  struct Case {
    const char* text;
    std::vector<Element> expected;
  } cases[] = {
      // x = 0 at every state: each of the three states generates from '0'.
      {"State x : 0 To 2;\nCode x = 0;\nMatrix [x] -> [x+1] = 1;\n", {{0, 1, 1}, {0, 1, 1}, {0, 1, 1}}},
      // The bound n moves with the code; the walk keeps the table's n = 3.
      {"Var n = 3;\nState x : 0 To n;\nCode n = x + 2;\nMatrix [x] -> [x+1] = n;\n",
       {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}}},
      // A code variable in a condition: the condition sees what the table saw.
      {"Var c = 1;\nState x : 0 To 2;\nCondition c;\nCode c = 0;\nMatrix [x] -> [x+1] = 1;\n",
       {{0, 1, 1}, {1, 2, 1}}},
  };
  for (const Case& c : cases) {
    Recorder r;
    Loaded l = LoadText(r, c.text);
    EXPECT_EQ(l.status, 0) << c.text << l.err;
    EXPECT_EQ(r.elements, c.expected) << c.text;
  }
  // The Code line's variable keeps the value of the last state.
  Recorder r;
  LoadText(r, "Var n = 3;\nState x : 0 To n;\nCode n = x + 2;\nMatrix [x] -> [x+1] = 1;\n");
  double n = 0;
  r.GetSymbol("n", n);
  EXPECT_EQ(n, 5.0);
}

}  // namespace
