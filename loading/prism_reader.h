// Reader of the explicit model files that PRISM exports for a CTMC
// (BASE.tra, BASE.srew or BASE1.srew …, BASE.lab, BASE.sta). It fills a
// neutral form that any program can hand to its own containers; it never
// prints and never ends the program.
#pragma once

#include <string>
#include <vector>

#include "csr.h"

// One transition: from, to, rate.
using ExplicitTransition = Triplet;

struct PrismModel {
  int states = 0;
  TripletList transitions;                      // off-diagonal, in file order, compactly
  std::vector<double> R;                        // state rewards; ones without a reward file
  std::vector<double> P0;                       // uniform over "init"; state 0 without labels
  std::vector<std::string> names;               // from .sta; empty when there is none
  bool hasRewards = false;                      // a reward file was read
  bool hasInit = false;                         // P0 comes from the labels
  std::vector<std::string> notices;             // lines for the user, without newline
};

// A state count above this is refused before anything is sized by it.
constexpr int kPrismMaxStates = 100000000;

// The parts of the import, each on the text of one file; file names the file
// in messages. They return 0, or 1 with message "FILE, line N: what".
// ParsePrismTransitions sets the state count; the others need it.
int ParsePrismTransitions(const std::string& text, const std::string& file, PrismModel& model,
                          std::string& message);
int ParsePrismRewards(const std::string& text, const std::string& file, PrismModel& model,
                      std::string& message);
int ParsePrismLabels(const std::string& text, const std::string& file, PrismModel& model,
                     std::string& message);
int ParsePrismStates(const std::string& text, const std::string& file, PrismModel& model,
                     std::string& message);

// Reads BASE.tra and whatever of the other files exists. The rewards come from
// srewFile when it is not empty, else from BASE.srew, else from BASE1.srew.
// The transition file is read a piece at a time, never held whole. Without
// keepNames the state file is checked but its names are not kept.
int ReadPrismModel(const std::string& base, const std::string& srewFile, PrismModel& model,
                   std::string& message, bool keepNames = true);

// The state's name from .sta, else its index.
std::string PrismStateName(const PrismModel& model, int state);
