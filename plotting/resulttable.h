// Result files of the suite read back as tables of numbers, and the series a
// picture is drawn from. Plain files (TAB- or blank-separated) and the CSV
// form (one header line naming the columns) are both read.
#pragma once

#include <string>
#include <vector>

// A result file as read: every row has the same number of columns.
struct ResultTable {
  std::vector<std::string> header;        // column names of a CSV file; empty for a plain file
  std::vector<std::vector<double>> rows;  // the numbers, row by row
  std::vector<int> lines;                 // the file's line number of every row
  bool csv = false;                       // the columns were separated by commas
  bool trailingTab = false;               // every plain line ended with a TAB (the moment tools)
};

// Reads a result file; blank lines are skipped. 0 on success; otherwise 1 with the reason, naming the
// file and line, in *error (unreadable file, a field that is no finite
// number, rows of different lengths, no rows at all).
int ReadResultTable(const std::string& path, ResultTable* table, std::string* error);

// Mean and spread over time from a moment result file.
struct MomentSeries {
  std::vector<double> t, mean, sd;  // sd is empty when the file has no second moment
  std::vector<double> lower, upper;  // Zenthor's trivial bounds; empty for the moment tools
  bool completionTime = false;  // Zenthor's CT mode (a CSV file whose first column is "level"):
                                // t holds reward levels and the moments are of the completion time
  bool instantaneous = false;   // mrmtransient: the moments are of the reward rate R(X_t)
  std::vector<double> reach;    // mrmtransient's Pr(target reached by t); empty without a target
};

// One curve F(level) of a distribution result; time is NaN when the file does
// not name it (the plain form of kestrum and mirelt).
struct DistributionCurve {
  double time = 0;
  std::string label;  // "t = 10" when the time is known, else empty
  std::vector<double> level, F;
};

// Gaugent's bounds turned into a band of the distribution function, sorted by x:
// lower = max(lt, 1 − ge) ≤ Pr(X ≤ x) ≤ upper = min(le, 1 − gt).
struct BoundBand {
  std::vector<double> x, lower, upper;
};

// Each returns 0, or 1 with the reason in *error when the table is not of its kind.
// Moment tools: t, m0 … mn; Zenthor: t, m0 … m(M−1), lower, upper. The mean is
// m1 and sd = sqrt(m2 − m1²) (0 where rounding makes it negative).
int MomentsFromTable(const ResultTable& table, MomentSeries* series, std::string* error);
// mrmtransient: t, m1 … mN, then reach with a target. The CSV form is read by
// its header's names; in the plain form the columns after t are m1 … mN, and
// with reachLast the last one is the reach probability.
int TransientFromTable(const ResultTable& table, bool reachLast, MomentSeries* series, std::string* error);
// kestrum/mirelt: level, F (plain) or t, level, F (CSV, one curve per t).
int CurvesFromTable(const ResultTable& table, std::vector<DistributionCurve>* curves,
                    std::string* error);
// Gaugent: x, le, lt, ge, gt.
int BandFromTable(const ResultTable& table, BoundBand* band, std::string* error);
