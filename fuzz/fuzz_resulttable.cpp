// mrmplot's reader of result files and the series, curves and bands drawn
// from them, up to the gnuplot script; and the texts that reach an SVG
// picture. A table has rows of one width of finite numbers, every series is
// as long as the table, and no message quotes more than a short piece.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "plotscript.h"
#include "resulttable.h"

namespace {

bool Finite(const std::vector<double>& values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Texts: valid once means valid for good, and "]]>" never survives outside CDATA.
  std::string valid = ValidUtf8(text);
  if (ValidUtf8(valid) != valid) __builtin_trap();
  std::string mended = EscapeCdataEnds("<text>" + valid + "</text>");
  if (text.find("<!--") == std::string::npos && text.find("<![CDATA[") == std::string::npos &&
      mended.find("]]>") != std::string::npos)
    __builtin_trap();

  std::string path = WriteScratch("r.txt", data, size);
  ResultTable table;
  std::string error;
  if (ReadResultTable(path, &table, &error) != 0) {
    if (error.empty() || error.size() > 400 + path.size()) __builtin_trap();
    ClearScratch();
    return 0;
  }
  if (table.rows.empty() || table.rows.size() != table.lines.size()) __builtin_trap();
  for (const std::vector<double>& row : table.rows)
    if (row.size() != table.rows[0].size() || !Finite(row)) __builtin_trap();
  PlotTexts texts{valid, "x", "y"};
  MomentSeries series;
  if (MomentsFromTable(table, &series, &error) == 0) {
    std::size_t n = table.rows.size();
    if (series.t.size() != n || series.mean.size() != n || (!series.sd.empty() && series.sd.size() != n) ||
        series.lower.size() != series.upper.size() || !Finite(series.sd))
      __builtin_trap();
    MomentsScript(series, texts, PictureFormat::svg);
  }
  std::vector<DistributionCurve> curves;
  if (CurvesFromTable(table, &curves, &error) == 0) {
    std::size_t points = 0;
    for (const DistributionCurve& c : curves) {
      if (c.level.size() != c.F.size() || c.level.empty()) __builtin_trap();
      points += c.level.size();
    }
    if (points != table.rows.size()) __builtin_trap();
    DistributionScript(curves, texts, PictureFormat::png);
  }
  BoundBand band;
  if (BandFromTable(table, &band, &error) == 0) {
    for (std::size_t i = 1; i < band.x.size(); ++i)
      if (band.x[i - 1] > band.x[i]) __builtin_trap();
    BoundsScript(band, curves, texts, PictureFormat::svg);
  }
  ClearScratch();
  return 0;
}
