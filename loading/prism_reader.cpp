#include "prism_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "modelmemory.h"
#include "rawfile.h"

namespace {

// ------------------------------------------------------------- lines, tokens

// Walks the lines of a text, or of a file read a piece at a time (so that
// a file of millions of lines is never held whole); comment lines ('#'
// first) and blank lines are skipped, but every line counts for the numbers
// in messages. A line is valid until the next one is asked for.
class LineCursor {
 public:
  explicit LineCursor(const std::string& text) : text_(&text) {}
  explicit LineCursor(std::FILE* file) : text_(&piece_), file_(file) {}
  // A line ends at "\n", "\r\n" or a lone "\r" (old Mac files).
  bool next(std::string_view& line) {
    for (;;) {
      const std::string& text = *text_;
      while (pos_ < text.size()) {
        size_t end = text.find_first_of("\r\n", pos_);
        if (end == std::string::npos) end = text.size();
        std::string_view l(text.data() + pos_, end - pos_);
        pos_ = end + 1;
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++pos_;
        ++number_;
        size_t first = l.find_first_not_of(" \t");
        if (first == std::string_view::npos || l[first] == '#') continue;
        line = l.substr(first);
        return true;
      }
      if (!refill()) return false;
    }
  }
  int number() const { return number_; }
  // A read error of the file.
  bool bad() const { return bad_; }

 private:
  static constexpr size_t kPiece = size_t{4} << 20;
  // The next piece of the file, cut after its last line end, so that no
  // line (and no "\r\n") is split between two pieces.
  bool refill() {
    if (file_ == nullptr || eof_) return false;
    piece_.swap(rest_);
    rest_.clear();
    pos_ = 0;
    for (;;) {
      const size_t had = piece_.size();
      piece_.resize(had + kPiece);
      const size_t got = std::fread(piece_.data() + had, 1, kPiece, file_);
      piece_.resize(had + got);
      if (got < kPiece) {
        bad_ = std::ferror(file_) != 0;
        eof_ = true;
        return !piece_.empty();
      }
      size_t cut = piece_.rfind('\n');
      if (cut == std::string::npos) {
        cut = piece_.rfind('\r', piece_.size() - 2);
        if (cut == std::string::npos) continue;  // a line longer than a piece: read on
      }
      rest_.assign(piece_, cut + 1, std::string::npos);
      piece_.resize(cut + 1);
      return true;
    }
  }

