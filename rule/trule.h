// The rule engine: loads a model description, walks its state space and hands
// every generated element to a derived class through the Add hooks.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Reads one token from *cursor into out (at least 50 bytes); returns its value
// when it starts with '-', '+' or a digit, else 0.
double NextToken(const char** cursor, char* out);

class TRuleImpl;  // engine internals (symbol store, rules, state table)

class TRule {
 public:
  TRule();
  virtual ~TRule();
  TRule(const TRule&) = delete;
  TRule& operator=(const TRule&) = delete;

  // Generation hooks. Indices: 0..E-1 extra states, E..E+N-1 generated states.
  virtual void Add(int from, int to, double value);
  virtual void Add(int index, double value);

  // 0 on success, 2 when it cannot be compiled / opened, 3 when rejected.
  int LoadDescription(const char* path, int indexOnly = 0);
  int ClearDescription(int keepConstants);

  // Interpreter and symbol store.
  double RunCode(const char* code);
  int LoadCode(FILE* file, char* destination);  // destination: 10000 bytes
  void GetSymbol(const char* name, double& value);
  void GetConstant(const char* name, double& value);
  void SetConstant(const char* name, double value);

  // State table.
  int GenerateIndexTable();
  int Generate();
  int GetIndex(const char* name);      // name -> index, or -1
  // index -> name, "" outside 0..E+N-1. A generated state's name is formed
  // on request and stays valid for the next three such requests.
  const char* GetIndex(int index);
  static int Compare(const void* key, const void* element);

  // Sizes of the loaded state space (valid after the state table is built).
  int ExtraStateCount() const;         // E
  int GeneratedStateCount() const;     // N
  int StateCount() const { return ExtraStateCount() + GeneratedStateCount(); }

  // The state variables in declaration order with the smallest and largest
  // value each takes over the generated states (valid after the state table
  // is built; 0 and 0 without generated states).
  struct StateVariableInfo {
    std::string name;
    int lo, hi;
    bool operator==(const StateVariableInfo&) const = default;
  };
  std::vector<StateVariableInfo> StateVariables() const;

 private:
  TRuleImpl* impl_;
};

// The first way in which the state variables of a vector description differ
// from the generator's (count, names, order, ranges) in words, such as
// "state variable 1 is 'n2' where the generator has 'n1'"; empty when none.
std::string FirstStateVariableDifference(const std::vector<TRule::StateVariableInfo>& vector,
                                         const std::vector<TRule::StateVariableInfo>& generator);
