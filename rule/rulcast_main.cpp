// Rulcast: compiles a model description into its compiled description.
#include "compiler.h"
#include "trule.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    Message("Rulcast  <InFileName> <OutputFileName>");
    return 1;
  }
  int result = Compile(argv[1], argv[2]);
  if (result != 0) Message("There was error");
  return result;
}
