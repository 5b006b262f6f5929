// A raw model file read by many processes at once: every rank parses its own
// share of the bytes and, after a small exchange, holds the transitions of the
// rows it owns and its slice of every vector. No rank ever holds the whole model.
//
// A first pass over equal byte chunks finds the section lines ("matrix Q",
// "vector R", "end", …); the matrix lines and the vector lines are then split
// evenly among the ranks and parsed. When the matrix lines are ordered by
// source state (as tovrat writes them), a rank owns the rows whose lines it
// parsed and only the rows cut at a chunk border move; otherwise the rows are
// split evenly and every transition goes to the owner of its row.
#pragma once

#include <mpi.h>

#include <string>
#include <vector>

struct RawTransition {
  int from;
  int to;
  double rate;
};

struct RawPart {
  int n = 0;         // states: one more than the largest index of a transition
  int rowBegin = 0;  // this rank owns rows [rowBegin, rowEnd)
  int rowEnd = 0;
  bool ordered = true;  // the file listed its transitions by source state
  // Off-diagonal transitions of the owned rows, by row then column; a
  // transition listed twice keeps its later rate, self-loops are dropped.
  std::vector<RawTransition> transitions;
  long long repeated = 0;   // owned transitions listed more than once (the earlier ones)
  long long selfLoops = 0;  // owned self-loops with a non-zero rate, dropped
  // Owned slice of every requested vector (empty when the file has no section for it).
  std::vector<std::vector<double>> vectors;
  std::vector<bool> present;  // whether the file defines vector v
  // The length of vector v as the single-process reader sizes it: the states
  // of the matrix lines before its last section.
  std::vector<long long> lengths;
};

struct RawRequest {
  std::vector<std::string> vectors;  // names accepted in "vector" lines
  bool readVectors = true;           // false: vector sections are skipped unread
};

enum RawStatus { kRawOk = 0, kRawError = 1 };

/* Collective over comm. On kRawError, message holds the one text to print
   (on rank 0) and part is unusable; the text is the message of the first
   fault in file order, as the single-process reader words it. */
int ReadRawDistributed(MPI_Comm comm, const std::string& file, const RawRequest& request,
                       RawPart& part, std::string& message);
