#!/usr/bin/env bash
# brevan_mpi and calmora_mpi against brevan and Calmora on the tandem queue.
# Usage: bench/distributed.sh [build-dir] [c]   (c = 999: 10^6 states; the default)
# Prints wall time, iterations or steps, and peak memory (max over the ranks).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
c=${2:-999}
bin=$build/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mpi=(mpirun --oversubscribe)
[ "$(id -u)" = 0 ] && mpi+=(--allow-run-as-root)

sed "s/c = 99;/c = $c;/" examples/tandem_Q.mdl >"$work/Q.mdl"
sed "s/c = 99;/c = $c;/" examples/tandem_R.mdl >"$work/R.mdl"
"$bin/tovrat" -formalizm Q="$work/Q.mdl" R="$work/R.mdl" -o "$work/tandem.rrm" >/dev/null 2>&1
states=$(( (c + 1) * (c + 1) ))
echo "tandem queue, c=$c: $states states, $(grep -c -- '->' "$work/tandem.rrm") transitions; machine shared, figures are indicative"

# wall seconds, CPU seconds (user + system, the ranks included) and peak MB of
# one command, from /usr/bin/time; CPU time is the figure to trust on a shared machine
timed() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || true
  read -r secs user sys kb <"$work/time"
  echo "$secs $(echo "$user + $sys" | bc) $((kb / 1024))"
}

echo "--- steady state (same model; Calmora reads the description, calmora_mpi the raw file)"
read -r s cpu m < <(timed "$bin/Calmora" "$work/Q.mdl" "$work/pi_calmora.txt")
sweeps=$(( $(grep -c 'diff=' "$work/err") * 1000 ))
echo "Calmora:          ${s} s wall, ${cpu} s CPU, ~${sweeps} sweeps, $(grep residual= "$work/err" | tr -d ' '), peak ${m} MB"
for opts in "" "-ksp_rtol 1e-8" "-pc_type bjacobi"; do
  for P in 1 2; do
    read -r s cpu m < <(timed "${mpi[@]}" -np $P "$bin/calmora_mpi" -raw "$work/tandem.rrm" -o "$work/pi.txt" -stats $opts)
    echo "calmora_mpi P=$P ${opts:-(default)}: ${s} s wall, ${cpu} s CPU; $(grep -h 'stats:' "$work/err" | sed 's/stats: //'); $(grep residual= "$work/err" | tr -d ' ')"
  done
done

echo "--- moments (brevan's defaults: nmoms 4, t = 1; -time 10 for more steps)"
read -r load loadcpu m < <(timed "$bin/brevan" -raw "$work/tandem.rrm" -t)
read -r s cpu m < <(timed "$bin/brevan" -raw "$work/tandem.rrm" -time 10 -o "$work/m.txt")
G=$(grep -o ' G=[0-9]*' "$work/err" | tr -dc 0-9)
echo "brevan:           ${s} s wall, ${cpu} s CPU (load ${loadcpu} s), G=${G}, CPU per step $(echo "($cpu - $loadcpu) / $G" | bc -l | cut -c1-8) s, peak ${m} MB"
for P in 1 2; do
  read -r s cpu m < <(timed "${mpi[@]}" -np $P "$bin/brevan_mpi" -raw "$work/tandem.rrm" -time 10 -o "$work/m$P.txt" -stats)
  echo "brevan_mpi P=$P:   ${s} s wall; $(grep -h 'stats:' "$work/err" | sed 's/stats: //')"
done
