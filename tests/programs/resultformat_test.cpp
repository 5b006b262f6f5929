// -precision and -csv: the number text round-trips, CSV fields are quoted
// where they must be, and the -csv files of every program load in a CSV
// reader with the same values as their default result files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "resultformat.h"
#include "textsink.h"
#include "testsupport.h"

namespace {

using namespace mrs::test;

// Doubles of random bit patterns: every exponent, subnormals, inf and nan.
std::vector<double> RandomBitPatterns(unsigned seed, int count) {
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<unsigned long long> bits;
  std::vector<double> values(count);
  for (double& v : values) {
    const unsigned long long b = bits(gen);
    std::memcpy(&v, &b, sizeof v);
  }
  return values;
}

TEST(ResultFormat, SeventeenDigitsRoundTrip) {
  for (double v : RandomBitPatterns(7, 100000)) {
    if (!std::isfinite(v)) continue;
    EXPECT_EQ(std::strtod(FormatNumber(v, 17).c_str(), nullptr), v) << FormatNumber(v, 17);
  }
  EXPECT_EQ(FormatNumber(0.1, 3), "0.1");
  EXPECT_EQ(FormatNumber(1e-5, 6), "1e-05");  // the stream's own format at 6 digits
}

// The fast writer of the per-state files against printf itself: random
// doubles of every exponent, the places where the notation or the digit
// count changes, ties, subnormals and the special values, at every precision.
TEST(ResultFormat, GeneralFormIsPrintfs) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 0.125, 2.5, 9.5, 0.95, 1e-5, 9.9999999999e-5, 1e-4,
                                99999.95, 1e15, 999999999999999.9, 1e16, 1e17, 1.0 / 3, 2.0 / 3, 1.0 / 6,
                                5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, HUGE_VAL, -HUGE_VAL,
                                std::nan(""), -std::nan("")};
  for (int e = -30; e <= 30; ++e) values.push_back(std::pow(10.0, e)), values.push_back(-9.99995 * std::pow(10.0, e));
  for (double v : RandomBitPatterns(11, 20000)) values.push_back(v);
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int k = 0; k < 20000; ++k) values.push_back(unit(gen) * std::pow(10.0, static_cast<int>(unit(gen) * 40) - 30));
  char fast[kGeneralSize], slow[kGeneralSize];
  for (int digits = 1; digits <= 17; ++digits)
    for (int width : {0, 18})
      for (double v : values) {
        const int n = FormatGeneral(fast, v, digits, width);
        std::snprintf(slow, sizeof slow, "%*.*g", width, digits, v);
        ASSERT_EQ(std::string(fast, n), slow) << digits << " digits, width " << width;
      }
}

// The buffered writer of the per-state files, across its block boundaries
// and with a piece longer than a block: every field as printf writes it, the
// plain decimals reading back as the same double.
TEST(ResultFormat, TextSinkWritesWhatPrintfWould) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&data, &size);
  ASSERT_NE(f, nullptr);
  const int kLines = 40000;
  const std::string wide(3 << 20, 'x');
  auto value = [](int k) { return std::ldexp(1.0 + k / 40000.0, k % 2090 - 1070) * (k % 3 == 0 ? -1 : 1); };
  {
    TextSink sink(f);
    for (int k = 0; k < kLines; ++k) {
      sink << "[" << k << "] = ";
      sink.General(value(k), 15, 18);
      sink << '\t' << static_cast<long long>(k) * -123456789LL << '\t';
      sink.Fixed(std::fabs(value(k)));
      sink << '\n';
      if (k == kLines / 2) sink << wide << '\n';
    }
  }
  std::fclose(f);
  std::istringstream got(std::string(data, size));
  std::free(data);
  std::string line;
  char text[64];
  for (int k = 0; k < kLines; ++k) {
    ASSERT_TRUE(std::getline(got, line)) << k;
    std::snprintf(text, sizeof text, "[%d] = %18.15g\t%lld\t", k, value(k), static_cast<long long>(k) * -123456789LL);
    ASSERT_EQ(line.compare(0, std::strlen(text), text), 0) << line;
    const std::string fixed = line.substr(std::strlen(text));
    EXPECT_EQ(fixed.find_first_not_of("0123456789."), std::string::npos) << fixed;
    EXPECT_EQ(std::strtod(fixed.c_str(), nullptr), std::fabs(value(k))) << fixed;
    if (k == kLines / 2) {
      ASSERT_TRUE(std::getline(got, line));
      EXPECT_EQ(line, wide);
    }
  }
  EXPECT_FALSE(std::getline(got, line));
}

TEST(ResultFormat, PrecisionArgument) {
  int p = 0;
  for (const char* bad : {"0", "18", "-3", "x", "", "5x", "2.5"})
    EXPECT_FALSE(ParsePrecision(bad, p)) << bad;
  EXPECT_TRUE(ParsePrecision("17", p));
  EXPECT_EQ(p, 17);
}

TEST(ResultFormat, CsvFieldQuotesOnlyWhenNeeded) {
  EXPECT_EQ(CsvField("1 2"), "1 2");
  EXPECT_EQ(CsvField("@down"), "@down");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"x\""), "\"say \"\"x\"\"\"");
}

