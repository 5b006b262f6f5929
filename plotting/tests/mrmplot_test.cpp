// mrmplot: result files read back, the data handed to gnuplot, real pictures
// drawn by gnuplot, bad inputs, and user texts that must stay text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "plotscript.h"
#include "resulttable.h"
#include "testsupport.h"

using namespace mrs::test;

namespace {

// Each call overwrites r.txt in dir, so one dir serves several reads in turn. EXPECT instead of
// ASSERT reports a failed read, and the caller goes on with the table that was returned.
ResultTable Read(const ScratchDir& dir, const std::string& text) {
  ResultTable table;
  std::string error;
  EXPECT_EQ(ReadResultTable(dir.write("r.txt", text), &table, &error), 0) << error;
  return table;
}

// The rows of datablock `name` in a gnuplot script.
std::vector<std::vector<double>> Block(const std::string& script, const std::string& name) {
  std::vector<std::vector<double>> rows;
  // The space and '<<' after the name keep a name from matching a longer block name that starts
  // with it; a missing block gives no rows.
  std::size_t at = script.find(name + " << EOD\n");
  if (at == std::string::npos) return rows;
  std::istringstream in(script.substr(script.find('\n', at) + 1));
  std::string line;
  // Reading stops at the EOD line, and each line's whitespace-separated numbers become one row.
  while (std::getline(in, line) && line != "EOD") {
    std::istringstream fields(line);
    std::vector<double> row;
    for (double v; fields >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

// The columns of a plain result file, split at blanks, by the test's own reading.
std::vector<std::vector<double>> PlainColumns(const std::string& text) {
  std::vector<std::vector<double>> rows;
  // This reading of the file is the test's own and independent of ReadResultTable. Lines whose
  // first token is not a number yield no values and are dropped, so a header line is skipped.
  for (const std::string& line : SplitLines(text)) {
    std::istringstream fields(line);
    std::vector<double> row;
    for (double v; fields >> v;) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

void ExpectNear(double actual, double expected) {
  // The tolerance is relative above 1: 1e-12 for expected values up to 1 in size, 1e-9 for an
  // expected value of 1000.
  EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::fabs(expected)));
}

bool IsPng(const std::string& path) {
  std::string data = ReadFile(path);
  // The eight bytes compared are the PNG file signature, and the size floor rejects an empty or
  // cut-off output.
  return data.size() > 5000 && data.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

bool IsSvg(const std::string& path) {
  std::string data = ReadFile(path);
  // An SVG picture must pass a size floor and contain both the opening and the closing svg tags.
  return data.size() > 2000 && data.find("<svg") != std::string::npos &&
         data.find("</svg>") != std::string::npos;
}

// Files in dir whose name starts with prefix (left-over partial pictures).
int CountStartingWith(const ScratchDir& dir, const std::string& prefix) {
  int n = 0;
  // rfind(prefix, 0) == 0 is a starts-with test. The tests look for leftover temporaries of a
  // picture p.png as names that start with '.p.png'.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) ++n;
  return n;
}

// mrmplot started from dir, with `body` as the gnuplot beside it.
std::string MrmplotWithGnuplot(const ScratchDir& dir, const std::string& body) {
  std::string program = dir.file("mrmplot");
  // mrmplot runs through a symlink inside dir, so it starts from dir, beside the scripted gnuplot;
  // the tests that use this expect that script to be the gnuplot that runs.
  std::filesystem::create_symlink(std::string(MRS_BIN_DIR) + "/mrmplot", program);
  std::string gnuplot = dir.write("gnuplot", "#!/bin/sh\n" + body);
  // Without the execute bit, the script could not be started as gnuplot.
  chmod(gnuplot.c_str(), 0755);
  return program;
}

// A gnuplot that keeps a copy of the script it is handed, then runs the real one.
std::string RecordingGnuplot(const ScratchDir& dir) {
  // tee copies the script arriving on standard input to handed.gp and passes it on to the gnuplot
  // found on the PATH. Each run overwrites handed.gp, so a test reads it right after the run it
  // checks.
  return MrmplotWithGnuplot(dir, "tee '" + dir.file("handed.gp") + "' | gnuplot\n");
}

}  // namespace

// ------------------------------------------------------------ reading files

TEST(MrmplotRead, MomentFilesOfBothFamiliesAndForms) {
  // mean m1, sd = sqrt(m2 - m1^2): (2, 1) at t = 1 and (3, 2) at t = 2.
  struct Case {
    const char* name;
    const char* text;
    bool bounds;
  } cases[] = {
      {"moment tool", "1\t1\t2\t5\t9\t\n2\t1\t3\t13\t0.5\t\n", false},
      {"Zenthor", "1\t                 1\t                 2\t                 5\t0.5\t4\n"
                  "2\t                 1\t                 3\t                13\t1\t8\n", true},
      {"moment tool CSV", "t,m0,m1,m2,m3\n1,1,2,5,9\n2,1,3,13,0.5\n", false},
      {"Zenthor CSV", "t,m0,m1,m2,lower,upper\n1,1,2,5,0.5,4\n2,1,3,13,1,8\n", true},
      {"Zenthor CSV, CT mode", "level,m0,m1,m2,lower,upper\n1,1,2,5,0.5,4\n2,1,3,13,1,8\n", true},
      {"CRLF and blank lines", "\r\n1\t1\t2\t5\t\r\n\n2\t1\t3\t13\t\r\n", false},
  };
  // The plain bounds case has no trailing TAB and six columns, which is what makes its last two
  // columns count as bounds. The moment-tool case ends its rows with a TAB, so its fifth column is
  // a third moment rather than a bound.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    MomentSeries series;
    std::string error;
    ASSERT_EQ(MomentsFromTable(Read(dir, c.text), &series, &error), 0) << error;
    EXPECT_EQ(series.t, (std::vector<double>{1, 2}));
    EXPECT_EQ(series.mean, (std::vector<double>{2, 3}));
    EXPECT_EQ(series.sd, (std::vector<double>{1, 2}));
    // Only the CT-mode case starts with a 'level' header, so it is the only one that may set
    // completionTime.
    EXPECT_EQ(series.completionTime, std::strncmp(c.text, "level", 5) == 0);
    if (c.bounds) {
      EXPECT_EQ(series.lower, (std::vector<double>{0.5, 1}));
      EXPECT_EQ(series.upper, (std::vector<double>{4, 8}));
    } else {
      EXPECT_TRUE(series.lower.empty());
    }
  }
}

TEST(MrmplotRead, MeanWithoutSecondMomentHasNoBandAndRoundingNeverGivesNaN) {
  ScratchDir dir;
  MomentSeries series;
  std::string error;
  // '1\t1\t2\t' holds only t, m0 and m1, so the mean is drawn without a band.
  ASSERT_EQ(MomentsFromTable(Read(dir, "1\t1\t2\t\n"), &series, &error), 0);
  EXPECT_EQ(series.mean, std::vector<double>{2});
  EXPECT_TRUE(series.sd.empty());
  // m2 rounded just below m1^2: a point mass, not a NaN.
  ASSERT_EQ(MomentsFromTable(Read(dir, "1\t1\t3\t8.9999999\t\n"), &series, &error), 0);
  EXPECT_EQ(series.sd, std::vector<double>{0});
}

TEST(MrmplotRead, TransientResultsInBothFormsWithAndWithoutReach) {
  // mean m1, sd = sqrt(m2 - m1^2): (1, 0), (2, 1), (3, 2); reach 0, 0.5, 0.75.
  struct Case {
    const char* name;
    const char* text;
    bool reachLast;
    bool sd, reach;
  } cases[] = {
      {"CSV with a target", "t,m1,m2,reach\n0,1,1,0\n1,2,5,0.5\n2,3,13,0.75\n", false, true, true},
      {"CSV, one moment, a target", "t,m1,reach\n0,1,0\n1,2,0.5\n2,3,0.75\n", false, false, true},
      {"CSV without a target", "t,m1,m2\n0,1,1\n1,2,5\n2,3,13\n", false, true, false},
      {"plain with -reach", "0\t1\t1\t0\t\n1\t2\t5\t0.5\t\n2\t3\t13\t0.75\t\n", true, true, true},
      {"plain, one moment, -reach", "0\t1\t0\t\n1\t2\t0.5\t\n2\t3\t0.75\t\n", true, false, true},
      {"plain", "0\t1\t1\t\n1\t2\t5\t\n2\t3\t13\t\n", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    MomentSeries series;
    std::string error;
    // The plain cases count their columns from m1, unlike the moment files, and only reachLast
    // says whether the last column is reach. Without it, '0\t1\t1\t' reads as m1 = 1 and m2 = 1.
    ASSERT_EQ(TransientFromTable(Read(dir, c.text), c.reachLast, &series, &error), 0) << error;
    EXPECT_EQ(series.t, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(series.mean, (std::vector<double>{1, 2, 3}));
    const std::vector<double> sd = {0, 1, 2}, reach = {0, 0.5, 0.75}, none;
    EXPECT_EQ(series.sd, c.sd ? sd : none);
    EXPECT_EQ(series.reach, c.reach ? reach : none);
    EXPECT_TRUE(series.lower.empty());
  }
  ScratchDir dir;
  MomentSeries series;
  std::string error;
  // A header column named m0 is neither m1, m2 nor reach, so it is ignored.
  EXPECT_EQ(TransientFromTable(Read(dir, "t,m0,m1\n0,1,1\n"), false, &series, &error), 0);
  // A first column not named t is refused even though m1 is present.
  EXPECT_EQ(TransientFromTable(Read(dir, "level,m1\n0,1\n"), false, &series, &error), 1);
  EXPECT_EQ(error, "not an mrmtransient result: its header names no columns t and m1");
  // Width 2 with reachLast leaves no column for a moment.
  EXPECT_EQ(TransientFromTable(Read(dir, "0\t0.5\t\n"), true, &series, &error), 1);
  EXPECT_EQ(error, "no moment to draw: the file has 2 columns");
  EXPECT_EQ(TransientFromTable(Read(dir, "0\t1\t1.5\t\n"), true, &series, &error), 1);
  EXPECT_EQ(error, "line 1: 1.5 is not a probability");
}

TEST(MrmplotRead, DistributionCurvesOnePerTime) {
  ScratchDir dir;
  std::vector<DistributionCurve> curves;
  std::string error;
  // Two plain columns give a single curve with a NaN time and no label.
  ASSERT_EQ(CurvesFromTable(Read(dir, "0\t0\n1\t0.5\n2\t1\n"), &curves, &error), 0);
  ASSERT_EQ(curves.size(), 1u);
  EXPECT_TRUE(std::isnan(curves[0].time));
  EXPECT_EQ(curves[0].level, (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(curves[0].F, (std::vector<double>{0, 0.5, 1}));

  // Rows are grouped by consecutive t, so t = 1 and then t = 2.5 give two curves, and %g prints
  // 2.5 unchanged.
  ASSERT_EQ(CurvesFromTable(Read(dir, "t,level,F\n1,0,0.1\n1,1,0.9\n2.5,0,0.05\n2.5,1,0.5\n"), &curves,
                            &error), 0);
  ASSERT_EQ(curves.size(), 2u);
  EXPECT_EQ(curves[1].label, "t = 2.5");
  EXPECT_EQ(curves[1].level, (std::vector<double>{0, 1}));
  EXPECT_EQ(curves[1].F, (std::vector<double>{0.05, 0.5}));
}

TEST(MrmplotRead, GaugentBoundsBecomeTheTightestBandSortedByX) {
  // lower = max(lt, 1 - ge), upper = min(le, 1 - gt); Gaugent's own spacing " \t ".
  ScratchDir dir;
  BoundBand band;
  std::string error;
  // The rows come with x = 2 before x = 1 to show the sort. For x = 2, with le 0.8, lt 0.3, ge 0.9
  // and gt 0.1, lower = max(0.3, 0.1) = 0.3 and upper = min(0.8, 0.9) = 0.8.
  ASSERT_EQ(BandFromTable(Read(dir, "2 \t 0.8 \t 0.3 \t 0.9 \t 0.1\n1 \t 0.7 \t 0.1 \t 0.85 \t 0.4\n"),
                          &band, &error), 0);
  EXPECT_EQ(band.x, (std::vector<double>{1, 2}));
  EXPECT_NEAR(band.lower[0], 0.15, 1e-15);
  EXPECT_NEAR(band.upper[0], 0.6, 1e-15);
  EXPECT_NEAR(band.lower[1], 0.3, 1e-15);
  EXPECT_NEAR(band.upper[1], 0.8, 1e-15);

  // A CSV header line is taken as a header, but the column order stays fixed by position.
  ASSERT_EQ(BandFromTable(Read(dir, "x,le,lt,ge,gt\n2,0.8,0.3,0.9,0.1\n"), &band, &error), 0);
  EXPECT_EQ(band.x, std::vector<double>{2});
  EXPECT_NEAR(band.upper[0], 0.8, 1e-15);
}

TEST(MrmplotScript, UserTextsAreSingleQuotedGnuplotStrings) {
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {"plain", "'plain'"},
      {"it's", "'it''s'"},
      {"`rm x` @m system(\"id\")", "'`rm x` @m system(\"id\")'"},
      {"two\nlines\r\tend", "'two lines  end'"},
  };
  // Backticks, @ and system( pass through unchanged inside single quotes, and only ' is doubled.
  // Newline, CR and TAB each become one blank, which is why two blanks come before 'end'.
  for (const Case& c : cases) EXPECT_EQ(GnuplotQuote(c.text), c.quoted);
}

TEST(MrmplotScript, InvalidUtf8BecomesTheReplacementCharacter) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string text, valid;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9 \xE2\x89\xA4 \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x89\xA4 \xF0\x9F\x98\x80"},  // é ≤ and an emoji
      {"a\xFF" "b", "a" + R + "b"},                // a byte that never starts a character
      {"\x80", R},                                // a stray continuation byte
      {"\xC0\xAF", R},                            // overlong '/'
      {"\xED\xA0\x80x", R + "x"},                // a surrogate half
      {"\xF4\x90\x80\x80", R},                    // above U+10FFFF
      {"\xEF\xBF\xBE", R},                        // U+FFFE, which XML forbids
      {"end\xE2\x82", "end" + R},                 // cut inside a character
      {"\xE2\x82x", R + "x"},                     // a character missing its last byte
  };
  for (const Case& c : cases) EXPECT_EQ(ValidUtf8(c.text), c.valid) << c.text;
  // Both rules apply here: the invalid byte is replaced, the quote is doubled, and then the whole
  // text is wrapped in quotes.
  EXPECT_EQ(GnuplotQuote("t\xFF'"), "'t" + R + "'''");
}

TEST(MrmplotScript, CdataEndsInTextAreEscapedOutsideCommentsAndCdataSections) {
  struct Case {
    std::string svg, mended;
  } cases[] = {
      {"<text>a]]>b</text>", "<text>a]]&gt;b</text>"},
      {"<text>]]>]]></text>", "<text>]]&gt;]]&gt;</text>"},
      {"<!-- ]]> --><text>]]></text>", "<!-- ]]> --><text>]]&gt;</text>"},
      {"<script><![CDATA[ x ]]></script><text>]]></text>", "<script><![CDATA[ x ]]></script><text>]]&gt;</text>"},
      {"<text>a]>b ]] > c</text>", "<text>a]>b ]] > c</text>"},
  };
  // The last case shows that only the exact three characters ']]>' count, so ']>' and ']] >' stay
  // as they are.
  for (const Case& c : cases) EXPECT_EQ(EscapeCdataEnds(c.svg), c.mended);
}

TEST(MrmplotScript, PictureFormatFollowsTheSuffix) {
  PictureFormat format;
  EXPECT_EQ(PictureFormatOf("a/b.PNG", &format), 0);
  EXPECT_EQ(format, PictureFormat::png);
  EXPECT_EQ(PictureFormatOf("b.svg", &format), 0);
  EXPECT_EQ(format, PictureFormat::svg);
  EXPECT_EQ(PictureFormatOf("b.gif", &format), 1);
  // A bare suffix with no name before it is refused, while a directory part and an upper-case
  // suffix are accepted.
  EXPECT_EQ(PictureFormatOf(".png", &format), 1);
}

TEST(MrmplotRender, MissingGnuplotLeavesNoPicture) {
  ScratchDir dir;
  std::string error;
  // The gnuplot path lies under a missing directory, so starting it fails. The message must carry
  // the system's reason, and neither the picture nor a temporary starting with '.p.png' may
  // remain.
  EXPECT_EQ(RenderPicture(dir.file("no/gnuplot"), "plot x\n", dir.file("p.png"), &error), 1);
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_EQ(CountStartingWith(dir, ".p.png"), 0);
  EXPECT_FALSE(FileExists(dir.file("p.png")));
}

// ------------------------------------------------- real pictures by gnuplot

TEST(MrmplotProgram, MomentsOfBrevanAndZenthorWithTheDataTheyHold) {
  ScratchDir dir;
  std::string mrmplot = RecordingGnuplot(dir);
  // brevan's result file of the uptime model, shipped with the examples.
  std::string brevan = ExamplePath("gaugent_uptime_moments.txt");
  // The script handed to gnuplot is recorded in handed.gp, so its data blocks can be checked
  // against the result file's own columns.
  auto run = RunProgram(mrmplot, {"moments", brevan, "-o", "m.png"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(IsPng(dir.file("m.png")));
  std::string script = ReadFile(dir.file("handed.gp"));
  auto rows = PlainColumns(ReadFile(brevan));
  auto mean = Block(script, "$mean"), band = Block(script, "$band");
  ASSERT_EQ(mean.size(), rows.size());
  ASSERT_EQ(band.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The columns are t, m0, m1, m2, and so on, so index 2 is the mean and index 3 the second
    // moment. The band rows must then hold t, mean − sd and mean + sd.
    double sd = std::sqrt(rows[i][3] - rows[i][2] * rows[i][2]);
    ExpectNear(mean[i][0], rows[i][0]);
    ExpectNear(mean[i][1], rows[i][2]);
    ExpectNear(band[i][1], rows[i][2] - sd);
    ExpectNear(band[i][2], rows[i][2] + sd);
  }
  // Without -title, the title is the result file's path, and without -xlabel the x axis reads
  // 'time t'.
  EXPECT_NE(script.find("set title '" + brevan + "'"), std::string::npos);
  EXPECT_NE(script.find("set xlabel 'time t'"), std::string::npos);

  // Zenthor: t, M moment columns, then its two bounds.
  run = RunProgram("Zenthor", {ExamplePath("solvers_multiproc_Q.mdl"), ExamplePath("solvers_multiproc_R.mdl"),
                               ExamplePath("solvers_multiproc_P0.mdl"), dir.file("z.txt"), "3", "AR",
                               "NORMAL", "1", "10", "4"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The solver's rows are t, three moment columns, then lower and upper at indices 4 and 5, which
  // must become the $bounds block. -title and -ylabel replace their defaults.
  run = RunProgram(mrmplot, {"moments", "z.txt", "-o", "z.svg", "-title", "Zenthor", "-ylabel", "work"},
                   dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(IsSvg(dir.file("z.svg")));
  script = ReadFile(dir.file("handed.gp"));
  rows = PlainColumns(ReadFile(dir.file("z.txt")));
  mean = Block(script, "$mean");
  auto bounds = Block(script, "$bounds");
  // The run writes four rows, and the mean and bounds blocks must carry them one for one.
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_EQ(mean.size(), 4u);
  ASSERT_EQ(bounds.size(), 4u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ExpectNear(mean[i][1], rows[i][2]);
    ExpectNear(bounds[i][1], rows[i][4]);
    ExpectNear(bounds[i][2], rows[i][5]);
  }
  EXPECT_NE(script.find("set title 'Zenthor'"), std::string::npos);
  EXPECT_NE(script.find("set ylabel 'work'"), std::string::npos);
}

TEST(MrmplotProgram, DistributionInsideItsBoundsFromMireltAndGaugent) {
  ScratchDir dir;
  std::string mrmplot = RecordingGnuplot(dir);
  auto run = RunProgram("mirelt", {"-raw", ExamplePath("gaugent_uptime.rrm"), "-time", "4", "-reward",
                                   "from=0", "to=4", "steps=9", "-o", dir.file("d.txt")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // Gaugent's input lines of t = 4 (b = 4): x = 1, 2, 3.
  std::string input;
  // rfind that finds ' 0 4 ' anywhere in the line works as a contains test, and only the matching
  // input lines are handed on.
  for (const std::string& line : SplitLines(ReadFile(ExamplePath("gaugent_uptime_input.txt"))))
    if (line.rfind(" 0 4 ") != std::string::npos) input += line + "\n";
  run = RunProgram("Gaugent", {dir.write("gin.txt", input), dir.file("g.txt")});
  ASSERT_EQ(run.status, 0) << run.err;

  run = RunProgram(mrmplot, {"distribution", "d.txt", "-o", "d.png"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(IsPng(dir.file("d.png")));
  // A single plain distribution yields one curve, $curve0, whose rows must equal the file's level
  // and F columns.
  auto curve = Block(ReadFile(dir.file("handed.gp")), "$curve0");
  auto rows = PlainColumns(ReadFile(dir.file("d.txt")));
  ASSERT_EQ(rows.size(), 9u);
  ASSERT_EQ(curve.size(), 9u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ExpectNear(curve[i][0], rows[i][0]);
    ExpectNear(curve[i][1], rows[i][1]);
  }

  // -with adds the distribution to the bounds picture: the band comes from g.txt, and the nine-row
  // curve from d.txt becomes $curve0.
  run = RunProgram(mrmplot, {"bounds", "g.txt", "-with", "d.txt", "-o", "b.svg"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(IsSvg(dir.file("b.svg")));
  std::string script = ReadFile(dir.file("handed.gp"));
  auto band = Block(script, "$bounds");
  rows = PlainColumns(ReadFile(dir.file("g.txt")));
  ASSERT_EQ(band.size(), rows.size());
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ExpectNear(band[i][0], rows[i][0]);
    // The expected band is computed here from the raw columns x, le, lt, ge and gt with the same
    // max/min rule, independent of BandFromTable.
    ExpectNear(band[i][1], std::max(rows[i][2], 1 - rows[i][3]));
    ExpectNear(band[i][2], std::min(rows[i][1], 1 - rows[i][4]));
  }
  EXPECT_EQ(Block(script, "$curve0").size(), 9u);
}

TEST(MrmplotProgram, UserTextsAndFileNamesReachGnuplotAsTextOnly) {
  ScratchDir dir;
  // The result name, title, x label and picture name carry quotes, backticks, system() calls, a
  // macro and, in the title, a newline followed by a command. If any of them reached gnuplot as
  // code, a file starting with 'pwned' would appear in dir.
  const std::string result = "r'`touch pwned1`;system('touch pwned2').txt";
  dir.write(result, "1\t1\t2\t5\t\n2\t1\t3\t13\t\n");
  const std::string title = "a'b\"c; `touch pwned3` system(\"touch pwned4\") @GPVAL_PWD\nset output 'pwned5'";
  const std::string picture = "p'q;`touch pwned6`.svg";
  auto run = RunProgram("mrmplot", {"moments", result, "-o", picture, "-title", title, "-xlabel",
                                    "x'; system('touch pwned7')"},
                        dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(IsSvg(dir.file(picture)));
  EXPECT_EQ(CountStartingWith(dir, "pwned"), 0);
  std::string svg = ReadFile(dir.file(picture));
  // The same texts must show up in the picture as plain text instead.
  EXPECT_NE(svg.find("`touch pwned3` system("), std::string::npos);
  EXPECT_NE(svg.find("@GPVAL_PWD"), std::string::npos);

  // Without -title, the title is the result file's name, so that hostile name must also reach the
  // picture only as text.
  run = RunProgram("mrmplot", {"moments", result, "-o", "default.svg"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(ReadFile(dir.file("default.svg")).find("`touch pwned1`;system("), std::string::npos);
  EXPECT_EQ(CountStartingWith(dir, "pwned"), 0);
}

TEST(MrmplotProgram, SvgStaysWellFormedXmlWhateverTheTextsHold) {
  // The check needs an XML parser, so without python3 the test is skipped rather than failed.
  if (RunProgram("/bin/sh", {"-c", "command -v python3"}).status != 0) GTEST_SKIP() << "no python3 to parse the SVG";
  ScratchDir dir;
  // The byte \xFE never occurs in UTF-8, and ']]>' is not allowed in XML character data, so this
  // name tests both rules at once.
  const std::string result = "r]]>\xFE.txt";  // a file name that is no UTF-8 and holds "]]>"
  dir.write(result, "1\t1\t2\t5\t\n2\t1\t3\t13\t\n");
  // The x label ends in \xC3 followed by '(', a lead byte without its continuation byte, which
  // must come out as U+FFFD followed by '('.
  auto run = RunProgram("mrmplot", {"moments", result, "-o", "p.svg", "-xlabel", "x ]]> & <y> \xC3\x28",
                                    "-ylabel", "]]]]>>"},
                        dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // The texts of the document as an XML parser reads them, one per line.
  const char* parse =
      "import sys, xml.etree.ElementTree as E\n"
      "for t in E.parse(sys.argv[1]).getroot().itertext():\n"
      "  t = t.strip()\n"
      "  if t: sys.stdout.buffer.write(t.encode('utf-8') + b'\\n')\n";
  // The Python program is passed as $0 of sh -c, so it needs no quoting inside the command string.
  // ElementTree fails on any document that is not well-formed XML, which makes the exit status the
  // well-formedness check.
  auto xml = RunProgram("/bin/sh", {"-c", "python3 -c \"$0\" p.svg", parse}, dir.path());
  ASSERT_EQ(xml.status, 0) << xml.err;
  const std::string R = "\xEF\xBF\xBD";
  // Each text must come back whole apart from the replacements, with ']]>', '&' and '<y>' read as
  // characters.
  for (const std::string& text : {"r]]>" + R + ".txt", "x ]]> & <y> " + R + "(", std::string("]]]]>>")})
    EXPECT_NE(xml.out.find(text + "\n"), std::string::npos) << text << " not in\n" << xml.out;
}

TEST(MrmplotProgram, MessagesQuoteAtMostAShortPieceOfAHugeToken) {
  ScratchDir dir;
  // 4 << 20 sevens plus 'x' make a 4194305-byte field that is not a number. The message must stay
  // under 300 bytes and quote only the field's first 80 bytes.
  dir.write("r.txt", "1\t1\t2\t\n2\t1\t" + std::string(4 << 20, '7') + "x\t\n");
  auto run = RunProgram("mrmplot", {"moments", "r.txt", "-o", "p.png"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_LT(run.err.size(), 300u) << run.err.substr(0, 300);
  EXPECT_NE(run.err.find("'r.txt' line 2: '" + std::string(80, '7') + "... (4194305 bytes)' is not a finite number"),
            std::string::npos) << run.err.substr(0, 300);
}

TEST(MrmplotProgram, SteadyStateResultIsNamedAsSuch) {
  ScratchDir dir;
  // Both the plain and the CSV steady-state forms are tried, and every kind of picture must refuse
  // them with the same message, because ReadResultTable checks for them before any kind-specific
  // reading.
  for (const char* form : {"", "-csv"}) {
    SCOPED_TRACE(form);
    std::vector<std::string> args = {ExamplePath("solvers_multiproc_Q.mdl"), dir.file("pi.txt")};
    if (*form) args.push_back(form);
    auto run = RunProgram("Calmora", args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* kind : {"moments", "distribution", "bounds"}) {
      run = RunProgram("mrmplot", {kind, "pi.txt", "-o", "p.png"}, dir.path());
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find("'pi.txt' is a steady-state result (one line \"[state] = probability\" per state"),
                std::string::npos) << run.err;
    }
  }
}

TEST(MrmplotProgram, TransientMomentsAndReachOnTheirOwnAxes) {
  ScratchDir dir;
  std::string mrmplot = RecordingGnuplot(dir);
  // With m1 = 1, 2, 3 and m2 = 1, 5, 13, the sd is 0, 1, 2, so the band rows are (0, 1, 1), (1, 1,
  // 3) and (2, 1, 5).
  dir.write("tr.csv", "t,m1,m2,reach\n0,1,1,0\n1,2,5,0.5\n2,3,13,0.75\n");
  auto run = RunProgram(mrmplot, {"transient", "tr.csv", "-o", "tr.png"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(IsPng(dir.file("tr.png")));
  std::string script = ReadFile(dir.file("handed.gp"));
  EXPECT_EQ(Block(script, "$mean"), (std::vector<std::vector<double>>{{0, 1}, {1, 2}, {2, 3}}));
  EXPECT_EQ(Block(script, "$band"), (std::vector<std::vector<double>>{{0, 1, 1}, {1, 1, 3}, {2, 1, 5}}));
  EXPECT_EQ(Block(script, "$reach"), (std::vector<std::vector<double>>{{0, 0}, {1, 0.5}, {2, 0.75}}));
  // Reach, a probability, is drawn on the second y axis, apart from the reward rate.
  EXPECT_NE(script.find("axes x1y2"), std::string::npos);
  EXPECT_NE(script.find("set ylabel 'reward rate R(X_t)'"), std::string::npos);
  EXPECT_NE(script.find("title 'E[R(X_t)]'"), std::string::npos);

  // -reach belongs to the transient kind only.
  run = RunProgram("mrmplot", {"moments", "tr.csv", "-reach", "-o", "m.png"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("unknown option '-reach'"), std::string::npos) << run.err;
}

TEST(MrmplotProgram, BadInputsFailWithAMessageAndNoPicture) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* result;  // written to r.txt
    const char* message;
  } cases[] = {
      {"no such result file", {"moments", "nothere.txt", "-o", "p.png"}, "", "cannot read the result file 'nothere.txt'"},
      {"not a number", {"moments", "r.txt", "-o", "p.png"}, "1\t1\t2\t\n2\t1\tabc\t\n", "'r.txt' line 2: 'abc' is not a finite number"},
      {"infinite value", {"moments", "r.txt", "-o", "p.png"}, "1\t1\tinf\t\n", "'inf' is not a finite number"},
      {"ragged rows", {"moments", "r.txt", "-o", "p.png"}, "1\t1\t2\t\n2\t1\t\n", "line 2: 2 columns where 3 were expected"},
      {"empty file", {"moments", "r.txt", "-o", "p.png"}, "\n\n", "holds no result lines"},
      {"no mean", {"moments", "r.txt", "-o", "p.png"}, "1\t1\t\n", "no first moment (m1)"},
      {"moments as distribution", {"distribution", "r.txt", "-o", "p.png"}, "1\t1\t2\t5\t\n", "not a distribution result"},
      {"probability above 1", {"distribution", "r.txt", "-o", "p.png"}, "0\t0.5\n1\t1.5\n", "line 2: 1.5 is not a probability"},
      {"not Gaugent's output", {"bounds", "r.txt", "-o", "p.png"}, "1\t0.5\t0.2\t0.8\n", "not a Gaugent output"},
      {"bad -with file", {"bounds", "r.txt", "-with", "nothere.txt", "-o", "p.png"}, "1 0.5 0.2 0.8 0.5\n", "cannot read the result file 'nothere.txt'"},
      {"unknown picture format", {"moments", "r.txt", "-o", "p.gif"}, "1\t1\t2\t\n", "must end in .png or .svg"},
      {"unwritable picture", {"moments", "r.txt", "-o", "nodir/p.png"}, "1\t1\t2\t\n", "cannot write the picture 'nodir/p.png'"},
      {"no picture", {"moments", "r.txt"}, "1\t1\t2\t\n", "no picture named: use option -o"},
      {"option without argument", {"moments", "r.txt", "-o", "p.png", "-title"}, "1\t1\t2\t\n", "missing the argument of option '-title'"},
      {"unknown option", {"moments", "r.txt", "-x", "-o", "p.png"}, "1\t1\t2\t\n", "unknown option '-x'"},
      {"-with outside bounds", {"moments", "r.txt", "-with", "r.txt", "-o", "p.png"}, "1\t1\t2\t\n", "unknown option '-with'"},
      {"two moment files", {"moments", "r.txt", "r.txt", "-o", "p.png"}, "1\t1\t2\t\n", "one result file expected, 2 given"},
      {"unknown kind", {"histogram", "r.txt", "-o", "p.png"}, "1\t1\t2\t\n", "unknown kind of picture 'histogram'"},
  };
  // Every bad input must exit with 1 and its message and leave neither p.png nor a temporary
  // starting with '.p.'. For example, 'inf' parses as a number but is not finite, the ragged rows
  // have 3 and then 2 columns, and four columns are too many for a distribution.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("r.txt", c.result);
    auto run = RunProgram("mrmplot", c.args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(dir.file("p.png")));
    EXPECT_EQ(CountStartingWith(dir, ".p."), 0);
  }
}

TEST(MrmplotProgram, PictureNamedAsItsInputIsRefusedAndTheInputKept) {
  ScratchDir dir;
  const std::string text = "1\t1\t2\t5\t\n";
  dir.write("r.png", text);
  std::filesystem::create_symlink("r.png", dir.file("link.png"));
  // The picture must be refused whether it names the input directly, through a symlink or through
  // a './' path, and the input must keep its bytes as written.
  for (const char* picture : {"r.png", "link.png", "./r.png"}) {
    auto run = RunProgram("mrmplot", {"moments", "r.png", "-o", picture}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("is the input file"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir.file("r.png")), text);
  }
}

TEST(MrmplotProgram, FailingGnuplotKeepsTheEarlierPictureAndLeavesNoPartOne) {
  struct Case {
    const char* gnuplot;
    const char* message;
  } cases[] = {
      {"cat > /dev/null; printf 'half a picture'; exit 3\n", "gnuplot failed ("},
      {"cat > /dev/null; exit 0\n", "gnuplot wrote no picture"},
  };
  // Both fake gnuplots read the script and discard it; one writes half a picture and exits with 3,
  // the other exits with 0 having written nothing. In either case the earlier p.png must survive
  // untouched, and no temporary may be left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gnuplot);
    ScratchDir dir;
    std::string mrmplot = MrmplotWithGnuplot(dir, c.gnuplot);
    dir.write("r.txt", "1\t1\t2\t\n");
    dir.write("p.png", "the earlier picture");
    auto run = RunProgram(mrmplot, {"moments", "r.txt", "-o", "p.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir.file("p.png")), "the earlier picture");
    EXPECT_EQ(CountStartingWith(dir, ".p.png"), 0);
  }
}

TEST(MrmplotProgram, UsageAndHelp) {
  // Without arguments, the usage goes to standard output with status 1, while -h and --help, also
  // after a kind, print it with status 0.
  auto run = RunProgram("mrmplot", {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.rfind("Usage:\n  mrmplot moments <result file>", 0), 0u) << run.out;
  for (const char* help : {"-h", "--help"}) {
    run = RunProgram("mrmplot", {help});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Usage:", 0), 0u);
  }
  run = RunProgram("mrmplot", {"bounds", "-h"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("Usage:", 0), 0u);
}

TEST(MrmplotProgram, CsvResultsOfTheSuiteDrawTheSameDataAsThePlainOnes) {
  ScratchDir dir;
  std::string mrmplot = RecordingGnuplot(dir);
  const std::string uptime = ExamplePath("gaugent_uptime.rrm");
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;  // the result file follows, then -csv for the CSV form
    std::vector<std::string> plot;  // mrmplot's kind; the result file follows
    const char* block;
  } cases[] = {
      {"brevan", "brevan", {"-raw", uptime, "-time", "from=1", "to=4", "steps=4", "-numofmoms", "3", "-o"},
       {"moments"}, "$band"},
      {"mirelt", "mirelt", {"-raw", uptime, "-time", "4", "-reward", "from=0", "to=4", "steps=5", "-o"},
       {"distribution"}, "$curve0"},
      {"Gaugent", "Gaugent", {ExamplePath("gaugent_uptime_input.txt")}, {"bounds"}, "$bounds"},
      {"Zenthor CT", "Zenthor", {ExamplePath("solvers_multiproc_Q.mdl"), ExamplePath("solvers_multiproc_work_R.mdl"),
                                 ExamplePath("solvers_multiproc_P0.mdl")}, {"moments"}, "$bounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> blocks[2];
    std::string scripts[2];
    // Each tool runs twice, plain first and then with -csv. Both results are drawn as the same
    // kind, and the block named in the case must hold the same numbers.
    for (int csv = 0; csv < 2; ++csv) {
      std::string result = dir.file(std::string(c.name) + (csv ? ".csv" : ".txt"));
      std::vector<std::string> args = c.args;
      args.push_back(result);
      // The CT-mode run takes further arguments after the result file, appended here before any
      // -csv.
      if (std::string(c.program) == "Zenthor") {
        for (const char* a : {"3", "CT", "NORMAL", "10", "40", "4"}) args.push_back(a);
      }
      if (csv) args.push_back("-csv");
      auto run = RunProgram(c.program, args);
      ASSERT_EQ(run.status, 0) << run.out << run.err;
      std::vector<std::string> plot = c.plot;
      plot.insert(plot.end(), {result, "-o", "p.png"});
      run = RunProgram(mrmplot, plot, dir.path());
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(IsPng(dir.file("p.png")));
      // Each drawing overwrites handed.gp, so it is read right after each run.
      scripts[csv] = ReadFile(dir.file("handed.gp"));
      blocks[csv] = Block(scripts[csv], c.block);
    }
    ASSERT_FALSE(blocks[0].empty());
    ASSERT_EQ(blocks[0].size(), blocks[1].size());
    for (std::size_t r = 0; r < blocks[0].size(); ++r) {
      // The two forms are compared with a relative tolerance of 1e-5, looser than the 1e-12 of
      // ExpectNear.
      for (std::size_t k = 0; k < blocks[0][r].size(); ++k)
        EXPECT_NEAR(blocks[1][r][k], blocks[0][r][k], 1e-5 * std::max(1.0, std::fabs(blocks[0][r][k])));
    }
    if (std::string(c.program) == "Zenthor") {
      // The CT-mode CSV file's first column is 'level', so the picture's x axis must read 'reward
      // level'.
      EXPECT_NE(scripts[1].find("set xlabel 'reward level'"), std::string::npos);
    }
  }
}
