/*
 * Reads the inputs in ModelArgs into a ModelData through one ModelLoader, whose matrix "Q" is
 * bound to model.Q before any input is read. Raw files, "Q=file" descriptions and other vector
 * descriptions are read in argument order. PRISM inputs are read in that same order, or after all
 * other inputs when rules.prismLast is set. The vectors in rules.after are read last, sized to the
 * state count reached by then, and only when there is at least one state.
 */
#include "modelinput.h"

#include <utility>

#include "prism_reader.h"

namespace {

// PRISM's files give the generator, R where a reward file was read and P0
// where the labels name the initial states; the other vectors are cleared.
int ReadPrism(const ModelInput& in, const ModelArgs& args, const ModelInputRules& rules,
              ModelLoader& loader, ModelData& model) {
  PrismModel prism;
  std::string message;
  if (ReadPrismModel(in.file, args.srew, prism, message, rules.keepNames) != 0) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }
  for (const std::string& notice : prism.notices) std::fprintf(rules.notices, "%s\n", notice.c_str());
  if (loader.loadTransitions("Q", prism.states, std::move(prism.transitions)) != 0) return 1;
  // Every listed vector is emptied first, so a value left by an earlier raw file does not survive.
  // A vector the PRISM files do not give then reads as absent through has().
  for (const std::string& name : rules.vectors) model.vectors[name].clear();
  if (prism.hasRewards) model.vectors["R"] = std::move(prism.R);
  if (prism.hasInit) model.vectors["P0"] = std::move(prism.P0);
  // Names from earlier inputs are dropped. With keepNames there is then one name per state, and
  // the index stands as the name where .sta gives none.
  model.names.clear();
  if (rules.keepNames)
    for (int s = 0; s < prism.states; ++s) model.names.push_back(PrismStateName(prism, s));
  return 0;
}

// A raw file sizes and fills the generator and whichever vectors it holds.
void ReadRaw(const ModelInput& in, const ModelInputRules& rules, ModelLoader& loader,
             ModelData& model) {
  // Each listed vector is emptied and registered, so the raw file may fill any of them. One it
  // lacks stays empty.
  for (const std::string& name : rules.vectors) {
    model.vectors[name].clear();
    loader.addVector(name, &model.vectors[name]);
  }
  loader.loadMatricesFromRaw(in.file);
}

// "R=file" and the like: the vector has as many entries as the generator
// has states so far.
void ReadVector(const ModelInput& in, ModelLoader& loader, ModelData& model) {
  std::vector<double>& v = model.vectors[in.name];
  // The vector starts as Q.n zeros. For example, with 4 states read so far, R starts as four zeros
  // before its file is loaded.
  v.assign(model.Q.n, 0.0);
  loader.addVector(in.name, &v);
  loader.loadVector(in.name, in.file);
}

}  // namespace

bool ModelData::has(const std::string& name) const {
  auto it = vectors.find(name);
  return it != vectors.end() && !it->second.empty();
}

int LoadModelInput(const ModelArgs& args, const ModelInputRules& rules, ModelData& model) {
  ModelLoader loader;
  loader.addMatrix("Q", &model.Q);
  loader.workBytesPerState = rules.workBytesPerState;
  if (rules.keepNames) loader.stateNames = &model.names;
  for (const ModelInput& in : args.inputs) {
    // With prismLast, this pass skips PRISM inputs and the loop after it reads them.
    if (in.kind == ModelInput::kPrism && !rules.prismLast) {
      if (ReadPrism(in, args, rules, loader, model) != 0) return 1;
    } else if (in.kind == ModelInput::kRaw) {
      ReadRaw(in, rules, loader, model);
    } else if (in.kind == ModelInput::kDefinition && in.name == "Q") {
      loader.loadMatrix("Q", in.file);
    } else if (in.kind == ModelInput::kDefinition) {
      ReadVector(in, loader, model);
    }
  }
  if (rules.prismLast)
    for (const ModelInput& in : args.inputs)
      if (in.kind == ModelInput::kPrism && ReadPrism(in, args, rules, loader, model) != 0) return 1;
  // Vectors in rules.after are skipped when no input gave a state, since they are sized by Q.n.
  if (model.Q.n > 0)
    for (const ModelInput& in : rules.after) ReadVector(in, loader, model);
  return 0;
}

void EchoFullRows(const CsrMatrix& A) {
  std::vector<double> row(A.n, 0.0);
  for (int i = 0; i < A.n; ++i) {
    // Each row is scattered into a dense buffer, printed, and then only the touched columns are
    // reset to zero, so the buffer is not cleared across all n entries. For example, a 4-state row
    // with entries at columns 1 and 3 prints "0 a 0 b".
    for (int e = A.ptr[i]; e < A.ptr[i + 1]; ++e) row[A.col[e]] = A.Value(i, e);
    for (int j = 0; j < A.n; ++j) std::printf("%g\t", row[j]);
    std::printf("\n");
    for (int e = A.ptr[i]; e < A.ptr[i + 1]; ++e) row[A.col[e]] = 0.0;
  }
}

void FillDefault(ModelData& model, const std::string& name, int states, std::FILE* notice) {
  FillDefaultVector(model.vectors[name], name, states, notice);
}

std::string WrongLength(const ModelData& model, const std::string& name, int states,
                        const char* unit) {
  // An absent or empty vector is not reported as wrong.
  if (!model.has(name)) return "";
  return WrongLengthText(name, static_cast<long long>(model.vectors.at(name).size()), states, unit);
}
