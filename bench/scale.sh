#!/usr/bin/env bash
# Whole programs at scale: the tandem model (two M/M/1/K queues in tandem) at
# K = 315 (99 856 states) and K = 999 (10^6 states, 3·10^6 transitions), as
# model descriptions and as a raw model file written by tovrat. Every program
# that reads them runs end to end as a process; its seconds and peak resident
# memory come from /usr/bin/time, and the ratios the suite is held to follow.
# plotwen is left out: a graph of 10^5 states is nothing Graphviz can draw.
#
# Usage: bench/scale.sh [build-dir] [K…]      (default: build 315 999)
# BIG=1 also runs tovrat at K = 1999 (4·10^6 states) for the tovrat ratio,
# and brevan -raw's and Zenthor's E[B(100)] and Calmora there for their peaks;
# DIST=1 adds kestrum and mirelt (q·t = 4.5, started empty: only the states a
# few jumps reach take part), and two runs of kestrum with a start spread
# wider: the tandem of the first size with its reward per customer at
# q·t = 100 (started empty, every state 200 jumps reach takes part), and a
# birth–death chain of 10^5 states (a two-server queue, reward = busy
# servers) started uniformly over all its states at q·t = 50, which also
# runs at each of the THREADS counts (stable recursion at q·t = 50, the
# programs' own recursions at q·t = 2), the files compared.
# THREADS (default "1 2") also lists the thread counts of the Calmora runs;
# STEADY=1 adds Calmora on the rejuvenation example at L = 999 and on a
# nearly completely decomposable chain, and calmora_mpi at K = 999 with
# MPI_RANKS (default "1 2") ranks; BIG=1 Calmora at K = 1999. Calmora's CPU
# is also stated in bare CSR products of the same generator (bench_steady),
# and the solve alone (bench_steady) at the first two counts of THREADS.
# THREADS="1 2" (the default) are the thread counts of the threads section: the
# moment step of brevan and quenta at nmoms 1, 4 and 8 (from two whole runs,
# t = 10 and t = STEP_T, default 400, so that the load and the set-up cancel
# and the steps between them, about 1,800, outweigh a run's noise) and Zenthor's
# E[B(100)], each against the first count; THREADS="" leaves it out;
# THREADS_ONLY=1 runs nothing else but tovrat. Every other program runs with
# its default (one thread per core). Before the threads section one bare
# product runs on each core alone and on both at once (taskset), with a
# warning when the cores differ, or slow each other, by more than a quarter.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
sizes=${*:-315 999}
bin=$build/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Arrivals 1 into queue a, service 1.5 moves a customer on to queue b,
# service 2 lets it leave; reward = customers in the system; start empty.
describe() {  # K dir
  local space="Const
K = $1;
State
a : 0 To K;
b : 0 To K;"
  printf '%s\n%s\n' "$space" "Matrix
a < K : [a, b] -> [a+1, b] = 1;
a > 0 & b < K : [a, b] -> [a-1, b+1] = 1.5;
b > 0 : [a, b] -> [a, b-1] = 2;" > "$2/Q.mdl"
  printf '%s\n%s\n' "$space" "Vector
[a, b] = a + b;" > "$2/R.mdl"
  printf '%s\n%s\n' "$space" "Vector
a == 0 & b == 0 : [a, b] = 1;" > "$2/P0.mdl"
  # Without arrivals, started full: mrmabsorb's time until both are empty.
  printf '%s\n%s\n' "$space" "Matrix
a > 0 & b < K : [a, b] -> [a-1, b+1] = 1.5;
b > 0 : [a, b] -> [a, b-1] = 2;" > "$2/drain_Q.mdl"
  printf '%s\n%s\n' "$space" "Vector
a == K & b == K : [a, b] = 1;" > "$2/full_P0.mdl"
}