  const std::string* text_;
  std::string piece_, rest_;
  std::FILE* file_ = nullptr;
  bool eof_ = false, bad_ = false;
  size_t pos_ = 0;
  int number_ = 0;
};

// The tokens of a line; one buffer per thread is reused, so that a file of
// millions of lines does not allocate once per line.
const std::vector<std::string_view>& Split(std::string_view line, std::string_view blanks = " \t") {
  thread_local std::vector<std::string_view> tokens;
  tokens.clear();
  size_t p = 0;
  while (true) {
    p = line.find_first_not_of(blanks, p);
    if (p == std::string_view::npos) break;
    size_t e = line.find_first_of(blanks, p);
    if (e == std::string_view::npos) e = line.size();
    tokens.push_back(line.substr(p, e - p));
    p = e;
  }
  return tokens;
}

// A whole token as a non-negative integer; false for anything else.
bool ToCount(std::string_view token, long long& out) {
  const char* end = token.data() + token.size();
  auto r = std::from_chars(token.data(), end, out);
  return r.ec == std::errc() && r.ptr == end && out >= 0;
}

// A whole token as a finite number (an overflowing one is refused too).
bool ToNumber(std::string_view token, double& out) {
  const char* end = token.data() + token.size();
  auto r = std::from_chars(token.data(), end, out);
  return r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}

// Builds "FILE, line N: what" and gives the error status.
int Fail(std::string& message, const std::string& file, int line, const std::string& what) {
  message = file + (line > 0 ? ", line " + std::to_string(line) : std::string()) + ": " + what;
  return 1;
}

// At most about 80 characters of the input, never a NUL that would end the message.
std::string Quote(std::string_view s) {
  std::string quoted(1, '\'');
  quoted.append(CutForMessage(s.data(), s.size()));
  quoted.push_back('\'');
  return quoted;
}

// A state index below the model's count.
bool ToState(std::string_view token, int states, int& out) {
  long long v = 0;
  if (!ToCount(token, v) || v >= states) return false;
  out = static_cast<int>(v);
  return true;
}

// "states entries" header line shared by .tra and .srew.
int ReadHeader(LineCursor& lines, const std::string& file, long long& a, long long& b,
               std::string& message) {
  std::string_view line;
  if (!lines.next(line)) return Fail(message, file, 0, "the file is empty (no header line)");
  const auto& tok = Split(line);
  if (tok.size() == 3)
    return Fail(message, file, lines.number(),
                "the header has three numbers: this is a model with choices (an MDP), not a CTMC");
  if (tok.size() != 2 || !ToCount(tok[0], a) || !ToCount(tok[1], b))
    return Fail(message, file, lines.number(),
                "the header must be two counts, 'states transitions' or 'states entries'");
  return 0;
}

// The file, unless it is a device or a folder (which would never end).
std::FILE* OpenText(const std::string& path) {
  if (!CheckReadableFile(path.c_str(), false).empty()) return nullptr;
  return std::fopen(path.c_str(), "rb");
}

struct FileCloser {
  std::FILE* f;
  ~FileCloser() {
    if (f) std::fclose(f);
  }
};

// Why a file could not be read: a device or folder, or what the caller says.
std::string Unreadable(const std::string& path, const char* what) {
  std::string special = CheckReadableFile(path.c_str(), false);
  return special.empty() ? what : special;
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

// ------------------------------------------------------------------- parts

namespace {


int ParseTransitions(LineCursor& lines, const std::string& file, PrismModel& model,
                          std::string& message) {
  long long states = 0, count = 0;
  if (ReadHeader(lines, file, states, count, message)) return 1;
  if (states < 1 || states > kPrismMaxStates)
    return Fail(message, file, lines.number(),
                "the state count " + std::to_string(states) + " is not between 1 and " +
                    std::to_string(kPrismMaxStates));
  // Before anything is sized by the header: the states with R, P0 and the
  // program's vectors beside the transitions it announces.
  const std::string refusal = CheckModelFits(static_cast<uint64_t>(states), static_cast<uint64_t>(count), 48);
  if (!refusal.empty()) return Fail(message, file, lines.number(), refusal);
  model.states = static_cast<int>(states);
  model.transitions.clear();
  // The header's count sizes the list only up to a point: a wrong count in a
  // small file must not claim much memory, and the list grows as needed.
  model.transitions.reserve(static_cast<size_t>(std::min<long long>(count, 1000000)));
  long long seen = 0, diagonal = 0;
  std::string_view line;
  while (lines.next(line)) {
    const auto& tok = Split(line);
    const int n = lines.number();
    // A fourth column is the action label PRISM adds when actions are named.
    if (tok.size() < 3 || tok.size() > 4)
      return Fail(message, file, n, "a transition must be 'source target rate'");
    int from = 0, to = 0;
    double rate = 0;
    if (!ToState(tok[0], model.states, from))
      return Fail(message, file, n, "source state " + Quote(tok[0]) + " is not an index below " +
                                        std::to_string(states));
    if (!ToState(tok[1], model.states, to))
      return Fail(message, file, n, "target state " + Quote(tok[1]) + " is not an index below " +
                                        std::to_string(states));
    if (!ToNumber(tok[2], rate))
      return Fail(message, file, n, "rate " + Quote(tok[2]) + " is not a finite number");
    ++seen;
    if (from == to) {  // a generator's diagonal, negative as it should be
      ++diagonal;
      continue;
    }
    if (rate < 0)
      return Fail(message, file, n, "negative rate " + Quote(tok[2]) + " of a transition " +
                                        std::to_string(from) + " -> " + std::to_string(to));
    model.transitions.push_back({from, to, rate});
  }
  if (seen != count)
    return Fail(message, file, 0,
                "the header announces " + std::to_string(count) + " transitions, but " +
                    std::to_string(seen) + " follow");
  if (diagonal > 0)
    model.notices.push_back("Notice: " + std::to_string(diagonal) + " diagonal entries of " + file +
                            " are ignored; the exit rates are computed from the other rates.");
  return 0;
}

int ParseRewards(LineCursor& lines, const std::string& file, PrismModel& model,
                      std::string& message) {
  long long states = 0, count = 0;
  if (ReadHeader(lines, file, states, count, message)) return 1;
  if (states != model.states)
    return Fail(message, file, lines.number(),
                "the header names " + std::to_string(states) + " states, the transitions " +
                    std::to_string(model.states));
  model.R.assign(model.states, 0.0);
  long long seen = 0;
  std::string_view line;
  while (lines.next(line)) {
    const auto& tok = Split(line);
    const int n = lines.number();
    int s = 0;
    double r = 0;
    if (tok.size() != 2) return Fail(message, file, n, "a reward must be 'state reward'");
    if (!ToState(tok[0], model.states, s))
      return Fail(message, file, n, "state " + Quote(tok[0]) + " is not an index below " +
                                        std::to_string(states));
    if (!ToNumber(tok[1], r))
      return Fail(message, file, n, "reward " + Quote(tok[1]) + " is not a finite number");
    model.R[s] = r;
    ++seen;
  }
  if (seen != count)
    return Fail(message, file, 0,
                "the header announces " + std::to_string(count) + " entries, but " +
                    std::to_string(seen) + " follow");
  model.hasRewards = true;
  return 0;
}

int ParseLabels(LineCursor& lines, const std::string& file, PrismModel& model,
                     std::string& message) {
  std::string_view line;
  if (!lines.next(line)) return Fail(message, file, 0, "the file is empty (no label line)");
  // 0="init" 1="deadlock" …: the number of the label "init".
  long long init = -1;
  for (std::string_view decl : Split(line)) {
    size_t eq = decl.find('=');
    long long number = 0;
    if (eq == std::string_view::npos || !ToCount(decl.substr(0, eq), number) ||
        decl.size() < eq + 3 || decl[eq + 1] != '"' || decl.back() != '"')
      return Fail(message, file, lines.number(),
                  "label declaration " + Quote(decl) + " is not of the form N=\"name\"");
    if (decl.substr(eq + 2, decl.size() - eq - 3) == "init") init = number;
  }
  if (init < 0) return Fail(message, file, lines.number(), "no label \"init\" is declared");
  std::vector<int> initial;
  while (lines.next(line)) {
    const auto& tok = Split(line);
    const int n = lines.number();
    int s = 0;
    if (tok.empty() || tok[0].back() != ':' ||
        !ToState(tok[0].substr(0, tok[0].size() - 1), model.states, s))
      return Fail(message, file, n, "a line must start with 'state:', the state below " +
                                        std::to_string(model.states));
    for (size_t k = 1; k < tok.size(); ++k) {
      long long label = 0;
      if (!ToCount(tok[k], label))
        return Fail(message, file, n, "label " + Quote(tok[k]) + " is not a label number");
      if (label == init) initial.push_back(s);
    }
  }
  if (initial.empty()) return Fail(message, file, 0, "no state carries the label \"init\"");
  model.P0.assign(model.states, 0.0);
  for (int s : initial) model.P0[s] = 1.0;
  double count = 0;
  for (double p : model.P0) count += p;
  for (double& p : model.P0) p /= count;
  model.hasInit = true;
  return 0;
}

int ParseStates(LineCursor& lines, const std::string& file, PrismModel& model,
                     std::string& message, bool keepNames) {
  std::string_view line;
  if (!lines.next(line)) return Fail(message, file, 0, "the file is empty (no variable line)");
  if (line.front() != '(' || line.find(')') == std::string_view::npos)
    return Fail(message, file, lines.number(),
                "the first line must name the variables, e.g. (x1,x2)");
  model.names.clear();  // sized by the states listed, which a small file keeps small
  while (lines.next(line)) {
    const int n = lines.number();
    size_t colon = line.find(':');
    int s = 0;
    std::string_view index = colon == std::string_view::npos ? line : line.substr(0, colon);
    while (!index.empty() && (index.back() == ' ' || index.back() == '\t')) index.remove_suffix(1);
    if (colon == std::string_view::npos || !ToState(index, model.states, s))
      return Fail(message, file, n, "a line must be 'state:(values)', the state below " +
                                        std::to_string(model.states));
    std::string_view values = line.substr(colon + 1);
    size_t open = values.find('('), close = values.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
      return Fail(message, file, n, "the values must be in parentheses, e.g. 3:(1,0)");
    if (!keepNames) continue;
    // The suite names a state by its values joined by single spaces.
    std::string name;
    for (std::string_view v : Split(values.substr(open + 1, close - open - 1), ", \t")) {
      if (!name.empty()) name += ' ';
      name += v;
    }
    if (s >= static_cast<int>(model.names.size())) model.names.resize(s + 1);
    model.names[s] = name;
  }
  return 0;
}

}  // namespace

int ParsePrismTransitions(const std::string& text, const std::string& file, PrismModel& model,
                          std::string& message) {
  LineCursor lines(text);
  return ParseTransitions(lines, file, model, message);
}

int ParsePrismRewards(const std::string& text, const std::string& file, PrismModel& model,
                      std::string& message) {
  LineCursor lines(text);
  return ParseRewards(lines, file, model, message);
}

int ParsePrismLabels(const std::string& text, const std::string& file, PrismModel& model,
                     std::string& message) {
  LineCursor lines(text);
  return ParseLabels(lines, file, model, message);
}

int ParsePrismStates(const std::string& text, const std::string& file, PrismModel& model,
                     std::string& message) {
  LineCursor lines(text);
  return ParseStates(lines, file, model, message, true);
}

// --------------------------------------------------------------- the model

namespace {

// parse(lines) on the lines of the file, read a piece at a time.
template <class F>
int ParseFile(const std::string& path, const char* cannot, std::string& message, F&& parse) {
  FileCloser f{OpenText(path)};
  if (f.f == nullptr) return Fail(message, path, 0, Unreadable(path, cannot));
  LineCursor lines(f.f);
  if (parse(lines)) return 1;
  if (lines.bad()) return Fail(message, path, 0, Unreadable(path, cannot));
  return 0;
}

}  // namespace

int ReadPrismModel(const std::string& base, const std::string& srewFile, PrismModel& model,
                   std::string& message, bool keepNames) {
  model = PrismModel();
  const std::string tra = base + ".tra";
  if (ParseFile(tra, "cannot open the transition file", message,
                [&](LineCursor& lines) { return ParseTransitions(lines, tra, model, message); }))
    return 1;

  std::string srew = srewFile;
  if (srew.empty() && Exists(base + ".srew")) srew = base + ".srew";
  if (srew.empty() && Exists(base + "1.srew")) {
    srew = base + "1.srew";
    if (Exists(base + "2.srew"))
      model.notices.push_back("Notice: several reward structures; the first, " + srew +
                              ", is used (-srew FILE picks another).");
  }
  if (!srew.empty()) {
    if (ParseFile(srew, "cannot open the reward file", message,
                  [&](LineCursor& lines) { return ParseRewards(lines, srew, model, message); }))
      return 1;
  } else {
    model.R.assign(model.states, 1.0);
    model.notices.push_back("Notice: no state rewards (" + base +
                            ".srew): the reward rate is 1 in every state.");
  }

  const std::string lab = base + ".lab";
  if (Exists(lab)) {
    if (ParseFile(lab, "cannot read the label file", message,
                  [&](LineCursor& lines) { return ParseLabels(lines, lab, model, message); }))
      return 1;
  } else {
    model.P0.assign(model.states, 0.0);
    model.P0[0] = 1.0;
  }

  const std::string sta = base + ".sta";
  if (Exists(sta) &&
      ParseFile(sta, "cannot read the state file", message,
                [&](LineCursor& lines) { return ParseStates(lines, sta, model, message, keepNames); }))
    return 1;
  return 0;
}

std::string PrismStateName(const PrismModel& model, int state) {
  if (state >= 0 && state < static_cast<int>(model.names.size()) && !model.names[state].empty())
    return model.names[state];
  return std::to_string(state);
}
