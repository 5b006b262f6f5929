/*
 * Builds gnuplot scripts from result data and runs gnuplot to write a PNG or SVG picture. Each
 * script is a preamble with terminal and titles, then one inline datablock per data set, then a
 * single plot command that joins the clauses gathered in order, so later clauses are drawn over
 * earlier ones. Every text reaches gnuplot through GnuplotQuote, which repairs the UTF-8 and
 * doubles quotes. RenderPicture feeds the script from an unlinked temporary file and lets gnuplot
 * write a hidden temporary file beside the picture. It mends SVG output and renames the result
 * over the picture only when every step succeeded.
 */
#include "plotscript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "childprocess.h"

namespace {

// Case-insensitive, so "A.PNG" matches. The text must be longer than the suffix, so a bare ".png"
// is refused.
bool EndsWith(const std::string& text, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  return text.size() > n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// Every value with 17 digits, so gnuplot draws exactly the numbers read.
std::string Value(double value) {
  char text[32];
  // 17 significant digits are enough to give back any double exactly.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Terminal, output on the standard output, titles; "noenhanced" shows
// underscores and braces of file names as they are. The png terminal stands
// in where gnuplot was built without cairo.
std::string Preamble(const PlotTexts& texts, PictureFormat format) {
  std::string s = "set encoding utf8\n";
  if (format == PictureFormat::svg)
    s += "set terminal svg noenhanced size 900,560 font 'Sans,13' background '#ffffff'\n";
  else
    s += "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
         "  set terminal pngcairo noenhanced size 900,560 font 'Sans,11'\n"
         "} else {\n"
         "  set terminal png noenhanced size 900,560\n"
         "}\n";
  s += "set output\n";
  s += "set title " + GnuplotQuote(texts.title) + "\n";
  s += "set xlabel " + GnuplotQuote(texts.xlabel) + "\n";
  s += "set ylabel " + GnuplotQuote(texts.ylabel) + "\n";
  s += "set grid\nset key left top box opaque\n";
  return s;
}

// A datablock named name with one line per row of columns.
std::string DataBlock(const std::string& name, const std::vector<const std::vector<double>*>& columns) {
  std::string s = name + " << EOD\n";
  // Rows are counted by the first column; every other column is read at the same rows, so each
  // must have at least as many entries.
  std::size_t n = columns.empty() ? 0 : columns[0]->size();
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c) s += ' ';
      s += Value((*columns[c])[r]);
    }
    s += "\n";
  }
  return s + "EOD\n";
}

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"};

// The plot commands of the distribution curves, each with its own block.
std::string CurveBlocks(const std::vector<DistributionCurve>& curves, std::vector<std::string>* plots,
                        int firstColour) {
  std::string s;
  for (std::size_t i = 0; i < curves.size(); ++i) {
    std::string name = "$curve" + std::to_string(i);
    s += DataBlock(name, {&curves[i].level, &curves[i].F});
    // Colours repeat after six: with firstColour 0, the seventh curve (i = 6) gets the first
    // colour again.
    const char* colour = kColours[(firstColour + i) % (sizeof kColours / sizeof *kColours)];
    plots->push_back(name + " using 1:2 with linespoints lw 2 pt 7 ps 0.6 lc rgb '" + colour +
                     "' title " + GnuplotQuote(curves[i].label));
  }
  return s;
}

std::string PlotLine(const std::vector<std::string>& plots) {
  std::string s = "plot ";
  // A backslash before each newline continues the one plot command, with one clause per line.
  for (std::size_t i = 0; i < plots.size(); ++i) s += (i ? ", \\\n     " : "") + plots[i];
  return s + "\n";
}

}  // namespace

int PictureFormatOf(const std::string& picture, PictureFormat* format) {
  if (EndsWith(picture, ".png")) *format = PictureFormat::png;
  else if (EndsWith(picture, ".svg")) *format = PictureFormat::svg;
  else return 1;
  return 0;
}

// Each ill-formed sequence becomes one kReplacement. A stray continuation byte or a byte from 0xF8
// up gets length 0 and is replaced alone. Overlong forms, surrogates, points above 0x10FFFF and
// 0xFFFE/0xFFFF are also refused. Example: 0xC0 0xAF decodes to 0x2F, below least 0x80, so both
// bytes become one replacement and i moves by 2.
std::string ValidUtf8(const std::string& text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n;) {
    unsigned c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned point = 0, least = 0;
    if ((c & 0xE0) == 0xC0) length = 2, point = c & 0x1F, least = 0x80;
    else if ((c & 0xF0) == 0xE0) length = 3, point = c & 0x0F, least = 0x800;
    else if ((c & 0xF8) == 0xF0) length = 4, point = c & 0x07, least = 0x10000;
    std::size_t k = 1;
    while (k < length && i + k < n && (s[i + k] & 0xC0) == 0x80) point = (point << 6) | (s[i + k++] & 0x3F);
    bool valid = length != 0 && k == length && point >= least && point <= 0x10FFFF &&
                 !(point >= 0xD800 && point <= 0xDFFF) && point != 0xFFFE && point != 0xFFFF;
    if (valid) out.append(text, i, length);
    else out += kReplacement;  // one replacement for the lead byte and the continuation bytes read with it
    i += k;
  }
  return out;
}