// A CSV reader after RFC 4180: fields split at commas, quoted fields may hold
// commas and doubled quotes. Every row must have as many fields as the header.
std::vector<std::vector<std::string>> LoadCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
      else if (c == '"') quoted = false;
      else field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field), field.clear();
    } else if (c == '\n') {
      row.push_back(field), field.clear();
      rows.push_back(row), row.clear();
    } else {
      field += c;
    }
  }
  EXPECT_TRUE(field.empty() && row.empty()) << "the last line has no line end";
  for (const auto& r : rows) EXPECT_EQ(r.size(), rows.at(0).size());
  return rows;
}

// The numbers of a default result file, whatever separates them; Calmora's
// state names in brackets are left out.
std::vector<double> NumbersOf(const std::string& text) {
  std::vector<double> out;
  std::string cleaned;
  bool name = false;
  for (char c : text) {
    if (c == '[') name = true;
    if (!name) cleaned += c == '=' ? ' ' : c;
    if (c == ']') name = false;
  }
  std::istringstream in(cleaned);
  std::string token;
  while (in >> token) {
    char* end = nullptr;
    double v = std::strtod(token.c_str(), &end);
    if (*end == '\0') out.push_back(v);
  }
  return out;
}

struct CsvCase {
  const char* program;
  std::vector<std::string> args;  // "OUT" stands for the result file
  std::string header;
  size_t rows;
  size_t skipColumns;  // leading CSV columns the default file does not have
};

TEST(ResultFormat, CsvFilesLoadWithTheDefaultValues) {
  ScratchDir dir;
  const std::string rrm = ExamplePath("moments_repair.rrm");
  const std::string q = dir.write("q.mdl", ReadFile(ExamplePath("solvers_multiproc_Q.mdl")));
  const std::string r = dir.write("r.mdl", ReadFile(ExamplePath("solvers_multiproc_R.mdl")));
  const std::string gin = ExamplePath("gaugent_uptime_input.txt");
  const CsvCase cases[] = {
      {"quenta", {"-raw", rrm, "-time", "from=1", "to=2", "steps=3", "-o", "OUT"},
       "t,m0,m1,m2,m3,m4", 3, 0},
      {"kestrum", {"-raw", rrm, "-time", "2", "-reward", "from=0", "to=12", "steps=4", "-o", "OUT"},
       "t,level,F", 4, 1},
      {"mirelt", {"-raw", rrm, "-time", "2", "-reward", "from=0", "to=12", "steps=4", "-o", "OUT"},
       "t,level,F", 4, 1},
      {"Zenthor", {q, r, "OUT", "3", "AR", "NORMAL", "1", "2", "3"},
       "t,m0,m1,m2,lower,upper", 3, 0},
      {"Calmora", {q, "OUT"}, "state,name,p", 0, 2},
      {"Gaugent", {gin, "OUT"}, "x,le,lt,ge,gt", SplitLines(ReadFile(gin)).size(), 0},
  };
  for (const CsvCase& c : cases) {
    auto run = [&](const std::string& out, std::vector<std::string> extra) {
      std::vector<std::string> args;
      for (const std::string& a : c.args) args.push_back(a == "OUT" ? out : a);
      args.insert(args.end(), extra.begin(), extra.end());
      return RunProgram(c.program, args);
    };
    const std::string plain = dir.file(std::string(c.program) + ".txt");
    const std::string csv = dir.file(std::string(c.program) + ".csv");
    ASSERT_EQ(run(plain, {}).status, 0) << c.program;
    auto r2 = run(csv, {"-csv", "-precision", "17"});
    ASSERT_EQ(r2.status, 0) << c.program << r2.out << r2.err;
    ASSERT_EQ(run(csv, {"-csv", "-precision", "17"}).status, 0) << c.program << ": a rerun";
    auto rows = LoadCsv(ReadFile(csv));
    ASSERT_FALSE(rows.empty()) << c.program;
    std::string header;
    for (const std::string& h : rows[0]) header += (header.empty() ? "" : ",") + h;
    EXPECT_EQ(header, c.header) << c.program;
    if (c.rows > 0) {
      EXPECT_EQ(rows.size(), c.rows + 1) << c.program;
    }
    // The values agree with the default file's to its printed digits.
    std::vector<double> expected = NumbersOf(ReadFile(plain));
    std::vector<double> got;
    for (size_t k = 1; k < rows.size(); ++k)
      for (size_t col = c.skipColumns; col < rows[k].size(); ++col)
        got.push_back(std::strtod(rows[k][col].c_str(), nullptr));
    ASSERT_EQ(got.size(), expected.size()) << c.program;
    for (size_t k = 0; k < got.size(); ++k)
      EXPECT_NEAR(got[k], expected[k], 1e-5 * std::fabs(expected[k]) + 1e-12) << c.program;
  }
}

TEST(ResultFormat, BadPrecisionIsRefused) {
  auto r = RunProgram("brevan", {"-raw", ExamplePath("moments_repair.rrm"), "-precision", "18"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Bad argument of option '-precision': '18' (a whole number from 1 to 17 is "
                   "expected)!\n");
  auto k = RunProgram("kestrum", {"-raw", ExamplePath("moments_repair.rrm"), "-precision"});
  EXPECT_EQ(k.status, 1);
  EXPECT_EQ(k.out, "Missing the argument of option '-precision'!\n");
}

}  // namespace
