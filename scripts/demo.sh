#!/usr/bin/env bash
# Builds every program and runs the main job on the shipped multiprocessor
# model: its states, its steady state, moments of the work done, the
# distribution of the work done, bounds of that distribution from its moments,
# and pictures of the results.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Every program is built (the README's examples use them all); the tests and
# benchmarks are left to scripts/test.sh.
programs=(Spawnix Calmora Zenthor tovrat brevan mirelt Gaugent mrmplot)
echo "Building every program into build/bin ..."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build build -j "$jobs" --target programs | grep -E '^\[ *[0-9]+%\] (Building|Linking)' || true
for p in "${programs[@]}"; do [ -x "build/bin/$p" ] || { echo "build/bin/$p was not built" >&2; exit 1; }; done
bin=build/bin
ex=examples
out=demo-output
mkdir -p "$out"

step() { printf '\n== %s\n' "$*"; }
# The first and last lines of a long result file.
excerpt() { if [ "$(wc -l < "$1")" -gt 8 ]; then head -n 4 "$1"; echo "..."; tail -n 2 "$1"; else cat "$1"; fi; }

step "States of the multiprocessor model with covered and uncovered failures (Spawnix) -> $out/states.txt"
"$bin/Spawnix" "$ex/solvers_multiproc_Q.mdl" "$out/states.txt" 2>/dev/null
cat "$out/states.txt"

step "Its steady-state distribution (Calmora) -> $out/steady.txt"
"$bin/Calmora" "$ex/solvers_multiproc_Q.mdl" "$out/steady.txt" 2>/dev/null
cat "$out/steady.txt"

step "Moments of its capacity per unit of time at t = 1, 4, 7, 10 (Zenthor) -> $out/zenthor.txt"
"$bin/Zenthor" "$ex/solvers_multiproc_Q.mdl" "$ex/solvers_multiproc_R.mdl" \
  "$ex/solvers_multiproc_P0.mdl" "$out/zenthor.txt" 3 AR NORMALIZED 1 10 4 2>/dev/null
cat "$out/zenthor.txt"

step "Switching to the degradable multiprocessor (examples/dist_multiproc_*.mdl), written as a raw model file (tovrat) -> $out/multiproc.rrm"
"$bin/tovrat" -formalizm Q="$ex/dist_multiproc_Q.mdl" R="$ex/dist_multiproc_R.mdl" \
  P0="$ex/dist_multiproc_P0.mdl" -o "$out/multiproc.rrm" >/dev/null 2>&1
head -n 8 "$out/multiproc.rrm"; echo "..."

step "Moments 0..8 of the work done in [0, t], t = 0, 0.5, ..., 10 (brevan, from the raw file) -> $out/moments.txt"
"$bin/brevan" -raw "$out/multiproc.rrm" -time from=0 to=10 steps=21 -numofmoms 8 \
  -o "$out/moments.txt" >/dev/null 2>&1
excerpt "$out/moments.txt"

step "Pr(work done in [0, 10] <= level), level = 0, 1, ..., 30 (mirelt) -> $out/distribution.txt"
"$bin/mirelt" -raw "$out/multiproc.rrm" -time 10 -reward from=0 to=30 steps=31 \
  -o "$out/distribution.txt" >/dev/null 2>&1
excerpt "$out/distribution.txt"

step "Bounds of that distribution from the moments at t = 10 (Gaugent) -> $out/bounds.txt"
tail -n 1 "$out/moments.txt" |
  awk -v rmin=0 -v rmax=3 -v fractions=0.3,0.35,0.4,0.45,0.5,0.55,0.6,0.65,0.7,0.75,0.8,0.85,0.9,0.95 \
    -f estimation/moments_to_gaugent.awk > "$out/gaugent_input.txt"
"$bin/Gaugent" "$out/gaugent_input.txt" "$out/bounds.txt" 2>/dev/null
excerpt "$out/bounds.txt"

step "Picture of the mean work done with a band of one standard deviation (mrmplot) -> $out/moments.png"
"$bin/mrmplot" moments "$out/moments.txt" -o "$out/moments.png" \
  -title "Work done by the degradable multiprocessor in [0, t] (brevan)" -ylabel "work done B(t)"

step "Picture of the distribution inside its bounds (mrmplot) -> $out/bounds.png"
"$bin/mrmplot" bounds "$out/bounds.txt" -with "$out/distribution.txt" -o "$out/bounds.png" \
  -title "Pr(work done in [0, 10] ≤ x): mirelt inside the bounds from 9 moments (Gaugent)" \
  -xlabel "work done x"
printf '\nResults are in %s/.\n' "$out"
