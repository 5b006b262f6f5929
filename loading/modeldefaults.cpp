/*
 * Maps each model vector name to its default, then turns that default into usage text, a run
 * notice, a filled vector and the refusal for a wrong length. DefaultOf is the one decision the
 * usage text, the notice and the filler all consult, so changing a name's default changes all
 * three together.
 */
#include "modeldefaults.h"

VectorDefault DefaultOf(const std::string& name) {
  if (name == "R" || name == "Alpha") return VectorDefault::kOnes;
  if (name == "P0") return VectorDefault::kStartInState0;
  return VectorDefault::kZeros;
}

std::string DefaultValuesUsage(const std::vector<std::string>& vectors) {
  std::string text = "  default values:\n     Q: no default value, mandatory input\n";
  for (const std::string& name : vectors) {
    text += "     " + name + ": ";
    switch (DefaultOf(name)) {
      case VectorDefault::kOnes: text += "vector of ones\n"; break;
      case VectorDefault::kZeros: text += "vector of zeros\n"; break;
      case VectorDefault::kStartInState0: text += "start in state 0\n"; break;
    }
  }
  return text;
}

std::string DefaultNotice(const std::string& name) {
  if (DefaultOf(name) == VectorDefault::kStartInState0)
    return "Steady state solver not yet implemented, starting from state 0 instead.";
  return "";
}

void FillDefaultVector(std::vector<double>& v, const std::string& name, int states, std::FILE* notice) {
  const VectorDefault kind = DefaultOf(name);
  // A non-positive states gives an empty vector. R and Alpha get ones; every other name gets
  // zeros, P0 included until its first entry is set.
  v.assign(states > 0 ? states : 0, kind == VectorDefault::kOnes ? 1.0 : 0.0);
  if (kind != VectorDefault::kStartInState0) return;
  // With 4 states, P0 becomes 1, 0, 0, 0. The notice is printed even when the vector is empty.
  if (!v.empty()) v[0] = 1.0;
  if (notice == nullptr) return;
  std::fprintf(notice, "%s\n", DefaultNotice(name).c_str());
  std::fflush(notice);
}

std::string WrongLengthText(const std::string& name, long long length, int states, const char* unit) {
  // Equal lengths give "", meaning there is nothing to refuse; states is promoted to long long for
  // the comparison.
  if (length == states) return "";
  return "Vector " + name + " has " + std::to_string(length) + " " + unit + ", but the model has " +
         std::to_string(states) + " states!";
}
