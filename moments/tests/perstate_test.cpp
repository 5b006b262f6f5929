// -perstate of quenta and brevan against single-state runs, and -precision 17
// against the doubles the kernels compute in this process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brevan.h"
#include "matrixloader.h"
#include "quentamrm.h"
#include "testsupport.h"

namespace {

using namespace mrs::test;

// Splits a line at every separator. std::getline yields no empty field after a trailing separator,
// so "a\tb\t" gives two fields, and an empty line gives none.
std::vector<std::string> Fields(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string f;
  while (std::getline(in, f, sep)) out.push_back(f);
  return out;
}

// Parses the whole text as a double. Empty text, or text with characters after the number, records
// a non-fatal failure that quotes the text, but the value parsed so far is still returned (0 when
// nothing parsed).
double Number(const std::string& text) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  EXPECT_TRUE(!text.empty() && *end == '\0') << "'" << text << "'";
  return v;
}

// Four states with different rewards and a variance rate, so that every
// start gives other moments; the same model with P0 on one state at a time.
// brevan has no S.
std::string Model(const std::string& program, int start) {
  // Every state has an exit in this generator (0→1, 1→2, 1→0, 2→3, 2→0, 3→0), so probability keeps
  // moving between all four states.
  std::string text =
      "matrix Q\n\t0 -> 1 : 1.5\n\t1 -> 2 : 0.7\n\t1 -> 0 : 2\n\t2 -> 3 : 0.25\n\t3 -> 0 : 3\n"
      "\t2 -> 0 : 0.5\nend\nvector R\n\t0 : 1\n\t1 : 4\n\t2 : 0.5\n\t3 : 9\nend\n";
  if (program == "quenta") text += "vector S\n\t1 : 2\n\t3 : 0.5\nend\n";
  // A negative start leaves P0 out, and the program uses its default start. Start s puts all
  // probability on s; for example, Model("quenta", 2) ends with "vector P0\n\t2 : 1\nend\n".
  if (start >= 0) text += "vector P0\n\t" + std::to_string(start) + " : 1\nend\n";
  return text;
}

// One -perstate run over all starts is checked against four ordinary runs, each with P0 on a
// single state. from=0.5 to=2 steps=2 gives the two time points 0.5 and 2.
TEST(PerState, AgreesWithSingleStateRuns) {
  ScratchDir dir;
  for (const char* program : {"quenta", "brevan"}) {
    const std::string all = dir.write("all.rrm", Model(program, -1));
    const std::string per = dir.file(std::string(program) + "_per.txt");
    auto r = RunProgram(program, {"-raw", all, "-time", "from=0.5", "to=2", "steps=2",
                                  "-precision", "17", "-perstate", per});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The per-state file is ordered by time, then by start state, so row i·4+s holds time point i
    // for start s.
    auto lines = SplitLines(ReadFile(per));
    ASSERT_EQ(lines.size(), 8u) << program;  // 2 time points × 4 states
    for (int s = 0; s < 4; ++s) {
      // Both file names are reused for every start, so each single run overwrites the previous
      // model and result.
      const std::string one = dir.write("one.rrm", Model(program, s)), out = dir.file("one.txt");
      auto single = RunProgram(program, {"-raw", one, "-time", "from=0.5", "to=2", "steps=2",
                                         "-precision", "17", "-o", out});
      ASSERT_EQ(single.status, 0);
      auto rows = SplitLines(ReadFile(out));
      ASSERT_EQ(rows.size(), 2u);
      for (int i = 0; i < 2; ++i) {
        auto p = Fields(lines[i * 4 + s], '\t'), q = Fields(rows[i], '\t');
        ASSERT_EQ(p.size(), 3u + 5u) << lines[i * 4 + s];  // t, index, name, m0 … m4
        // Both runs use -precision 17, so the time column must match as text, not only as a
        // number.
        EXPECT_EQ(p[0], q[0]);
        EXPECT_EQ(p[1], std::to_string(s));
        EXPECT_EQ(p[2], std::to_string(s));  // a raw file names states by index
        for (int j = 0; j <= 4; ++j)
          EXPECT_DOUBLE_EQ(Number(p[3 + j]), Number(q[1 + j])) << program << " s=" << s;
      }
    }
  }
}

// The shipped repair description is loaded through -formalizm. The CSV header and the name column
// are checked, and varlox is shown to refuse -perstate.
TEST(PerState, NamesFromTheDescriptionAndCsv) {
  ScratchDir dir;
  const std::string q = dir.write("q.mdl", ReadFile(mrs::test::ExamplePath("moments_repair_Q.mdl")));
  const std::string per = dir.file("per.csv");
  auto r = RunProgram("brevan", {"-formalizm", "Q=" + q, "-numofmoms", "1", "-perstate", per,
                                 "-csv"});
  ASSERT_EQ(r.status, 0) << r.out;
  // With -numofmoms 1, only the m0 and m1 columns follow t, state and name.
  EXPECT_EQ(SplitLines(ReadFile(per))[0], "t,state,name,m0,m1");
  // Row 0 is the header, so row 3 is the third state at the single default time point.
  EXPECT_EQ(Fields(SplitLines(ReadFile(per))[3], ',')[2], "2");  // the value of x
  auto v = RunProgram("varlox", {"-formalizm", "Q=" + q, "-perstate", per});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.out, "Option '-perstate' is available in quenta and brevan only!\n");
}

