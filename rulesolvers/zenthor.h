// Moments of accumulated reward (AR) or of completion time (CT) of a Markov
// reward model, by uniformization.
#pragma once

#include "growingcontainers.h"

enum { ZENTHOR_AR = 0, ZENTHOR_CT = 1 };
enum { ZENTHOR_NORMAL = 0, ZENTHOR_NORMALIZED = 1 };
const int kZenthorMaxPoints = 1000;
const int kZenthorMaxMoments = 21;

// Q: generator without diagonal, type 1 (column `to` holds from → to with
// `from` as the index); R: reward rates (missing trailing ones are 0); P0:
// initial distribution, empty = start from the stationary distribution.
// mode 1 = CT (points are reward levels), else AR (points are times);
// normalized 1 divides moment m by point^m. results[i][m], m < M, receives
// moment m at points[i]. Returns 0 on success; 1 after printing the reason,
// with the arguments possibly changed and the table possibly incomplete.
// On success Q holds the uniformized matrix, R the scaled rates and P0 the
// normalised initial distribution.
int Zenthor(TSparseMatrixBasic<double>& Q, TVectorBasic<double>& R, TVectorBasic<double>& P0, int mode,
            int normalized, int N, const double* points, int M, double precision,
            double (*results)[kZenthorMaxMoments]);