// XML character data may not contain "]]>", so outside comments and CDATA sections it becomes
// "]]&gt;": "a]]>b" gives "a]]&gt;b". Comments and CDATA sections are copied unchanged up to their
// own end marker.
std::string EscapeCdataEnds(const std::string& svg) {
  std::string out;
  out.reserve(svg.size());
  std::size_t i = 0;
  // Copies svg[i, end of `close` after i) unchanged; to the end when it is not closed.
  auto copyThrough = [&](const char* close) {
    std::size_t end = svg.find(close, i);
    end = end == std::string::npos ? svg.size() : end + std::strlen(close);
    out.append(svg, i, end - i);
    i = end;
  };
  while (i < svg.size()) {
    if (svg.compare(i, 4, "<!--") == 0) {
      out += "<!--";
      i += 4;
      copyThrough("-->");
    } else if (svg.compare(i, 9, "<![CDATA[") == 0) {
      out += "<![CDATA[";
      i += 9;
      copyThrough("]]>");
    } else if (svg.compare(i, 3, "]]>") == 0) {
      out += "]]&gt;";
      i += 3;
    } else {
      out += svg[i++];
    }
  }
  return out;
}

// Gives a gnuplot single-quoted string, in which a quote is written twice: "it's" gives 'it''s'.
// Control characters become spaces, so a newline cannot end the command early.
std::string GnuplotQuote(const std::string& raw) {
  const std::string text = ValidUtf8(raw);
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "''";
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) quoted += ' ';
    else quoted += c;
  }
  return quoted + "'";
}

std::string MomentsScript(const MomentSeries& series, const PlotTexts& texts, PictureFormat format) {
  std::vector<double> below, above;
  // The band is sized by sd, and mean is indexed with the same i, so mean needs at least as many
  // entries.
  for (std::size_t i = 0; i < series.sd.size(); ++i) {
    below.push_back(series.mean[i] - series.sd[i]);
    above.push_back(series.mean[i] + series.sd[i]);
  }
  std::vector<std::string> plots;
  std::string s = Preamble(texts, format);
  const std::string mean = series.instantaneous ? "E[R(X_t)]" : "E[B]";
  // The band is drawn first so that the lines lie over it, and the mean is drawn last, on top.
  if (!series.sd.empty()) {
    s += DataBlock("$band", {&series.t, &below, &above});
    plots.push_back("$band using 1:2:3 with filledcurves lc rgb '#9ecae1' fs transparent solid 0.5 "
                    "title '" + mean + " ± sd'");
  }
  if (!series.reach.empty()) {
    // The probability on its own axis at the right.
    s += "set y2label 'Pr(target reached by t)'\nset y2range [0:1]\nset y2tics\nset ytics nomirror\n";
    s += DataBlock("$reach", {&series.t, &series.reach});
    plots.push_back("$reach using 1:2 axes x1y2 with linespoints lw 2 pt 5 ps 0.6 lc rgb '#d62728' "
                    "title 'Pr(reached by t)'");
  }
  if (!series.lower.empty()) {
    s += DataBlock("$bounds", {&series.t, &series.lower, &series.upper});
    plots.push_back("$bounds using 1:2 with lines dt 2 lw 1.5 lc rgb '#555555' title 'lower bound'");
    plots.push_back("$bounds using 1:3 with lines dt 4 lw 1.5 lc rgb '#555555' title 'upper bound'");
  }
  s += DataBlock("$mean", {&series.t, &series.mean});
  plots.push_back("$mean using 1:2 with linespoints lw 2 pt 7 ps 0.7 lc rgb '#08519c' title '" + mean + "'");
  return s + PlotLine(plots);
}

std::string DistributionScript(const std::vector<DistributionCurve>& curves, const PlotTexts& texts,
                               PictureFormat format) {
  std::vector<std::string> plots;
  // The range reaches a little past 0 and 1, so curves at those values are not hidden by the
  // border.
  std::string s = Preamble(texts, format) + "set yrange [-0.02:1.02]\n";
  s += CurveBlocks(curves, &plots, 0);
  return s + PlotLine(plots);
}

std::string BoundsScript(const BoundBand& band, const std::vector<DistributionCurve>& curves,
                         const PlotTexts& texts, PictureFormat format) {
  std::vector<std::string> plots;
  std::string s = Preamble(texts, format) + "set yrange [-0.02:1.02]\n";
  s += DataBlock("$bounds", {&band.x, &band.lower, &band.upper});
  plots.push_back("$bounds using 1:2:3 with filledcurves lc rgb '#fdd0a2' fs transparent solid 0.6 "
                  "title 'bounds from the moments'");
  plots.push_back("$bounds using 1:2 with linespoints lw 1.5 pt 9 ps 0.8 lc rgb '#e6550d' title 'lower bound'");
  plots.push_back("$bounds using 1:3 with linespoints lw 1.5 pt 11 ps 0.8 lc rgb '#a63603' title 'upper bound'");
  s += CurveBlocks(curves, &plots, 0);
  return s + PlotLine(plots);
}