// Without transitions every start keeps its state: the reward at t is
// Normal(R_s t, S_s t), whose moments are known in closed form.
TEST(PerState, NoTransitionsGiveTheMomentsOfOneVisit) {
  // The only matrix entry is a zero-rate self-loop on state 1, which gives two states and no
  // transitions. State 0 has no S entry, so var[0] = 0 relies on a missing entry reading as 0.
  ScratchDir dir;
  const std::string raw = dir.write(
      "stay.rrm", "matrix Q\n\t1 -> 1 : 0\nend\nvector R\n\t0 : 2\n\t1 : 3\nend\n"
                  "vector S\n\t1 : 1\nend\n");
  const std::string per = dir.file("per.txt");
  auto r = RunProgram("quenta", {"-raw", raw, "-time", "2", "-numofmoms", "3", "-perstate", per});
  ASSERT_EQ(r.status, 0) << r.out;
  auto lines = SplitLines(ReadFile(per));
  ASSERT_EQ(lines.size(), 2u);
  // At t = 2, the mean is R·t (2·2 = 4 and 3·2 = 6) and the variance is S·t (0 and 1·2 = 2).
  const double mean[] = {4, 6}, var[] = {0, 2};
  for (int s = 0; s < 2; ++s) {
    auto f = Fields(lines[s], '\t');
    const double m = mean[s], v = var[s];
    // Fields 3 to 6 are m0 to m3, after t, index and name. For state 1, m = 6 and v = 2 give m2 =
    // 36 + 2 = 38 and m3 = 216 + 3·6·2 = 252.
    EXPECT_DOUBLE_EQ(Number(f[3]), 1);
    EXPECT_DOUBLE_EQ(Number(f[4]), m);
    EXPECT_DOUBLE_EQ(Number(f[5]), m * m + v);
    EXPECT_DOUBLE_EQ(Number(f[6]), m * m * m + 3 * m * v);
  }
}

// The values written with -precision 17 are the doubles the kernel returns.
TEST(Precision, SeventeenDigitsRoundTrip) {
  // The same raw model is loaded in this process and the kernels are called directly. The
  // program's 17-digit output must then parse back to exactly these doubles, with EXPECT_EQ and no
  // tolerance.
  ScratchDir dir;
  const double t[] = {0.3, 1.7};
  for (const char* program : {"quenta", "brevan"}) {
    const std::string raw = dir.write("m.rrm", Model(program, 2));
    dyn_spmatrix_r Q(100);
    fullvector R(0), S(0), P0(0);
    {
      QuentaMatrixLoader loader;
      loader.addMatrix("Q", &Q);
      loader.addVector("R", &R);
      loader.addVector("S", &S);
      loader.addVector("P0", &P0);
      loader.loadMatricesFromRaw(raw);
    }
    fullvector times(2);
    // These two time points mirror from=0.3 to=1.7 steps=2 on the command line below.
    times.vec[0] = t[0], times.vec[1] = t[1];
    // Each result vector has five entries, for moments 0 to 4, matching the order 4 passed to
    // accrewmoms.
    fullvector r0(5), r1(5);
    fullvector* res[] = {&r0, &r1};
    std::vector<double> perState;
    // Only quenta's kernel takes S; brevan's call has no S argument.
    if (std::string(program) == "quenta")
      quentamrm().accrewmoms(Q, R, S, P0, times, 4, res, &perState);
    else
      brevan().accrewmoms(Q, R, P0, times, 4, res, &perState);

    const std::string out = dir.file("out.txt"), per = dir.file("per.csv");
    auto r = RunProgram(program, {"-raw", raw, "-time", "from=0.3", "to=1.7", "steps=2",
                                  "-precision", "17", "-o", out, "-perstate", per, "-csv"});
    ASSERT_EQ(r.status, 0) << r.out;
    auto lines = SplitLines(ReadFile(out));
    // With -csv, the result file has a header line plus one line per time point.
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 2; ++i) {
      auto f = Fields(lines[1 + i], ',');
      ASSERT_EQ(f.size(), 6u);
      // Seventeen significant digits are enough to round-trip any double, so exact equality is
      // expected.
      for (int j = 0; j <= 4; ++j) EXPECT_EQ(Number(f[1 + j]), res[i]->vec[j]) << program;
    }
    auto rows = SplitLines(ReadFile(per));
    // The file has one header line plus 2 time points × 4 start states.
    ASSERT_EQ(rows.size(), 1u + 2u * 4u);
    for (size_t k = 1; k < rows.size(); ++k) {
      auto f = Fields(rows[k], ',');
      // The flat perState index is (time·4 + state)·5 + j. For example, k = 6 is entry 5 (time 1,
      // state 1), which is read from indices 25 to 29.
      for (int j = 0; j <= 4; ++j) EXPECT_EQ(Number(f[3 + j]), perState[(k - 1) * 5 + j]);
    }
  }
}

}  // namespace
