// plotwen's dot writer: every transition it receives, from a model description
// through the engine's hook or from a raw model file, becomes one labelled
// arrow of a Graphviz graph.
#pragma once

#include <cstdio>
#include <string>

#include "prism_reader.h"
#include "trule.h"

class DotInputGenerator : public TRule {
 public:
  FILE* dotFile = nullptr;  // the open dot file; null if it could not be created or after finish()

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
  // Writes the trailer and closes the dot file.
  void finish();

 private:
  bool ownsFile_ = true;
};

// A name written as a dot string: in double quotes, with '"' and '\' escaped.
std::string QuoteDotName(const char* name);

// The renderer to start: "dot" beside the program file named by programPath
// when it is there, else "dot" alone, which is then looked up on the PATH.
std::string RendererPath(const char* programPath);

// Starts the renderer without a shell as: renderer -Tgif dotFile -o picture,
// and waits for it. 0 when it ran and ended with status 0; otherwise 1 after
// "Cannot run the renderer ..." on stderr.
int RunRenderer(const std::string& renderer, const char* dotFile, const char* picture);