// ------------------------------------------------------------------ drawing

namespace {

// A temporary file made from template (ending in XXXXXX), open for reading
// and writing; -1 with the reason when it cannot be made.
int MakeTemporary(std::string* name, std::string* error) {
  // mkstemp replaces the trailing XXXXXX in place, so it needs this writable copy. The name is
  // updated only on success.
  std::vector<char> path(name->begin(), name->end());
  path.push_back('\0');
  int fd = mkstemp(path.data());
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  *name = path.data();
  return fd;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A write interrupted by a signal is retried. A write of zero bytes counts as failure, so the
    // loop cannot spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The script in a temporary file that is removed at once; the open
// descriptor, positioned at the start, stays readable for gnuplot.
int ScriptInput(const std::string& script, std::string* error) {
  const char* dir = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string name = std::string(dir && *dir ? dir : "/tmp") + "/mrmplot-XXXXXX";
  std::string reason;
  int fd = MakeTemporary(&name, &reason);
  if (fd < 0) {
    *error = "cannot write the gnuplot script in " + name.substr(0, name.rfind('/')) + " (" + reason + ")";
    return -1;
  }
  // After the unlink, the file is reachable only through fd, so no script is left behind on any
  // path out of this function.
  unlink(name.c_str());
  // Rewinds so that gnuplot reads the script from its first byte.
  if (!WriteAll(fd, script) || lseek(fd, 0, SEEK_SET) != 0) {
    *error = std::string("cannot write the gnuplot script (") + std::strerror(errno) + ")";
    close(fd);
    return -1;
  }
  return fd;
}

// gnuplot's SVG in the open file fd made well-formed in place. false when it
// cannot be read or written back.
bool MendSvg(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  // The whole file is read at its current size with pread at explicit offsets.
  std::string svg(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < svg.size()) {
    ssize_t n = pread(fd, svg.data() + done, svg.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  std::string mended = EscapeCdataEnds(svg);
  // An SVG that needs no change is not written again.
  if (mended == svg) return true;
  // Truncates and rewinds before writing, so no tail of the old text is left after the mended one.
  return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, mended);
}

// The permissions a newly created file gets under the process's umask.
mode_t NewFileMode() {
  // The umask can only be read by setting it, so it is set to 0 and put back at once. With mask
  // 022 the result is 0644.
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

int RenderPicture(const std::string& gnuplot, const std::string& script, const std::string& picture,
                  std::string* error) {
  int input = ScriptInput(script, error);
  if (input < 0) return 1;
  // Beside the picture, so that the rename stays on one file system.
  std::string::size_type slash = picture.rfind('/');
  std::string dir = slash == std::string::npos ? "" : picture.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? picture : picture.substr(slash + 1);
  // For "pics/a.png" the temporary file is "pics/.a.png.XXXXXX".
  std::string partial = dir + "." + base + ".XXXXXX";
  std::string reason;
  int output = MakeTemporary(&partial, &reason);
  if (output < 0) {
    *error = "cannot write the picture '" + picture + "' (" + reason + ")";
    close(input);
    return 1;
  }
  int status = RunProgramAndWait({gnuplot}, input, output, &reason);
  // The script descriptor is closed once gnuplot has ended, whatever its status.
  close(input);
  struct stat info;
  if (status != 0) {
    *error = "gnuplot failed (" + gnuplot + ": " + reason + ")";
  } else if (fstat(output, &info) != 0 || info.st_size == 0) {
    *error = "gnuplot wrote no picture";
    status = 1;
  } else if (PictureFormat format; PictureFormatOf(picture, &format) == 0 && format == PictureFormat::svg &&
                                    !MendSvg(output)) {
    *error = "cannot write the picture '" + picture + "' (" + std::strerror(errno) + ")";
    status = 1;
  } else {
    // mkstemp creates the file readable only by its owner; this gives it the mode of an ordinary
    // new file.
    bool written = fchmod(output, NewFileMode()) == 0;
    // A failed close can report a write that failed late, so it is checked before the rename.
    written = close(output) == 0 && written;
    // Marked closed so that the close below does not run a second time.
    output = -1;
    // The picture is replaced by the rename only after every step succeeded; before that, any
    // older picture stays as it was.
    if (!written || rename(partial.c_str(), picture.c_str()) != 0) {
      *error = "cannot write the picture '" + picture + "' (" + std::strerror(errno) + ")";
      status = 1;
    }
  }
  if (output >= 0) close(output);
  // On any failure the partial file is removed.
  if (status != 0) unlink(partial.c_str());
  return status;
}
