/*
 * Entry point of mrmtransient; RunTransientTool does all the work.
 */
#include "querydriver.h"

int main(int argc, char** argv) { return RunTransientTool(argc, argv); }
