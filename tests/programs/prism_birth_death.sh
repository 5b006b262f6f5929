#!/bin/sh
# Writes the explicit files PRISM exports for an M/M/infinity queue cut at K
# customers: arrivals at rate LAMBDA, each customer leaves at rate MU, reward
# rate = number of customers, start empty. Usage: BASE LAMBDA MU K
set -e
base=$1 lambda=$2 mu=$3 k=$4
awk -v l="$lambda" -v m="$mu" -v k="$k" 'BEGIN {
  print "# Transitions (CTMC)"
  print k + 1, 2 * k
  for (i = 0; i <= k; i++) {
    if (i > 0) printf "%d %d %.17g\n", i, i - 1, i * m
    if (i < k) printf "%d %d %.17g\n", i, i + 1, l
  }
}' > "$base.tra"
awk -v k="$k" 'BEGIN {
  print "# Reward structure \"customers\""
  print "# State rewards"
  print k + 1, k
  for (i = 1; i <= k; i++) print i, i
}' > "$base.srew"
printf '0="init" 1="deadlock"\n0: 0\n' > "$base.lab"
awk -v k="$k" 'BEGIN { print "(n)"; for (i = 0; i <= k; i++) printf "%d:(%d)\n", i, i }' > "$base.sta"
