// A stand-in for the rule engine in the loader tests: LoadDescription replays
// a scripted list of elements registered for the path, so that the storage
// rules of the loaders are tested apart from the engine.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ScriptedElement {
  int from;     // matrix element: from -> to; vector element: index in "from"
  int to;       // -1 for a vector element
  double value;
};

struct ScriptedDescription {
  int states = 0;
  std::vector<ScriptedElement> elements;
};

// path -> what loading that path delivers; loadCount counts LoadDescription calls.
extern std::map<std::string, ScriptedDescription> scriptedDescriptions;
extern int scriptedLoadCount;
