// Bridges from the suite's containers to the compressed arrays of the kernels.
#pragma once

#include <vector>

#include "momcore.h"
#include "spmatrix.h"

// Line k of the matrix (row k of a row matrix, column k of the loaders'
// column matrix) lists the transitions out of state k: it becomes row k.
// Every row gets a diagonal slot, 0 when the line has none.
void CsrMatrixFromLines(const spmatrix_lines& Q, CsrMatrix& out);

// Runs the kernel on a generator already in compressed form (overwritten with
// P) and copies the moments into results[i].
void MomRunOnCsr(MomKind kind, CsrMatrix& Q, double qFloor, const fullvector* R,
                 const fullvector* S, const fullvector* Alpha, const fullvector* P0,
                 const fullvector& times, int nmoms, fullvector** results,
                 std::vector<double>* perState = nullptr);

// Runs the kernel on the containers and copies the moments into results[i].
void MomRunOnContainers(MomKind kind, const spmatrix_lines& Q, double qFloor, const fullvector* R,
                        const fullvector* S, const fullvector* Alpha, const fullvector* P0,
                        const fullvector& times, int nmoms, fullvector** results,
                        std::vector<double>* perState = nullptr);