declare -A secs mb cpu
# run <label> <program> <args…>: seconds and peak MB of one whole process;
# with REPS=k in its environment, the best of k runs (for the timings that
# the ratios compare, where one slow run on a shared or virtual machine would
# decide).
run() {
  local label=$1 program=$2
  shift 2
  local t0 t1 s best="" kb user sys c bestcpu="" exe=$bin/$program
  [[ $program == /* ]] && exe=$program  # a program of the system (mpirun) by its path
  for ((rep = 0; rep < ${REPS:-1}; ++rep)); do
    t0=$(date +%s%N)  # nanoseconds: /usr/bin/time's hundredths are too coarse for the small loads
    if ! /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$exe" "$@" > "$work/out.log" 2> "$work/err.log"; then
      echo "  $label failed:" >&2
      tail -n 3 "$work/out.log" "$work/err.log" >&2
    fi
    t1=$(date +%s%N)
    read -r _ kb user sys < <(tail -1 "$work/time")
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
    c=$(awk -v u="$user" -v y="$sys" 'BEGIN { printf "%.2f", u + y }')
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
    if [ -z "$bestcpu" ] || awk -v a="$c" -v b="$bestcpu" 'BEGIN { exit !(a < b) }'; then bestcpu=$c; fi
  done
  secs[$label]=$best
  cpu[$label]=$bestcpu
  mb[$label]=$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')
  printf "  %-34s %8.3f s %9.1f MB  (CPU %s s)\n" "$label" "$best" "${mb[$label]}" "$bestcpu"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Bytes a program must hold with its generator in the plain form: the
# compressed generator (12 bytes per entry, a diagonal slot per row, 8 per row
# for row starts and diagonal positions; a generator whose rates fit the value
# table takes 6 per entry, so a ratio below 1 is that saving),
# the carried vectors, the per-state rate vectors, and the input vectors.
# Moment tools: two generations of nmoms orders, plus nmoms+1 orders of the
# paths still in their first state for varlox and tarvik. Zenthor (nmoms = M):
# two generations of M−1 orders, with R and P0 as inputs. Calmora: π, the
# vector of the previous check and the previous iterate. tovrat, kestrum and
# mirelt: the matrix with R and P0 (for kestrum and mirelt a lower bound:
# their coefficients come on top, for the states a few jumps reach).
need_mb() {  # program states transitions nmoms
  awk -v p="$1" -v n="$2" -v t="$3" -v J="$4" 'BEGIN {
    loss = (p == "varlox" || p == "tarvik")
    plain = (p == "tovrat" || p == "kestrum" || p == "mirelt")
    inputs = (p == "brevan" || p == "Zenthor" || plain) ? 2 : (p == "varlox") ? 4 : (p == "Calmora") ? 0 : 3
    rates = (p == "brevan") ? 1 : (p == "quenta") ? 2 : (p == "tarvik") ? 3 : (p == "varlox") ? 5 : 0
    carried = 2 * J + (loss ? J + 1 : 0) + rates
    if (plain) carried = 0
    if (p == "Zenthor") carried = 2 * (J - 1)
    if (p == "Calmora") carried = 3
    printf "%.1f", ((t + n) * 12 + n * 8 + (carried + inputs) * n * 8) / 1048576 }'
}

# bare_product <K>: CPU milliseconds of one bare CSR product y = Q·x of the
# tandem generator (bench_steady, median of 3), the unit of Calmora's cost.
declare -A product
bare_product() {
  local exe=$build/bench/bench_steady
  [ -x "$exe" ] || return 0
  product[$1]=$("$exe" --benchmark_filter="BareProduct/$1\$" --benchmark_repetitions=3 --benchmark_format=csv 2> /dev/null |
    awk -F, '/_median"/ { printf "%.3f", $4 }')
}

# solve_alone <K>: Calmora's solve alone (bench_steady: the multilevel
# solve of the tandem generator, the set-up of its levels included, best of
# 3) at THREADS' first two counts: the wall ratio, and the CPU of one thread
# in bare products (only K = 315 and 999 are in the benchmark).
declare -A solve_wall solve_cpu
solve_alone() {
  local exe=$build/bench/bench_steady t
  [ -x "$exe" ] || return 0
  set -- "$1" ${THREADS:-1 2}
  [ $# -ge 3 ] || return 0
  for t in "$2" "$3"; do
    read -r solve_wall[$t] solve_cpu[$t] < <("$exe" --benchmark_filter="MultilevelSolve/$1/$t/" --benchmark_repetitions=3 \
        --benchmark_format=csv 2> /dev/null |
      awk -F, '$1 ~ /MultilevelSolve/ && $1 !~ /_(mean|median|stddev|cv)"/ && (!n++ || $3 + 0 < w) { w = $3 + 0; c = $4 + 0 }
               END { if (n) print w, c }')
  done
  [ -n "${solve_wall[$2]}" ] && [ -n "${solve_wall[$3]}" ] || return 0
  echo "    solve alone threads=$2: ${solve_wall[$2]} ms wall, ${solve_cpu[$2]} ms CPU = $(awk -v c="${solve_cpu[$2]}" -v p="${product[$1]:-0}" 'BEGIN { printf "%.0f", (p > 0 ? c / p : 0) }') bare products"
  echo "    solve alone wall threads=$3 / threads=$2: $(ratio "${solve_wall[$3]}" "${solve_wall[$2]}")  (target <= 0.6)"
}

# calmora <name> <Q.mdl> <dir>: the default solver at every thread count of
# THREADS (best of three), its residual and π of the first state, and whether
# the result files of all thread counts are the same bytes.
calmora() {
  local name=$1 q=$2 dir=$3 t one=""
  for t in ${THREADS:-1 2}; do
    REPS=3 run "Calmora $name threads=$t" Calmora "$q" "$dir/pi$t.txt" -threads "$t"
    echo "    $(grep -h 'levels=\|residual=' "$work/err.log" | tr -s ' \n' ' ')first line: $(head -1 "$dir/pi$t.txt")"
    if [ -z "$one" ]; then
      one=$t
    elif cmp -s "$dir/pi$one.txt" "$dir/pi$t.txt"; then
      echo "    threads=$t result identical to threads=$one: yes"
    else
      echo "    threads=$t result identical to threads=$one: NO"
    fi
  done
  set -- ${THREADS:-1 2}
  if [ $# -ge 2 ]; then
    echo "    Calmora $name wall threads=$2 / threads=$1: $(ratio "${secs[Calmora $name threads=$2]}" "${secs[Calmora $name threads=$1]}")  (target <= 0.6)"
  fi
}

for K in $sizes; do
  dir=$work/k$K
  mkdir -p "$dir"
  describe "$K" "$dir"
  states=$(( (K + 1) * (K + 1) ))
  echo "tandem K=$K: $states states"
  REPS=3 run "tovrat K=$K" tovrat -formalizm Q="$dir/Q.mdl" R="$dir/R.mdl" P0="$dir/P0.mdl" -o "$dir/m.rrm"
  [ "${THREADS_ONLY:-0}" = 1 ] && continue
  transitions=$(awk '/^matrix/ {m = 1; next} /^end/ {m = 0} m' "$dir/m.rrm" | wc -l)
  desc=(-formalizm Q="$dir/Q.mdl" R="$dir/R.mdl" P0="$dir/P0.mdl")
  REPS=5 run "brevan load descriptions K=$K" brevan "${desc[@]}" -t
  REPS=5 run "brevan load raw K=$K" brevan -raw "$dir/m.rrm" -t
  REPS=3 run "brevan E[B(100)] raw K=$K" brevan -raw "$dir/m.rrm" -time 100 -numofmoms 1 -o "$dir/b.txt"
  REPS=3 run "mrmtransient E[R(X_100)] raw K=$K" mrmtransient -raw "$dir/m.rrm" -time 100 -numofmoms 1 -o "$dir/t.txt"
  REPS=3 run "Zenthor E[B(100)] descr. K=$K" Zenthor "$dir/Q.mdl" "$dir/R.mdl" "$dir/P0.mdl" "$dir/z.txt" 2 AR NORMAL 100 100 1
  for p in varlox tarvik quenta brevan; do
    run "$p nmoms=4 t=100 raw K=$K" $p -raw "$dir/m.rrm" -time 100 -o "$dir/$p.txt"
  done
  if [ "${DIST:-0}" = 1 ]; then  # on request only
    for p in kestrum mirelt; do
      run "$p t=1 raw K=$K" $p -raw "$dir/m.rrm" -time 1 -reward from=0.5 to=1.5 steps=2 -o "$dir/$p.txt"
    done
    if [ "$K" = "${sizes%% *}" ]; then  # the reach at q·t = 100 is the same for every K above 200
      run "kestrum q*t=100 per customer K=$K" kestrum -raw "$dir/m.rrm" -time 22.222222222222221 \
        -reward from=10 to=40 steps=2 -o "$dir/spread.txt"
    fi
  fi
  calmora "K=$K" "$dir/Q.mdl" "$dir"
  REPS=3 run "mrmabsorb drain descr. K=$K" mrmabsorb -formalizm Q="$dir/drain_Q.mdl" P0="$dir/full_P0.mdl" -numofmoms 1 -o "$dir/a.txt"
  run "Spawnix K=$K" Spawnix "$dir/Q.mdl" "$dir/states.txt"
  echo "  ratios at K=$K ($transitions transitions):"
  echo "    raw load / description load:        $(ratio "${secs[brevan load raw K=$K]}" "${secs[brevan load descriptions K=$K]}")  (target <= 1.5)"
  echo "    brevan raw E[B] / Zenthor E[B]:      $(ratio "${secs[brevan E[B(100)] raw K=$K]}" "${secs[Zenthor E[B(100)] descr. K=$K]}")  (target <= 1.2)"
  echo "    mrmtransient E[R(X_100)] / brevan E[B(100)]: $(ratio "${secs[mrmtransient E[R(X_100)] raw K=$K]}" "${secs[brevan E[B(100)] raw K=$K]}")  (target <= 1.2)"
  echo "    mrmabsorb drain / Calmora steady state:  $(ratio "${secs[mrmabsorb drain descr. K=$K]}" "${secs[Calmora K=$K threads=$(set -- ${THREADS:-1 2}; echo "$1")]}")  (target <= 2)"
  for p in varlox tarvik quenta brevan; do
    need=$(need_mb $p "$states" "$transitions" 4)
    echo "    $p peak / (matrix+carried+inputs):  $(ratio "${mb[$p nmoms=4 t=100 raw K=$K]}" "$need")  ($need MB needed; target <= 1.3)"
  done
  need=$(need_mb brevan "$states" "$transitions" 1)
  echo "    brevan nmoms=1 peak / needed:        $(ratio "${mb[brevan E[B(100)] raw K=$K]}" "$need")  ($need MB needed)"
  need=$(need_mb Zenthor "$states" "$transitions" 2)
  echo "    Zenthor M=2 peak / needed:           $(ratio "${mb[Zenthor E[B(100)] descr. K=$K]}" "$need")  ($need MB needed)"
  need=$(need_mb Calmora "$states" "$transitions" 0)
  for t in ${THREADS:-1 2}; do
    echo "    Calmora threads=$t peak / needed:     $(ratio "${mb[Calmora K=$K threads=$t]}" "$need")  ($need MB needed; target <= 1.5)"
  done
  bare_product "$K"
  if [ -n "${product[$K]:-}" ]; then
    t=$(set -- ${THREADS:-1 2}; echo "$1")
    echo "    Calmora threads=$t CPU in bare products: $(awk -v c="${cpu[Calmora K=$K threads=$t]}" -v p="${product[$K]}" 'BEGIN { printf "%.0f", 1000 * c / p }')  (one product ${product[$K]} ms of CPU; target <= 1500)"
  fi
  solve_alone "$K"
  need=$(need_mb tovrat "$states" "$transitions" 0)
  echo "    tovrat peak / needed:                $(ratio "${mb[tovrat K=$K]}" "$need")  ($need MB needed)"
  if [ "${DIST:-0}" = 1 ]; then
    for p in kestrum mirelt; do
      echo "    $p peak / (matrix+R+P0):         $(ratio "${mb[$p t=1 raw K=$K]}" "$need")  ($need MB)"
    done
  fi
done

if [ "${DIST:-0}" = 1 ]; then
  awk -v n=100000 'BEGIN {
    print "matrix Q"
    for (i = 0; i < n; i++) {
      if (i + 1 < n) print i, i + 1, 1.8
      if (i > 0) print i, i - 1, (i >= 2 ? 2 : 1)
    }
    print "end"; print "vector R"
    for (i = 1; i < n; i++) print i, (i < 2 ? i : 2)
    print "end"; print "vector P0"
    for (i = 0; i < n; i++) printf "%d %.10f\n", i, 1 / n  # the raw reader takes plain decimals only
    print "end" }' > "$work/bd_uniform.rrm"
  # q = 3.8: q·t = 50; five levels per unit of time.
  run "kestrum q*t=50 uniform start bd 10^5" kestrum -raw "$work/bd_uniform.rrm" -time 13.157894736842104 \
    -normalized -reward from=0.2 to=1.8 steps=5 -o "$work/bdu.txt"
  first=${sizes%% *}
  echo "  spread starts:"
  echo "    uniform start, bd 10^5, q*t = 50:    ${secs[kestrum q*t=50 uniform start bd 10^5]} s, ${mb[kestrum q*t=50 uniform start bd 10^5]} MB  (target <= 30 s)"
  echo "    per customer, tandem K=$first, q*t = 100: ${secs[kestrum q*t=100 per customer K=$first]} s, ${mb[kestrum q*t=100 per customer K=$first]} MB  (target < 1024 MB)"
  # The same uniform start on each thread count: the stable recursion (q·t =
  # 50) and the programs' own recursions (q·t = 2, levels near the bottom).
  dthreads=${THREADS-1 2}
  if [ -n "$dthreads" ]; then
    dbase=""
    for N in $dthreads; do
      dbase=${dbase:-$N}
      for p in kestrum mirelt; do
        REPS=${REPS_THREADS:-3} run "$p stable threads=$N" $p -raw "$work/bd_uniform.rrm" -time 13.157894736842104 \
          -normalized -reward from=0.2 to=1.8 steps=5 -precision 17 -threads "$N" -o "$work/ds$N-$p.txt"
        REPS=${REPS_THREADS:-3} run "$p own threads=$N" $p -raw "$work/bd_uniform.rrm" -time 0.52631578947368418 \
          -normalized -reward from=0.05 to=0.15 steps=3 -precision 17 -threads "$N" -o "$work/do$N-$p.txt"
        for kind in s o; do
          if ! cmp -s "$work/d$kind$dbase-$p.txt" "$work/d$kind$N-$p.txt"; then
            echo "  $p: the result differs at $N threads!" >&2
          fi
        done
      done
    done
    for N in $dthreads; do
      [ "$N" = "$dbase" ] && continue
      echo "  kestrum and mirelt, uniform start on bd 10^5, $N threads against $dbase (wall seconds, whole process):"
      for p in kestrum mirelt; do
        for kind in stable own; do
          a=${secs[$p $kind threads=$dbase]} b=${secs[$p $kind threads=$N]}
          printf "    %-28s %8s s  %8s s   %s\n" "$p $kind recursion:" "$a" "$b" "$(ratio "$b" "$a")"
        done
      done
    done
  fi
fi

# steps <err.log>: the truncation point G a run reported.
steps() { sed -n 's/^ *G=\([0-9]*\).*/\1/p' "$1" | head -1; }

# core_check: one bare product of the tandem at K = 999 (bench_steady) on
# each of the first two cores alone, then on both at once, pinned with
# taskset. On a shared virtual machine the two cores can be uneven or give
# together no more than one: the thread ratios then say little about what a
# second core brings, and the line says so.
core_check() {
  local exe=$build/bench/bench_steady a0 a1 b0 b1
  [ -x "$exe" ] && command -v taskset > /dev/null && [ "$(nproc)" -ge 2 ] || return 0
  one() {
    taskset -c "$1" "$exe" --benchmark_filter='BareProduct/999$' --benchmark_min_time=1 --benchmark_format=csv 2> /dev/null |
      awk -F, '/BareProduct/ { printf "%.2f", $3 }'
  }
  a0=$(one 0)
  a1=$(one 1)
  one 0 > "$work/core0" &
  one 1 > "$work/core1"
  wait
  b0=$(cat "$work/core0")
  b1=$(cat "$work/core1")
  echo "cores: one bare product at K=999 on core 0 alone $a0 ms, on core 1 alone $a1 ms; on both at once $b0 and $b1 ms"
  awk -v a0="$a0" -v a1="$a1" -v b0="$b0" -v b1="$b1" 'BEGIN {
    if (a0 <= 0 || a1 <= 0) exit
    uneven = (a0 > a1 ? a0 / a1 : a1 / a0) > 1.25
    shared = b0 / a0 > 1.25 || b1 / a1 > 1.25
    if (uneven || shared)
      print "  (the cores are " (uneven ? "uneven" : "") (uneven && shared ? " and " : "") (shared ? "slowed by each other" : "") \
            " now: the thread ratios below do not show what a second core gives)" }'
}

threads=${THREADS-1 2}
[ -z "$threads" ] || core_check
for K in $sizes; do
  [ -n "$threads" ] || break
  dir=$work/k$K
  t2=${STEP_T:-400}
  echo "threads at K=$K (wall seconds, best of ${REPS_THREADS:-3}; the step from t=10 and t=$t2):"
  base=""
  for N in $threads; do
    base=${base:-$N}
    for p in brevan quenta; do
      for J in 1 4 8; do
        REPS=${REPS_THREADS:-3} run "$p nmoms=$J t=10 threads=$N K=$K" $p -raw "$dir/m.rrm" -time 10 -numofmoms $J -threads "$N" -o "$dir/t.txt"
        g1=$(steps "$work/err.log")
        REPS=${REPS_THREADS:-3} run "$p nmoms=$J t=$t2 threads=$N K=$K" $p -raw "$dir/m.rrm" -time "$t2" -numofmoms $J -threads "$N" -o "$dir/t$N-$p-$J.txt"
        g2=$(steps "$work/err.log")
        step=$(awk -v a="${secs[$p nmoms=$J t=10 threads=$N K=$K]}" -v b="${secs[$p nmoms=$J t=$t2 threads=$N K=$K]}" \
          -v g="$g1" -v h="$g2" 'BEGIN { printf "%.3f", (h > g ? 1000 * (b - a) / (h - g) : 0) }')
        secs[$p step nmoms=$J threads=$N K=$K]=$step
        if ! cmp -s "$dir/t$base-$p-$J.txt" "$dir/t$N-$p-$J.txt"; then echo "  $p nmoms=$J: the result differs at $N threads!" >&2; fi
      done
    done
    REPS=${REPS_THREADS:-3} run "Zenthor E[B(1)] threads=$N K=$K" Zenthor "$dir/Q.mdl" "$dir/R.mdl" "$dir/P0.mdl" "$dir/zt1.txt" 2 AR NORMAL 1 1 1 -threads "$N"
    REPS=${REPS_THREADS:-3} run "Zenthor E[B(100)] threads=$N K=$K" Zenthor "$dir/Q.mdl" "$dir/R.mdl" "$dir/P0.mdl" "$dir/z$N.txt" 2 AR NORMAL 100 100 1 -threads "$N"
    # The uniformization steps alone: the run at t = 1 loads the same model
    # (the rule engine, single-threaded) and takes a few steps.
    secs[Zenthor steps threads=$N K=$K]=$(awk -v a="${secs[Zenthor E[B(1)] threads=$N K=$K]}" \
      -v b="${secs[Zenthor E[B(100)] threads=$N K=$K]}" 'BEGIN { printf "%.3f", b - a }')
    if ! cmp -s "$dir/z$base.txt" "$dir/z$N.txt"; then echo "  Zenthor: the result differs at $N threads!" >&2; fi
  done
  for N in $threads; do
    [ "$N" = "$base" ] && continue
    echo "  $N threads against $base, K=$K (target <= 0.6 at 2 against 1):"
    for p in brevan quenta; do
      for J in 1 4 8; do
        a=${secs[$p step nmoms=$J threads=$base K=$K]} b=${secs[$p step nmoms=$J threads=$N K=$K]}
        printf "    %-28s %8s ms %8s ms  %s\n" "$p step nmoms=$J:" "$a" "$b" "$(ratio "$b" "$a")"
      done
    done
    a=${secs[Zenthor E[B(100)] threads=$base K=$K]} b=${secs[Zenthor E[B(100)] threads=$N K=$K]}
    printf "    %-28s %8s s  %8s s   %s\n" "Zenthor E[B(100)] whole:" "$a" "$b" "$(ratio "$b" "$a")"
    a=${secs[Zenthor steps threads=$base K=$K]} b=${secs[Zenthor steps threads=$N K=$K]}
    printf "    %-28s %8s s  %8s s   %s\n" "Zenthor E[B(100)] steps:" "$a" "$b" "$(ratio "$b" "$a")"
  done
done

set -- $sizes
if [ $# -ge 2 ] && [ "${THREADS_ONLY:-0}" != 1 ]; then
  echo "raw load K=$2 / K=$1:                   $(ratio "${secs[brevan load raw K=$2]}" "${secs[brevan load raw K=$1]}")  (target <= 12)"
fi
if [ "${BIG:-0}" = 1 ]; then
  dir=$work/k1999
  mkdir -p "$dir"
  describe 1999 "$dir"
  REPS=3 run "tovrat K=1999" tovrat -formalizm Q="$dir/Q.mdl" R="$dir/R.mdl" P0="$dir/P0.mdl" -o "$dir/m.rrm"
  echo "tovrat K=1999 / K=999:                 $(ratio "${secs[tovrat K=1999]}" "${secs[tovrat K=999]:-0}")  (target <= 5)"
  run "brevan E[B(100)] raw K=1999" brevan -raw "$dir/m.rrm" -time 100 -numofmoms 1 -o "$dir/b.txt"
  run "Zenthor E[B(100)] descr. K=1999" Zenthor "$dir/Q.mdl" "$dir/R.mdl" "$dir/P0.mdl" "$dir/z.txt" 2 AR NORMAL 100 100 1
  THREADS=1 calmora "K=1999" "$dir/Q.mdl" "$dir"
  for p in "brevan E[B(100)] raw" "Zenthor E[B(100)] descr." "Calmora"; do
    label="$p K=1999"
    [ "$p" = Calmora ] && label="Calmora K=1999 threads=1"
    printf "    %-34s %9s MB  (target < 255)\n" "$p peak:" "${mb[$label]}"
  done
  if [ -n "${cpu[Calmora K=999 threads=1]:-}" ]; then
    echo "Calmora CPU per state K=1999 / K=999:  $(awk -v a="${cpu[Calmora K=1999 threads=1]}" -v b="${cpu[Calmora K=999 threads=1]}" 'BEGIN { printf "%.2f", (a / 4000000) / (b / 1000000) }')  (target <= 1.5)"
  fi
fi
if [ "${STEADY:-0}" = 1 ]; then
  # The shipped rejuvenation example at L = 999, and two birth-death blocks of
  # 1000 states (up 1, down 2 and up 3, down 2.5) joined by switching rates 1e-6.
  dir=$work/steady
  mkdir -p "$dir"
  here=$(cd "$(dirname "$0")/.." && pwd)
  sed 's/^L = 30;/L = 999;/' "$here/examples/solvers_rejuvenation_Q.mdl" > "$dir/rejuvenation.mdl"
  printf '%s\n' "Const" "N = 999;" "State" "b : 0 To 1;" "i : 0 To N;" "Matrix" \
    "b == 0 & i < N : [b, i] -> [b, i+1] = 1;" "b == 0 & i > 0 : [b, i] -> [b, i-1] = 2;" \
    "b == 1 & i < N : [b, i] -> [b, i+1] = 3;" "b == 1 & i > 0 : [b, i] -> [b, i-1] = 2.5;" \
    "[b, i] -> [1-b, i] = 1e-6;" > "$dir/ncd.mdl"
  mkdir -p "$dir/r" "$dir/n"
  calmora "rejuvenation L=999" "$dir/rejuvenation.mdl" "$dir/r"
  calmora "two blocks, coupling 1e-6" "$dir/ncd.mdl" "$dir/n"
  # calmora_mpi on the tandem at K = 999 against the exact π(0,0) =
  # Pr(queue 1 empty)·Pr(queue 2 empty) = (1 − 1/1.5)(1 − 1/2) = 1/6 and
  # against Calmora's π, at every rank count of MPI_RANKS (default "1 2").
  k=$work/k999
  if [ -x "$bin/calmora_mpi" ] && command -v mpirun > /dev/null && [ -f "$k/m.rrm" ] && [ -f "$k/pi1.txt" ]; then
    for np in ${MPI_RANKS:-1 2}; do
      run "calmora_mpi -np $np K=999" "$(command -v mpirun)" --allow-run-as-root --oversubscribe -np "$np" "$bin/calmora_mpi" -raw "$k/m.rrm" -o "$k/mpi$np.txt"
      awk 'NR == FNR { sub(/.*= */, ""); want[FNR] = $0 + 0; next }
           { sub(/.*= */, ""); x = $0 + 0; w = want[FNR]
             if (w >= 1e-6) { d = (x - w) / w; d = d < 0 ? -d : d; if (d > worst) worst = d }
             if (FNR == 1) e = (x - 1 / 6) * 6 }
           END { printf "    pi(0,0) relative error %.1e (target <= 1e-10); pi_i >= 1e-6 against Calmora: %.1e (target <= 1e-9)\n", (e < 0 ? -e : e), worst }' \
        "$k/pi1.txt" "$k/mpi$np.txt"
      echo "    calmora_mpi -np $np peak / Calmora's: $(ratio "${mb[calmora_mpi -np $np K=999]}" "${mb[Calmora K=999 threads=1]:-0}")  (target <= 2 at -np 1); CPU / Calmora's: $(ratio "${cpu[calmora_mpi -np $np K=999]}" "${cpu[Calmora K=999 threads=1]:-0}")  (target <= 1 at -np 1)"
    done
  fi
fi
