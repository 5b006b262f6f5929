/*
 * Replays scripted rule descriptions: LoadDescription counts every call in scriptedLoadCount,
 * looks the path up in scriptedDescriptions, records its state count and passes each element to
 * Add. A negative `to` marks a vector element. GeneratedStateCount reports the recorded count
 * until ClearDescription resets it.
 */
#include "scripted_engine.h"

#include <string>

#include "trule.h"

std::map<std::string, ScriptedDescription> scriptedDescriptions;
int scriptedLoadCount = 0;

namespace {
// State count of the last successful load; GeneratedStateCount returns it.
int loadedStates = 0;
}

TRule::TRule() : impl_(nullptr) {}
TRule::~TRule() {}
void TRule::Add(int, int, double) {}
void TRule::Add(int, double) {}

int TRule::LoadDescription(const char* path, int) {
  ++scriptedLoadCount;
  auto it = scriptedDescriptions.find(path);
  // An unknown path is still counted but leaves loadedStates unchanged.
  if (it == scriptedDescriptions.end()) return 2;
  loadedStates = it->second.states;
  for (const ScriptedElement& e : it->second.elements) {
    if (e.to < 0)
      Add(e.from, e.value);
    else
      Add(e.from, e.to, e.value);
  }
  return 0;
}

int TRule::ClearDescription(int) {
  loadedStates = 0;
  return 0;
}

int TRule::ExtraStateCount() const { return 0; }
int TRule::GeneratedStateCount() const { return loadedStates; }
std::vector<TRule::StateVariableInfo> TRule::StateVariables() const { return {}; }
std::string FirstStateVariableDifference(const std::vector<TRule::StateVariableInfo>&,
                                         const std::vector<TRule::StateVariableInfo>&) {
  return "";
}

// State names are the indices; a few buffers so that one message can name two.
const char* TRule::GetIndex(int index) {
  static std::string names[4];
  static int next = 0;
  // A returned pointer stays valid only until four more calls reuse its buffer.
  std::string& name = names[next++ % 4];
  name = std::to_string(index);
  return name.c_str();
}
