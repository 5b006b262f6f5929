#!/usr/bin/env bash
# Builds the suite and runs the main job on the shipped multiprocessor model:
# its states, its steady state, moments of the work done, the distribution of
# the work done, and bounds of that distribution from its moments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs" >/dev/null
bin=build/bin
ex=examples
out=demo-output
mkdir -p "$out"

step() { printf '\n== %s\n' "$*"; }

step "States of the multiprocessor model (Spawnix)"
"$bin/Spawnix" "$ex/solvers_multiproc_Q.mdl" "$out/states.txt" 2>/dev/null
cat "$out/states.txt"

step "Steady-state distribution (Calmora)"
"$bin/Calmora" "$ex/solvers_multiproc_Q.mdl" "$out/steady.txt" 2>/dev/null
cat "$out/steady.txt"

step "Moments of the accumulated reward, per unit of time, at t = 1, 4, 7, 10 (Zenthor)"
"$bin/Zenthor" "$ex/solvers_multiproc_Q.mdl" "$ex/solvers_multiproc_R.mdl" \
  "$ex/solvers_multiproc_P0.mdl" "$out/zenthor.txt" 3 AR NORMALIZED 1 10 4 2>/dev/null
cat "$out/zenthor.txt"

step "The same model as a raw model file (tovrat)"
"$bin/tovrat" -formalizm Q="$ex/dist_multiproc_Q.mdl" R="$ex/dist_multiproc_R.mdl" \
  P0="$ex/dist_multiproc_P0.mdl" -o "$out/multiproc.rrm" >/dev/null 2>&1
head -n 8 "$out/multiproc.rrm"; echo "..."

step "Moments of the work done in [0, 10] (brevan, from the raw file)"
"$bin/brevan" -raw "$out/multiproc.rrm" -time 10 -numofmoms 4 -o "$out/moments.txt" >/dev/null 2>&1
cat "$out/moments.txt"

step "Pr(work done in [0, 10] <= level) (mirelt)"
"$bin/mirelt" -raw "$out/multiproc.rrm" -time 10 -reward from=0 to=30 steps=7 \
  -o "$out/distribution.txt" >/dev/null 2>&1
cat "$out/distribution.txt"

step "Bounds of that distribution from the moments (Gaugent)"
awk -v rmin=0 -v rmax=3 -v fractions=0.5,0.6,0.7,0.8,0.9 -f estimation/moments_to_gaugent.awk "$out/moments.txt" \
  > "$out/gaugent_input.txt" 2>/dev/null || true
if [ -s "$out/gaugent_input.txt" ]; then
  "$bin/Gaugent" "$out/gaugent_input.txt" "$out/bounds.txt" 2>/dev/null
  cat "$out/bounds.txt"
fi
printf '\nResults are in %s/.\n' "$out"
