// The loaders: rule engines that keep named matrices and vectors of a program
// and fill them from model descriptions or from a raw model file.
//
// Every loader stores a transition from -> to so that line "from" of its
// matrix lists the transitions out of that state: column-stored matrices get
// dyn_set(to, from, rate), row-stored ones element (from, to).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "csr.h"
#include "prism_reader.h"
#include "spmatrix.h"
#include "spmatrix_spec.h"
#include "trule.h"

template <class Store>
class RawFiller;

// Storage rules of the loader family, one per matrix type: how a transition
// is stored, how the matrix is sized and which diagonal it gets.
struct ColumnStore {  // varlox, tarvik: the transposed generator
  using Matrix = dyn_spmatrix_c;
  using Vector = fullvector;
  static constexpr bool sparse = true;
  static constexpr bool diagonal = true;
  static void store(Matrix* m, int from, int to, double v) { m->dyn_set(to, from, v); }
};
struct RowStore {  // quenta, brevan: the generator
  using Matrix = dyn_spmatrix_r;
  using Vector = fullvector;
  static constexpr bool sparse = true;
  static constexpr bool diagonal = true;
  static void store(Matrix* m, int from, int to, double v) { m->dyn_set(from, to, v); }
};
struct PlainRowStore {  // tovrat: the generator without its diagonal
  using Matrix = dyn_spmatrix_r;
  using Vector = fullvector;
  static constexpr bool sparse = true;
  static constexpr bool diagonal = false;
  static void store(Matrix* m, int from, int to, double v) { m->dyn_set(from, to, v); }
};
// The transitions as they arrive, for a compressed matrix built once at the
// end: linear in their count, and no N x N array for a large model.
struct TripletMatrix {
  int n = 0;  // states: above every index seen, or the count the description gave
  TripletList entries;
};
struct TripletStore {  // kestrum, mirelt: the generator as triplets
  using Matrix = TripletMatrix;
  using Vector = fullvector;
  static constexpr bool sparse = false;
  static constexpr bool diagonal = false;  // built with the matrix by buildGenerator
  static constexpr bool reportsRepeats = true;  // as the line stores do
  static void store(Matrix* m, int from, int to, double v) {
    m->entries.push_back({from, to, v});
    m->n = std::max(m->n, std::max(from, to) + 1);
  }
};

struct ModelStore {  // the model-input module: the generator as triplets, plain vectors
  using Matrix = TripletMatrix;
  using Vector = std::vector<double>;
  static constexpr bool sparse = false;
  static constexpr bool diagonal = false;  // built with the matrix by buildGenerator
  static constexpr bool reportsRepeats = true;  // as the line stores do
  static void store(Matrix* m, int from, int to, double v) { TripletStore::store(m, from, to, v); }
};

// Largest total rate into a state over every transition as it arrived (a
// repeated transition counts each time, as the row sums of spmatrix_spec do).
double maxInRateOfArrivals(const TripletMatrix& m);

// Q = the matrix of the triplets as stored (a later triplet at the same
// position replaces an earlier one; the diagonal slot holds a stored
// diagonal rate or 0).
void buildTransitions(const TripletMatrix& m, CsrMatrix& Q);

// Q = the generator of the triplets: a later triplet at the same position
// replaces an earlier one, and the diagonal of every row becomes minus the sum
// of the row's other elements (a diagonal triplet counts in that sum).
void buildGenerator(const TripletMatrix& m, CsrMatrix& Q);

// The same, using the triplets up: their memory goes back to the system while
// the rows are compressed (when they arrived in row order), so that the
// triplets and the matrix are not both held whole; m is empty afterwards.
void buildTransitions(TripletMatrix&& m, CsrMatrix& Q);
void buildGenerator(TripletMatrix&& m, CsrMatrix& Q);

// The shared design of the loaders.
template <class Store>
class BasicMatrixLoader : public TRule {
 public:
  using Matrix = typename Store::Matrix;
  using Vector = typename Store::Vector;

