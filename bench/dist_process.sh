#!/usr/bin/env bash
# Whole-process time and peak memory of kestrum and mirelt on the models of
# bench/dist_kernels.cpp (birth–death and tandem, reward = busy servers,
# q·t = 50, 5 levels), written as raw model files.
# Usage: bench/dist_process.sh [build-dir] [sizes…]   (default sizes 1000 10000 100000)
set -euo pipefail
build=${1:-build}
shift || true
sizes=${*:-1000 10000 100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

birth_death() {  # N states: arrivals 1.8, two servers of rate 1
  awk -v n="$1" 'BEGIN {
    print "matrix Q"
    for (i = 0; i < n; i++) {
      if (i + 1 < n) print i, i + 1, 1.8
      if (i > 0) print i, i - 1, (i >= 2 ? 2 : 1)
    }
    print "end"; print "vector R"
    for (i = 1; i < n; i++) print i, (i < 2 ? i : 2)
    print "end"; print "vector P0"; print 0, 1; print "end"
  }'
}

tandem() {  # about N states: queue 1 (arrivals 1, service 1.2) feeds queue 2 (service 1.1)
  awk -v n="$1" 'BEGIN {
    c = int(sqrt(n) + 0.5)
    print "matrix Q"
    for (a = 0; a < c; a++) for (b = 0; b < c; b++) {
      s = a * c + b
      if (a + 1 < c) print s, s + c, 1
      if (a > 0 && b + 1 < c) print s, s - c + 1, 1.2
      if (b > 0) print s, s - 1, 1.1
    }
    print "end"; print "vector R"
    for (a = 0; a < c; a++) for (b = 0; b < c; b++) print a * c + b, (a > 0) + (b > 0)
    print "end"; print "vector P0"; print 0, 1; print "end"
  }'
}

printf "%-11s %8s %-8s %9s %9s\n" model states program seconds peakMB
for model in birth_death tandem; do
  q=$([ $model = birth_death ] && echo 3.8 || echo 3.3)  # largest exit rate
  t=$(awk -v q="$q" 'BEGIN { printf "%.15g", 50 / q }')
  from=$(awk -v t="$t" 'BEGIN { printf "%.15g", 0.2 * t }')
  to=$(awk -v t="$t" 'BEGIN { printf "%.15g", 1.8 * t }')
  for n in $sizes; do
    $model "$n" > "$work/m.rrm"
    for program in kestrum mirelt; do
      /usr/bin/time -f "%e %M" -o "$work/time" "$build/bin/$program" -raw "$work/m.rrm" -time "$t" \
        -reward from="$from" to="$to" steps=5 -o "$work/out" 2> "$work/err" > /dev/null
      read -r secs kb < "$work/time"
      printf "%-11s %8d %-8s %9.2f %9.1f\n" $model "$n" $program "$secs" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')"
    done
  done
done

# Agreement of the two programs, 12 digits, on random sparse models (1000
# states, 3 transitions each, rates 0, 1, 2) at q·t = 4, where both run
# their own recursions at levels 0.1 … 1.1 per unit of time.
echo
printf "%-6s %12s %14s %14s %10s\n" seed level kestrum mirelt difference
for seed in 1 2 3; do
  awk -v seed="$seed" 'BEGIN {
    srand(seed); n = 1000
    print "matrix Q"
    for (i = 0; i < n; i++) for (k = 0; k < 3; k++) {
      j = int(rand() * n); if (j == i) continue
      r = 0.5 + 1.5 * rand(); out[i] += r; print i, j, r
    }
    print "end"; print "vector R"
    for (i = 0; i < n; i++) print i, int(rand() * 3)
    print "end"; print "vector P0"; print 0, 1; print "end"
    for (i = 0; i < n; i++) if (out[i] > q) q = out[i]
    printf "%.17g\n", 4 / q > "/dev/stderr"
  }' > "$work/r.rrm" 2> "$work/t"
  t=$(cat "$work/t")
  from=$(awk -v t="$t" 'BEGIN { printf "%.17g", 0.1 * t }')
  to=$(awk -v t="$t" 'BEGIN { printf "%.17g", 1.1 * t }')
  for program in kestrum mirelt; do
    "$build/bin/$program" -raw "$work/r.rrm" -time "$t" -normalized -reward from=0.1 to=1.1 steps=5 \
      -precision 12 -o "$work/$program.txt" 2> "$work/err.$program" > /dev/null
    if grep -q Notice "$work/err.$program"; then echo "$program used the stable recursion (seed $seed)"; fi
  done
  paste "$work/kestrum.txt" "$work/mirelt.txt" |
    awk -v seed="$seed" '{ d = $2 - $4; if (d < 0) d = -d; printf "%-6s %12s %14.12f %14.12f %10.1e\n", seed, $1, $2, $4, d }'
done
