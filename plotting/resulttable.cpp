/*
 * Reads a result file line by line into a ResultTable of finite numbers, then turns that table
 * into one of four kinds of series for a picture. ReadResultTable takes the separator and any
 * header from the first non-blank line, holds every later row to one width, and records each row's
 * file line. The four *FromTable functions then pick their columns by header name or, without a
 * header, by position, and check that probabilities lie in [0, 1]. They read rows[0] without a
 * check, so they expect a table for which ReadResultTable returned 0. Each of the five public
 * functions resets its output before it reads anything.
 */
#include "resulttable.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <numeric>

namespace {

std::string Trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The fields of one line: split at commas in a CSV file, else at runs of blanks.
std::vector<std::string> SplitFields(const std::string& line, bool csv) {
  std::vector<std::string> fields;
  if (csv) {
    std::size_t start = 0;
    while (true) {
      std::size_t comma = line.find(',', start);
      // With no comma left, comma is npos and substr takes the rest of the line, so 'a,,b' gives
      // three fields and 'a,' ends with an empty one.
      fields.push_back(Trim(line.substr(start, comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return fields;
  }
  std::size_t pos = 0;
  while (true) {
    // Runs of blanks collapse, so leading, trailing or repeated blanks add no empty field, and a
    // plain line that ends in a TAB gives no extra field.
    pos = line.find_first_not_of(" \t\r\n", pos);
    if (pos == std::string::npos) break;
    std::size_t end = line.find_first_of(" \t\r\n", pos);
    fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

// A whole field read as a finite number.
bool ParseNumber(const std::string& field, double* value) {
  // This check is needed because an empty field would otherwise pass: strtod reads nothing, end
  // stays on the terminating NUL, and the value is 0.
  if (field.empty()) return false;
  errno = 0;
  char* end = nullptr;
  *value = std::strtod(field.c_str(), &end);
  // The whole field must be consumed, so '2x' fails; inf and nan do parse, but isfinite rejects
  // them.
  return *end == '\0' && std::isfinite(*value);
}

bool LooksLikeHeader(const std::string& line) {
  // The separator is judged from this line alone, the same way ReadResultTable sets csv. A line
  // counts as a header when its first field is not a number, as with 't,m1' or 'level,m0'.
  std::vector<std::string> fields = SplitFields(line, line.find(',') != std::string::npos);
  double value = 0;
  return !fields.empty() && !ParseNumber(fields[0], &value);
}

// A token of the file as quoted in a message: at most 80 bytes, cut before a
// UTF-8 continuation byte, so that a huge token never becomes a huge message.
std::string Excerpt(const std::string& text) {
  const std::size_t kMost = 80;
  if (text.size() <= kMost) return text;
  // The cut steps back while the byte at it is a UTF-8 continuation byte (10xxxxxx), so the
  // excerpt ends before a character's first byte. For example, a 4194305-byte token becomes its
  // first 80 bytes followed by '... (4194305 bytes)'.
  std::size_t cut = kMost;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

bool IsBlank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

// Calmora's steady-state result: "[state] = p" lines, or the CSV header "state,name,p".
bool IsSteadyStateResult(const std::string& line) {
  // Two forms are recognised. The first is a line whose first non-blank character is '[' with '] =
  // ' after it. The second is the header 'state,name,p' once blanks, TABs and CR are dropped and
  // letters are lowered, so ' State , Name , P ' matches too.
  std::size_t start = line.find_first_not_of(" \t");
  if (start != std::string::npos && line[start] == '[' && line.find("] = ", start) != std::string::npos)
    return true;
  std::string header;
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\r') header += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return header == "state,name,p";
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string At(const ResultTable& table, std::size_t row) {
  // Rows are indexed in table order, and lines maps each row back to its line in the file, because
  // blank lines and the header were skipped.
  return "line " + std::to_string(table.lines[row]);
}

// A probability read from a file: in [0, 1] up to rounding of the last digit.
bool IsProbability(double p) { return p >= -1e-6 && p <= 1 + 1e-6; }

std::string Number(double value) {
  char text[32];
  // %g keeps six significant digits, so 2.5 prints as '2.5' and a curve label becomes 't = 2.5'.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

int ReadResultTable(const std::string& path, ResultTable* table, std::string* error) {
  *table = ResultTable{};
  // Binary mode keeps any CR, which the loop strips itself, so CRLF files read like LF ones.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the result file '" + path + "' (" + std::strerror(errno) + ")";
    return 1;
  }
  std::string line;
  int number = 0;
  bool first = true;
  bool allTrailingTab = true;
  std::size_t width = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsBlank(line)) continue;
    // Only the first non-blank line decides the separator and whether a header exists; later lines
    // are read with that choice.
    if (first) {
      first = false;
      // This check comes before any column handling, so such a file gets its own message rather
      // than a column or number error.
      if (IsSteadyStateResult(line)) {
        *error = "'" + path + "' is a steady-state result (one line \"[state] = probability\" per state, "
                 "as Calmora writes it): mrmplot draws moments over time, distributions, bounds and transient results";
        return 1;
      }
      table->csv = line.find(',') != std::string::npos;
      if (LooksLikeHeader(line)) {
        table->header = SplitFields(line, table->csv);
        // The header fixes the width that every data row must match.
        width = table->header.size();
        continue;
      }
    }
    std::vector<std::string> fields = SplitFields(line, table->csv);
    // The moment tools end every value with a TAB, so a CSV line never has an empty last field.
    if (table->csv && !fields.empty() && fields.back().empty()) fields.pop_back();
    // Without a header, the first data row sets the width.
    if (width == 0) width = fields.size();
    std::string where = "'" + path + "' line " + std::to_string(number);
    // For example, '2\t1\t' after '1\t1\t2\t' gives 2 columns where 3 were expected.
    if (fields.size() != width) {
      *error = where + ": " + std::to_string(fields.size()) + " columns where " +
               std::to_string(width) + " were expected";
      return 1;
    }
    std::vector<double> row(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!ParseNumber(fields[i], &row[i])) {
        *error = where + ": '" + Excerpt(fields[i]) + "' is not a finite number";
        return 1;
      }
    }
    // line is not blank here, so back() exists. A single row without the trailing TAB is enough to
    // clear the flag, which MomentsFromTable uses to decide whether the last two columns are
    // bounds.
    allTrailingTab = allTrailingTab && line.back() == '\t';
    table->rows.push_back(std::move(row));
    table->lines.push_back(number);
  }
  // bad() marks a read error; reaching the end of the file only sets eof and fail, which end the
  // loop normally.
  if (in.bad()) {
    *error = "cannot read the result file '" + path + "'";
    return 1;
  }
  if (table->rows.empty()) {
    *error = "'" + path + "' holds no result lines";
    return 1;
  }
  // The flag is set only for plain files; MomentsFromTable consults it only in its positional
  // branch.
  table->trailingTab = !table->csv && allTrailingTab;
  return 0;
}

int MomentsFromTable(const ResultTable& table, MomentSeries* series, std::string* error) {
  *series = MomentSeries{};
  // rows[0] exists because ReadResultTable refuses a file that has no rows.
  std::size_t width = table.rows[0].size();
  // Columns of m1 and m2, and Zenthor's two bounds after the moments.
  int m1 = -1, m2 = -1, lower = -1, upper = -1;
  // Named columns: m1 and m2 are found by name, and any other 'm' followed by digits is a further
  // moment and is ignored. Every remaining column after the first counts as a bound, and only
  // exactly two such columns become lower and upper, in file order. For example,
  // 't,m0,m1,m2,lower,upper' gives m1 = 2, m2 = 3, lower = 4 and upper = 5.
  if (table.csv && !table.header.empty()) {
    std::vector<int> others;
    for (std::size_t i = 1; i < width; ++i) {
      std::string name = Lower(table.header[i]);
      if (name == "m1") m1 = static_cast<int>(i);
      else if (name == "m2") m2 = static_cast<int>(i);
      else if (name.size() < 2 || name[0] != 'm' ||
               name.find_first_not_of("0123456789", 1) != std::string::npos)
        others.push_back(static_cast<int>(i));
    }
    if (others.size() == 2) lower = others[0], upper = others[1];
    // In this mode the first column holds reward levels instead of times.
    series->completionTime = Lower(table.header[0]) == "level";
  } else {
    // A moment tool ends every line with a TAB; Zenthor's lines end with its two bounds.
    std::size_t moments = width - 1;
    if (!table.trailingTab && width >= 5) {
      moments -= 2;
      lower = static_cast<int>(width) - 2;
      upper = static_cast<int>(width) - 1;
    }
    if (moments >= 2) m1 = 2;
    if (moments >= 3) m2 = 3;
  }
  // For example, '1\t1\t' holds only t and m0, so there is no mean to draw.
  if (m1 < 0) {
    *error = "no first moment (m1) to draw: the file has " + std::to_string(width) + " columns";
    return 1;
  }
  for (const std::vector<double>& row : table.rows) {
    series->t.push_back(row[0]);
    series->mean.push_back(row[m1]);
    // Rounding can leave m2 just below m1², and clamping gives sd 0 instead of NaN: m1 = 3 with m2
    // = 8.9999999 gives 0.
    if (m2 >= 0) series->sd.push_back(std::sqrt(std::max(0.0, row[m2] - row[m1] * row[m1])));
    if (lower >= 0) {
      series->lower.push_back(row[lower]);
      series->upper.push_back(row[upper]);
    }
  }
  return 0;
}

int TransientFromTable(const ResultTable& table, bool reachLast, MomentSeries* series, std::string* error) {
  *series = MomentSeries{};
  series->instantaneous = true;
  const int width = static_cast<int>(table.rows[0].size());
  int m1 = -1, m2 = -1, reach = -1;
  // Any header is used here, CSV or not. Its first column must be named t and some column m1;
  // names such as m0 are ignored.
  if (!table.header.empty()) {
    for (int i = 1; i < width; ++i) {
      std::string name = Lower(table.header[i]);
      if (name == "m1") m1 = i;
      else if (name == "m2") m2 = i;
      else if (name == "reach") reach = i;
    }
    if (Lower(table.header[0]) != "t" || m1 < 0) {
      *error = "not an mrmtransient result: its header names no columns t and m1";
      return 1;
    }
  } else {
    // Here the plain columns after t start at m1, not at m0. With reachLast, '0 1 1 0' has width
    // 4, so moments = 2, m1 = 1, m2 = 2 and reach = 3. With reachLast, '0 0.5' gives moments = 0
    // and fails.
    int moments = width - 1 - (reachLast ? 1 : 0);
    if (moments >= 1) m1 = 1;
    if (moments >= 2) m2 = 2;
    if (reachLast && moments >= 1) reach = width - 1;
    if (m1 < 0) {
      *error = "no moment to draw: the file has " + std::to_string(width) + " columns";
      return 1;
    }
  }
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const std::vector<double>& row = table.rows[r];
    series->t.push_back(row[0]);
    series->mean.push_back(row[m1]);
    if (m2 >= 0) series->sd.push_back(std::sqrt(std::max(0.0, row[m2] - row[m1] * row[m1])));
    if (reach >= 0) {
      // Reach must lie in [0, 1] within 1e-6, and the message names the row's file line through
      // At.
      if (!IsProbability(row[reach])) {
        *error = At(table, r) + ": " + Number(row[reach]) + " is not a probability";
        return 1;
      }
      series->reach.push_back(row[reach]);
    }
  }
  return 0;
}

int CurvesFromTable(const ResultTable& table, std::vector<DistributionCurve>* curves,
                    std::string* error) {
  curves->clear();
  std::size_t width = table.rows[0].size();
  // By default two columns are level and F, and three columns are t, level and F. A header
  // overrides these by name: 't' or 'time', 'level', and 'f' or 'p', in any case.
  int time = -1, level = 0, F = 1;
  if (width == 3) time = 0, level = 1, F = 2;
  if (!table.header.empty()) {
    for (std::size_t i = 0; i < width; ++i) {
      std::string name = Lower(table.header[i]);
      if (name == "t" || name == "time") time = static_cast<int>(i);
      if (name == "level") level = static_cast<int>(i);
      if (name == "f" || name == "p") F = static_cast<int>(i);
    }
  }
  // Widths other than 2 or 3 are refused, as are headers that give two roles to one column. With
  // two columns, time stays -1 and cannot collide with another role.
  if (width < 2 || width > 3 || level == F || time == level || time == F) {
    *error = "not a distribution result: " + std::to_string(width) +
             " columns where (t,) level and probability were expected";
    return 1;
  }
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const std::vector<double>& row = table.rows[r];
    if (!IsProbability(row[F])) {
      *error = At(table, r) + ": " + Number(row[F]) + " is not a probability";
      return 1;
    }
    // A plain two-column file names no time, so NaN stands for it and the label stays empty.
    double t = time >= 0 ? row[time] : std::numeric_limits<double>::quiet_NaN();
    // Consecutive rows with equal t extend the last curve, and a new t starts another. Because NaN
    // never equals itself, two NaN times are matched through isnan. Rows of one t that are not
    // adjacent end up in separate curves. For example, t = 1, 1, 2.5, 2.5 gives two curves
    // labelled 't = 1' and 't = 2.5'.
    if (curves->empty() || !(curves->back().time == t || (std::isnan(t) && std::isnan(curves->back().time))))
      curves->push_back(DistributionCurve{t, std::isnan(t) ? "" : "t = " + Number(t), {}, {}});
    curves->back().level.push_back(row[level]);
    curves->back().F.push_back(row[F]);
  }
  return 0;
}

int BandFromTable(const ResultTable& table, BoundBand* band, std::string* error) {
  *band = BoundBand{};
  std::size_t width = table.rows[0].size();
  // The layout is fixed as x, le, lt, ge, gt, and a header, if present, is not consulted.
  if (width != 5) {
    *error = "not a Gaugent output: " + std::to_string(width) +
             " columns where x and four bounds were expected";
    return 1;
  }
  // Rows are sorted by x through an index vector, so each row's original index stays available for
  // At. stable_sort keeps rows with equal x in file order.
  std::vector<std::size_t> order(table.rows.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return table.rows[a][0] < table.rows[b][0]; });
  for (std::size_t r : order) {
    const std::vector<double>& row = table.rows[r];
    for (int i = 1; i < 5; ++i) {
      if (!IsProbability(row[i])) {
        *error = At(table, r) + ": " + Number(row[i]) + " is not a probability";
        return 1;
      }
    }
    band->x.push_back(row[0]);
    // With x = 1, le 0.7, lt 0.1, ge 0.85 and gt 0.4, lower = max(0.1, 0.15) = 0.15 and upper =
    // min(0.7, 0.6) = 0.6.
    band->lower.push_back(std::max(row[2], 1 - row[3]));
    band->upper.push_back(std::min(row[1], 1 - row[4]));
  }
  return 0;
}
