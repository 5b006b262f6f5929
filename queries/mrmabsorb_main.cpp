/*
 * Entry point of mrmabsorb; RunAbsorbTool does all the work.
 */
#include "querydriver.h"

int main(int argc, char** argv) { return RunAbsorbTool(argc, argv); }
