// How many threads the kernels run on. A program sets the count once from
// its -threads option; the kernels split their rows into fixed blocks of
// kRowBlock rows, so that every sum over rows (dot products, norms) is taken
// block by block and the blocks are added in their order: the results are
// the same bits for every thread count.
#pragma once

#include <string>

/* rows per block of a parallel pass; never depends on the thread count */
constexpr int kRowBlock = 2048;

/* the most threads a run may ask for */
constexpr int kMaxThreads = 1024;

/* threads of the following kernel runs; n ≤ 0: one per core */
void SetThreadCount(int n);

/* the count set, or else the number of cores */
int ThreadCount();

/* threads for a pass over `blocks` blocks: never more than there are blocks */
int ThreadsFor(long long blocks);

/* reads the argument of -threads: a whole decimal number in 1 … kMaxThreads */
bool ParseThreadCount(const char* text, int& n);

/* the refusal of a bad argument of -threads */
std::string ThreadCountError(const char* text);

/* the refusal of -threads without an argument */
const char* ThreadCountMissing();
