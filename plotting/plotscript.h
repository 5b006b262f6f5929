// The gnuplot script of a picture, and drawing it with gnuplot. User texts
// (titles, labels, file names) reach gnuplot only inside single-quoted
// strings, where it substitutes neither `commands` nor @macros, and the data
// travel inline as numbers; the picture's name never appears in the script.
#pragma once

#include <string>
#include <vector>

#include "resulttable.h"

enum class PictureFormat { png, svg };

// The format named by the picture's suffix (".png", ".svg", any case).
// 0, or 1 when the name has neither suffix.
int PictureFormatOf(const std::string& picture, PictureFormat* format);

// text as a gnuplot single-quoted string: ' doubled, control characters
// (a newline would end the command) replaced by blanks, and every byte that
// is not part of valid UTF-8 replaced by U+FFFD, so that an SVG picture stays
// well-formed XML whatever a title or file name holds.
std::string GnuplotQuote(const std::string& text);

// text with every invalid UTF-8 sequence (stray or overlong bytes,
// surrogates, code points above U+10FFFF) and the characters XML forbids
// (U+FFFE, U+FFFF) replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

// An SVG document from gnuplot made well-formed: gnuplot escapes '<' and '&'
// in texts but not the '>' of "]]>", which XML forbids in character data.
// Every "]]>" outside comments and CDATA sections becomes "]]&gt;".
std::string EscapeCdataEnds(const std::string& svg);

struct PlotTexts {
  std::string title, xlabel, ylabel;
};

// Mean against t, with the band mean ± sd and Zenthor's bounds where present.
std::string MomentsScript(const MomentSeries& series, const PlotTexts& texts, PictureFormat format);
// One curve F(level) per element; each is drawn with its label.
std::string DistributionScript(const std::vector<DistributionCurve>& curves, const PlotTexts& texts,
                               PictureFormat format);
// The band between the bounds, with the distribution curves (possibly none) inside it.
std::string BoundsScript(const BoundBand& band, const std::vector<DistributionCurve>& curves,
                         const PlotTexts& texts, PictureFormat format);

// Runs gnuplot (a path, or a name looked up on the PATH) on the script, fed
// through a removed temporary file on its standard input, with its standard
// output going to a temporary file beside the picture that is renamed to the
// picture once gnuplot has succeeded (an SVG picture passes EscapeCdataEnds
// first). 0, or 1 with the reason in *error and no
// picture written (an existing one stays as it was).
int RenderPicture(const std::string& gnuplot, const std::string& script, const std::string& picture,
                  std::string* error);
