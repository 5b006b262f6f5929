// brevan_mpi under mpirun with 1 and 2 ranks: the moments of brevan on the
// tandem queue, closed forms on a two-state chain, parallel input in every
// form (ordered, unordered, PETSc binary) and the reader's messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "mpitest.h"

namespace {

using namespace mrs::test;

void ExpectSameMoments(const std::string& got, const std::string& want, double rel) {
  auto a = ReadTable(got), b = ReadTable(want);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(b.empty());
  for (size_t i = 0; i < b.size(); ++i) {
    ASSERT_EQ(a[i].size(), b[i].size());
    for (size_t j = 0; j < b[i].size(); ++j)
      EXPECT_LE(std::fabs(a[i][j] - b[i][j]), rel * std::fabs(b[i][j])) << "line " << i << " column " << j;
  }
}

class BrevanMpi : public ::testing::TestWithParam<int> {};

TEST_P(BrevanMpi, TandemQueueMatchesBrevan) {
  ScratchDir dir;
  std::string raw = mrs::test::TandemRaw(dir, 99);  // 10^4 states
  std::vector<std::string> grid = {"-time", "from=0", "to=10", "steps=3", "-numofmoms", "4"};
  auto args = [&](const std::string& out) {
    std::vector<std::string> a = {"-raw", raw, "-o", out};
    a.insert(a.end(), grid.begin(), grid.end());
    return a;
  };
  auto serial = RunProgram("brevan", args(dir.file("serial.txt")));
  ASSERT_EQ(serial.status, 0);
  auto run = RunMpi(GetParam(), "brevan_mpi", args(dir.file("mpi.txt")));
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectSameMoments(dir.file("mpi.txt"), dir.file("serial.txt"), 1e-9);
  // The same truncation point as brevan's.
  size_t at = serial.err.find(" G=");
  ASSERT_NE(at, std::string::npos);
  std::string G = serial.err.substr(at, serial.err.find('\n', at) - at + 1);
  EXPECT_NE(run.err.find(G), std::string::npos) << G << run.err;
  EXPECT_EQ(ReadTable(dir.file("mpi.txt")).size(), 3u);
}

TEST_P(BrevanMpi, TwoStateChainClosedForms) {
  ScratchDir dir;
  const double a = 2, b = 3, r0 = 1, r1 = 5, t = 1.5;
  std::string raw = dir.write("two.rrm",
                              "matrix Q\n\t0 -> 1 : 2\n\t1 -> 0 : 3\nend\nvector R\n\t0 : 1\n\t1 : 5\nend\n"
                              "vector P0\n\t0 : 4\nend\n");
  auto run = RunMpi(GetParam(), "brevan_mpi", {"-raw", raw, "-time", "1.5", "-numofmoms", "1", "-o", dir.file("m.txt")});
  ASSERT_EQ(run.status, 0) << run.err;
  auto m = ReadTable(dir.file("m.txt"));
  ASSERT_EQ(m.size(), 1u);
  // E X(t) = r0·t + (r1 − r0)·∫ Pr(in state 1 at s) ds from state 0, P0 normalized.
  const double s = a + b, mean = r0 * t + (r1 - r0) * a / s * (t - (1 - std::exp(-s * t)) / s);
  EXPECT_NEAR(m[0][1], 1.0, 1e-10);
  EXPECT_NEAR(m[0][2], mean, 1e-9 * mean);

  // With R all ones the accumulated reward is the time itself: E X^j = t^j.
  std::string ones = dir.write("ones.rrm", "matrix Q\n\t0 -> 1 : 2\n\t1 -> 0 : 3\nend\n");
  run = RunMpi(GetParam(), "brevan_mpi", {"-raw", ones, "-time", "1.5", "-o", dir.file("t.txt")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("starting from state 0 instead."), std::string::npos);
  auto tm = ReadTable(dir.file("t.txt"));
  ASSERT_EQ(tm.size(), 1u);
  for (int j = 0; j <= 4; ++j) EXPECT_NEAR(tm[0][1 + j], std::pow(t, j), 1e-9 * std::pow(t, j)) << j;
}

// Rows listed out of order are exchanged between the ranks; PETSc's binary
// form written by one run is read back by another with a different rank count.
TEST_P(BrevanMpi, UnorderedAndBinaryInputGiveTheSameMoments) {
  ScratchDir dir;
  std::string raw = mrs::test::TandemRaw(dir, 20);
  std::vector<std::string> lines = SplitLines(ReadFile(raw)), matrix, rest;
  bool inMatrix = false;
  for (const std::string& l : lines) {
    if (l == "matrix Q") inMatrix = true;
    if (inMatrix && l == "end") inMatrix = false;
    (inMatrix && l != "matrix Q" ? matrix : rest).push_back(l);
  }
  std::string shuffled = "matrix Q\n";
  for (size_t i = matrix.size(); i-- > 0;) shuffled += matrix[i] + "\n";
  for (const std::string& l : rest)
    if (l != "matrix Q") shuffled += l + "\n";
  std::string reversed = dir.write("reversed.rrm", shuffled);
  ASSERT_EQ(RunProgram("brevan", {"-raw", raw, "-time", "3", "-o", dir.file("serial.txt")}).status, 0);
  auto run = RunMpi(GetParam(), "brevan_mpi",
                    {"-raw", reversed, "-time", "3", "-o", dir.file("rev.txt"), "-save", dir.file("model.bin")});
  ASSERT_EQ(run.status, 0) << run.err;
  if (GetParam() > 1) {
    EXPECT_NE(run.err.find("not listed by source state"), std::string::npos);
  }
  ExpectSameMoments(dir.file("rev.txt"), dir.file("serial.txt"), 1e-9);
  run = RunMpi(3 - GetParam(), "brevan_mpi", {"-load", dir.file("model.bin"), "-time", "3", "-o", dir.file("bin.txt")});
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectSameMoments(dir.file("bin.txt"), dir.file("serial.txt"), 1e-9);
}

// A transition listed again, here in a second section that another rank
// reads, keeps its later rate; a self-loop is no transition.
TEST_P(BrevanMpi, RepeatedTransitionKeepsTheLaterRate) {
  ScratchDir dir;
  std::string first = "matrix Q\n\t0 -> 1 : 1\n\t1 -> 2 : 2\n\t2 -> 0 : 3\n\t0 -> 1 : 4\nend\n";
  std::string raw = dir.write("twice.rrm", first + "description\n" + std::string(200, 'x') + "\nend\n" +
                                               "matrix Q\n\t1 -> 2 : 6\n\t2 -> 2 : 9\nend\nvector R\n\t1 : 3\nend\n");
  std::string once = dir.write("once.rrm", "matrix Q\n\t0 -> 1 : 4\n\t1 -> 2 : 6\n\t2 -> 0 : 3\nend\nvector R\n\t1 : 3\nend\n");
  ASSERT_EQ(RunProgram("brevan", {"-raw", once, "-time", "2", "-o", dir.file("serial.txt")}).status, 0);
  auto run = RunMpi(GetParam(), "brevan_mpi", {"-raw", raw, "-time", "2", "-o", dir.file("mpi.txt")});
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectSameMoments(dir.file("mpi.txt"), dir.file("serial.txt"), 1e-9);
  // Counted over every rank's part, said once.
  EXPECT_NE(run.err.find("Warning: 2 transition(s) given more than once; the last rate replaces the earlier ones\n"),
            std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Notice: 1 transition(s) from a state to itself dropped"), std::string::npos) << run.err;
}

// A fault anywhere in the file, also in another rank's part, is reported as
// brevan reports it, with the line number counted over the whole file.
TEST_P(BrevanMpi, FaultyRawFilesAreReportedAsBrevanDoes) {
  ScratchDir dir;
  std::string body = "matrix Q\n";
  for (int i = 0; i < 40; ++i) {
    std::ostringstream line;
    line << '\t' << i << " -> " << i + 1 << " : 1.5\n";
    body += line.str();
  }
  const char* const tails[] = {
      "\t40 -> 3\nend\n",                             // 'Rate' missing
      "end\n\nmatrix X\nend\n",                       // unknown matrix name
      "end\nvector R\n\t3 : 1\n\t99 : 2\nend\n",      // index beyond the vector
      "end\nvector R\n\t3\nend\n",                    // 'Value' missing
      "end\nend\n",                                   // "end" at the top level
      "end\nvector R\n\t3 : nan\nend\n",              // not finite in R
      "end\nvector P0\n\t0 : inf\nend\n",             // not finite in P0
      "end\nvector R\n\t2 : 1e999\nend\n",            // overflowing to infinity
      "end\nvector R\n\t99 : 1\nend\nvector R\n\t1 : 1\nend\n",  // beyond, in a section given again
      "\t40 -> 41 : abc\nend\n",                     // no number
      "\t40 -> 41 : 2x\nend\n",
      "\t40 -> 41 : 2e-5\nend\n",                    // a negative exponent
      "\t40 -> 41 : -2\nend\n",                      // a sign
      "\t40 -> 41 : 2 7\nend\n",                     // a token too many
      "end\nvector R\n\t1 : 1,5\nend\n",
      "\t40 -> 99999999999 : 1\nend\n",              // index out of range
  };
  std::vector<std::vector<std::string>> runs;
  for (const char* tail : tails)
    runs.push_back({"-raw", dir.write("bad" + std::to_string(runs.size()) + ".rrm", body + tail)});
  runs.push_back({"-raw", dir.write("first.rrm", "vector R\n\t0 : 1\nend\n" + body + "end\n")});
  runs.push_back({"-raw", dir.file("missing.rrm")});
  auto got = RunMpiEach(GetParam(), "brevan_mpi", runs);
  for (size_t k = 0; k < std::size(tails); ++k) {
    auto want = RunProgram("brevan", runs[k]);
    EXPECT_EQ(want.status, 1);
    EXPECT_EQ(got[k].status, 1) << tails[k];
    ASSERT_FALSE(want.err.empty());
    EXPECT_NE(got[k].err.find(want.err), std::string::npos)
        << tails[k] << "\nbrevan: " << want.err << "\nmpi: " << got[k].err;
  }
  EXPECT_NE(got[std::size(tails)].err.find("No matrix definition found prior to vector 'R'!"), std::string::npos)
      << got[std::size(tails)].err;
  EXPECT_NE(got.back().err.find("Can not open input file!"), std::string::npos);
}

// A vector takes its length from the matrix lines before it: matrix lines
// after it that add states leave it short, and brevan refuses the model.
TEST_P(BrevanMpi, VectorShorterThanTheLaterMatrixIsRefusedAsBrevanDoes) {
  ScratchDir dir;
  std::string raw = dir.write("short.rrm", "matrix Q\n\t0 -> 1 : 2\n\t1 -> 0 : 3\nend\nvector P0\n\t0 : 1\nend\n"
                                           "matrix Q\n\t1 -> 2 : 1\n\t2 -> 0 : 1\nend\nvector R\n\t2 : 4\nend\n");
  auto want = RunProgram("brevan", {"-raw", raw, "-o", dir.file("serial.txt")});
  auto got = RunMpi(GetParam(), "brevan_mpi", {"-raw", raw, "-o", dir.file("mpi.txt")});
  EXPECT_EQ(want.status, 1);
  EXPECT_EQ(got.status, 1);
  const std::string message = "Vector P0 has 2 entries, but the model has 3 states!\n";
  EXPECT_NE(want.out.find(message), std::string::npos) << want.out;
  EXPECT_NE(got.out.find(message), std::string::npos) << got.out << got.err;
}

// PETSc's binary form of a 2-state model (big-endian: class id, sizes, row
// lengths, columns, values; then R and P0) with the given rates of row 0.
std::string BinaryModel(const ScratchDir& dir, double diagonal0, double rate01) {
  std::string bytes;
  auto put32 = [&](int v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((v >> shift) & 0xff);
  };
  auto putDouble = [&](double v) {
    unsigned char raw[8];
    std::memcpy(raw, &v, 8);
    for (int i = 7; i >= 0; --i) bytes += static_cast<char>(raw[i]);
  };
  for (int v : {1211216, 2, 2, 4, 2, 2, 0, 1, 0, 1}) put32(v);
  for (double v : {diagonal0, rate01, 3.0, -3.0}) putDouble(v);
  for (int k = 0; k < 2; ++k) {
    put32(1211214);
    put32(2);
    putDouble(1.0);
    putDouble(k == 0 ? 1.0 : 0.0);
  }
  return dir.write("model.bin", bytes);
}

// A binary model from elsewhere is checked as a generator before it is used.
TEST(BrevanMpiBinary, InvalidGeneratorIsRefused) {
  ScratchDir dir;
  auto run = RunMpi(2, "brevan_mpi", {"-load", BinaryModel(dir, -2.0, 2.0), "-time", "1", "-o", dir.file("m.txt")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NEAR(ReadTable(dir.file("m.txt")).at(0).at(2), 1.0, 1e-9);  // R all ones: E X(1) = 1
  for (auto rates : {std::pair<double, double>{2.0, -2.0}, {-1.0, 2.0}}) {
    std::string bin = BinaryModel(dir, rates.first, rates.second);
    for (const char* program : {"brevan_mpi", "calmora_mpi"}) {
      run = RunMpi(2, program, {"-load", bin, "-o", dir.file("out.txt")});
      EXPECT_NE(run.status, 0) << program;
      EXPECT_NE(run.err.find("Invalid generator matrix in '" + bin + "': row 0"), std::string::npos) << run.err;
    }
  }
}

// A file that is no saved model fails inside PETSc: the programs say so and
// end with status 1, not with PETSc's trace and error code.
TEST(BrevanMpiBinary, UnreadableFilesEndWithStatusOne) {
  ScratchDir dir;
  std::string whole = BinaryModel(dir, -2.0, 2.0);
  std::string bytes;
  {
    std::ifstream in(whole, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string files[] = {
      dir.write("text.bin", "matrix Q\n\t0 -> 1 : 2\nend\n"),     // a raw file, not the binary form
      dir.write("short.bin", bytes.substr(0, bytes.size() / 2)),  // cut in the middle
  };
  for (const std::string& bin : files) {
    for (const char* program : {"brevan_mpi", "calmora_mpi"}) {
      auto run = RunMpi(2, program, {"-load", bin, "-o", dir.file("out.txt")});
      EXPECT_EQ(run.status, 1) << program << " " << bin << "\n" << run.err;
      EXPECT_NE(run.err.find("Can not read the model file '" + bin + "': it is not a model written by -save"),
                std::string::npos) << run.err;
    }
  }
  auto run = RunMpi(1, "brevan_mpi", {"-load", "/dev/zero"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Can not read input file: '/dev/zero' is not a regular file!"), std::string::npos) << run.err;
  run = RunMpi(1, "brevan_mpi", {"-raw", "/dev/zero"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Can not read input file: '/dev/zero' is not a regular file!"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Ranks, BrevanMpi, ::testing::Values(1, 2));

TEST(BrevanMpiCommandLine, UsageAndOptionErrors) {
  ScratchDir dir;
  std::string raw = dir.write("two.rrm", "matrix Q\n\t0 -> 1 : 2\n\t1 -> 0 : 3\nend\nvector P0\nend\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "Usage:"},
      {{"-raw", raw, "-o"}, "Missing output file name!"},
      {{"-raw", raw, "-time", "from=0", "to=1"}, "Bad syntax in option '-time' ('steps' missing)!"},
      {{"-raw", raw, "stray"}, "Unknown option: 'stray'!"},
      {{"-raw", raw, "-numofmoms", "3x"},
       "Bad number of moments in option '-numofmoms': '3x' (a whole number from 0 to 170 is expected)!"},
      {{"-time", "2"}, "Give the model as one of -raw <inputfile> or -load <binfile>!"},
      {{"-raw", raw}, "The initial distribution P0 sums to 0!"},
  };
  for (const Case& c : cases) {
    auto run = RunMpi(2, "brevan_mpi", c.args);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find(c.message), std::string::npos) << c.message << "\n" << run.out;
  }
}

}  // namespace

namespace {


// A result or binary file named like the input is refused before anything
// is read; the input stays byte for byte, and no part file is left.
TEST(DistributedPrograms, ResultFilesNeverReplaceTheirInput) {
  ScratchDir dir;
  const std::string text = "matrix Q\n\t0 -> 1 : 2\n\t1 -> 0 : 3\nend\n";
  std::string a = dir.write("a.rrm", text);
  std::string bin = dir.file("a.bin");
  ASSERT_EQ(RunMpi(1, "calmora_mpi", {"-raw", a, "-o", dir.file("pi.txt"), "-save", bin}).status, 0);
  const std::string binary = ReadFile(bin);
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string kept;
  } cases[] = {
      {"brevan_mpi", {"-raw", a, "-o", a}, a},
      {"brevan_mpi", {"-raw", a, "-save", a}, a},
      {"brevan_mpi", {"-raw", a, "-o", dir.file("x.txt"), "-save", a}, a},
      {"brevan_mpi", {"-load", bin, "-o", bin}, bin},
      {"calmora_mpi", {"-raw", a, "-o", a}, a},
      {"calmora_mpi", {"-load", bin, "-o", bin}, bin},
      {"calmora_mpi", {"-raw", a, "-o", dir.file("y.txt"), "-save", a}, a},
  };
  for (const Case& c : cases) {
    auto run = RunMpi(2, c.program, c.args);
    EXPECT_NE(run.status, 0) << c.program << " " << c.args[3];
    EXPECT_NE(run.out.find("is also an input"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(a), text);
    EXPECT_EQ(ReadFile(bin), binary);
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
  // A result replaces an old one only when complete, and PETSc's notes follow
  // the binary file to its name.
  std::string moments = dir.write("m.txt", "old\n");
  ASSERT_EQ(RunMpi(2, "brevan_mpi", {"-raw", a, "-o", moments, "-save", dir.file("b.bin")}).status, 0);
  EXPECT_NE(ReadFile(moments), "old\n");
  EXPECT_EQ(ReadFile(dir.file("b.bin")), binary);
}

}  // namespace