  std::map<std::string, Matrix*> matrices;  // registered, not owned
  std::map<std::string, Vector*> vectors;   // registered, not owned
  Matrix* currentMatrix = nullptr;
  Vector* currentVector = nullptr;
  // When set, loadMatrix keeps the names of the generator's states here.
  std::vector<std::string>* stateNames = nullptr;
  // Bytes per state the program needs beside the matrix and the registered
  // vectors (its work vectors): a raw file or an imported model that claims
  // more states than the machine can hold is refused before it is sized.
  uint64_t workBytesPerState = 32;

  BasicMatrixLoader() = default;
  ~BasicMatrixLoader() override = default;

  void addMatrix(std::string name, Matrix* m) { matrices[name] = m; }
  void addVector(std::string name, Vector* v) { vectors[name] = v; }
  // Loads a description into the matrix or vector registered under name; an
  // unregistered name loads nothing.
  void loadMatrix(std::string name, std::string file);
  void loadVector(std::string name, std::string file);

  // Hooks of the engine. An element that has nowhere to go (nothing selected,
  // or an index outside the vector) is reported and ends the program (status 1).
  void Add(int from, int to, double value) override;
  void Add(int index, double value) override;
  virtual void notifyStateNum(int) {}

  // Stores explicit transitions (an imported model) into the matrix registered
  // under name, sized to states, with its diagonal. 0, or 1 after a message
  // when the name is not registered or the matrix cannot hold that many states.
  int loadTransitions(const std::string& name, int states, TripletList&& transitions);

 protected:
  // Reads a raw model file into the registered objects; errors end the
  // program with status 1. Public in the loaders that read raw files.
  void readRaw(const std::string& file);

  // The transitions out of one state wait here and are stored sorted by
  // target, so that a line is built by appending whatever order they came in.
  void storeTransition(int from, int to, double value);
  void flushPending();
  // Gives the matrix at least dim states and a square shape, then its diagonal.
  void finishMatrix(Matrix* m, int dim);

  template <class>
  friend class RawFiller;

  int pendingFrom_ = -1;
  std::vector<spentry> pending_;

  // Checks of what arrives from descriptions: the file being loaded, the
  // states of the generator's description (count -1: none loaded from a
  // description), and whether the vector's states have been compared yet.
  std::string loadingFile_;
  int matrixStates_ = -1;
  std::vector<std::string> matrixExtras_;
  std::vector<TRule::StateVariableInfo> matrixVariables_;
  bool vectorStatesChecked_ = true;
  void checkVectorStates();
  void loadOrFail(const std::string& what, const std::string& file);
  // Ends the program when a model of these counts does not fit in memory.
  void checkFits(long states, size_t transitions);

  // Transitions given more than once: the later rate replaces the earlier
  // one. Counted per run and reported once, with the first such pair.
  long replaced_ = 0;
  std::string firstReplacedFrom_, firstReplacedTo_;
  // Transitions from a state to itself with a rate: it counts in the state's
  // exit rate, so probability leaves the chain there. Reported once as well.
  long selfLoops_ = 0;
  std::string firstSelfLoop_;
  bool namesFromDescription_ = false;
  std::string stateName(int state);
  void noteReplaced(int from, int to);
  void noteRepeatedTriplets(size_t first);
  void reportReplaced();
};


class VarloxMatrixLoader : public BasicMatrixLoader<ColumnStore> {
 public:
  void loadMatricesFromRaw(std::string file) { readRaw(file); }
};

class PILMatrixLoader : public BasicMatrixLoader<ColumnStore> {
 public:
  void loadMatricesFromRaw(std::string file) { readRaw(file); }
};

class QuentaMatrixLoader : public BasicMatrixLoader<RowStore> {
 public:
  void loadMatricesFromRaw(std::string file) { readRaw(file); }
};

// The loader behind every program that reads a model through the shared
// arguments (loading/modelinput.h).
class ModelLoader : public BasicMatrixLoader<ModelStore> {
 public:
  void loadMatricesFromRaw(std::string file) { readRaw(file); }
};

class MireltMatrixLoader : public BasicMatrixLoader<TripletStore> {
 public:
  void loadMatricesFromRaw(std::string file) { readRaw(file); }
};

// tovrat's loader: no diagonal and no raw reader.
class MatrixLoader : public BasicMatrixLoader<PlainRowStore> {};
