// quenta: moments of the accumulated reward of a Markov reward model.
#include "momdriver.h"

int main(int argc, char** argv) { return RunMomentTool(kQuenta, argc, argv); }
