// plotwen's dot writer: every transition it receives, from a model description
// through the engine's hook or from a raw model file, becomes one labelled
// arrow of a Graphviz graph.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "prism_reader.h"
#include "trule.h"

// Arrows are gathered per input and written when the input is done: a
// transition listed or generated more than once becomes one arrow labelled
// with its later rate (the loaders and tovrat keep that one), and an arrow
// whose rate is 0 is left out (as tovrat leaves it out). Repeated arrows between the same two
// states each add a column of layout nodes to dot's work, which made pictures
// of a hundred states take hours.
class DotInputGenerator : public TRule {
 public:
  FILE* dotFile = nullptr;  // the open dot file; null if it could not be created or after finish()
  long long arrowsWritten = 0;  // arrows in the dot file so far

  // Creates the dot file and writes the header. When the file cannot be
  // created the message is printed and dotFile stays null; the caller ends.
  explicit DotInputGenerator(const char* dotFileName);
  // Writes into a file its owner opened and closes (nothing when null).
  explicit DotInputGenerator(FILE* borrowed);
  ~DotInputGenerator() override;

  using TRule::Add;  // a Vector description draws nothing
  void Add(int from, int to, double value) override;
  // Draws a state without arrows.
  void AddState(int index);

  // Draws the matrix "Q" of a raw model file. 0 on success, 1 after an error
  // message (the arrows written before the error stay in the file).
  int processRaw(const char* file);
  // Loads a model description; its transitions arrive at Add while the state
  // names exist. Returns LoadDescription's result.
  int processFormalizm(const char* file);
  // Draws the transitions of an imported model, its states named as in the
  // model (PRISM's .sta values, else the index).
  void processExplicit(const PrismModel& model);
  // Writes the arrows gathered so far, naming each end by the engine's state
  // name (or, with a model, by the model's state name), else by its index.
  void flushArrows(const PrismModel* model = nullptr);
  // Writes what is gathered, the trailer, and closes the dot file.
  void finish();

 private:
  bool ownsFile_ = true;
  struct Arrow {
    int from, to;  // to < 0: the state `from` drawn alone
    double rate;
  };
  void gather(int from, int to, double rate);
  std::vector<Arrow> arrows_;                         // in the order first met
  std::unordered_map<std::uint64_t, std::size_t> at_;  // (from, to) -> its place in arrows_
};

// A name written as a dot string: in double quotes, with '"' and '\' escaped.
std::string QuoteDotName(const char* name);

// The renderer to start: "dot" beside the program file named by programPath
// when it is there, else "dot" alone, which is then looked up on the PATH.
std::string RendererPath(const char* programPath);

// The picture formats dot is asked for, chosen by the picture's suffix.
// "gif", "png", "svg" or "pdf" for a name ending in that suffix (any case), else null.
const char* PictureFormatOf(const char* picture);

// A file name as an argument of dot: one that starts with '-' would be read
// as an option, so it is passed as "./-name".
std::string AsDotArgument(const char* name);

// Starts the renderer without a shell as:
//   renderer -T<format> [layout limits] dotFile -o writeTo
// and waits for it; the format follows the suffix of `picture`, the name the
// result takes once complete (writeTo is where it is written until then). Graphs of more than kLargeGraph arrows get limits on dot's
// placement iterations (nslimit), which otherwise grow faster than the square
// of the layout's size. While dot works past a few seconds, the elapsed time
// is shown on standard output. 0 when it ran and ended with status 0;
// otherwise 1 after "Cannot run the renderer ..." on stderr.
constexpr long long kLargeGraph = 200;
int RunRenderer(const std::string& renderer, const char* dotFile, const char* writeTo,
                const char* picture, long long arrows = 0);
// The same, writing the picture straight under its name.
inline int RunRenderer(const std::string& renderer, const char* dotFile, const char* picture,
                       long long arrows = 0) {
  return RunRenderer(renderer, dotFile, picture, picture, arrows);
}
