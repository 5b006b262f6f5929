#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang, ASan + UBSan) and runs each
# for the given number of seconds (default 60) on a corpus seeded from
# examples/ and fuzz/seeds/. Any finding (crash, sanitizer report, timeout,
# leak) ends the script with status 1; the input is left in build-fuzz/findings/.
# Usage: scripts/fuzz.sh [seconds] [target…]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_description fuzz_raw fuzz_gaugent fuzz_prism fuzz_resulttable)
  # The distributed reader's target is built where MPI is found.
  if command -v mpicxx >/dev/null; then targets+=(fuzz_rawsplit); fi
fi
jobs=$(nproc 2>/dev/null || echo 2)
# The targets pass each input to the readers through a temporary file: in
# memory where /dev/shm is there, since the disk would bound the rate (about
# 7 times fewer runs per second on this project's machines).
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRS_FUZZ=ON -DMRS_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"
mkdir -p build-fuzz/findings
status=0
for t in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus"
  case $t in
    fuzz_description) seeds=(examples/*.mdl fuzz/seeds/description/*) dict=fuzz/rule.dict ;;
    fuzz_raw) seeds=(examples/*.rrm fuzz/seeds/raw/*) dict=fuzz/rule.dict ;;
    fuzz_gaugent) seeds=(examples/gaugent_*.txt fuzz/seeds/gaugent/*) dict=fuzz/rule.dict ;;
    fuzz_prism) seeds=(fuzz/seeds/prism/*) dict=fuzz/rule.dict ;;
    fuzz_rawsplit) seeds=(examples/*.rrm fuzz/seeds/raw/*) dict=fuzz/rule.dict ;;
    fuzz_resulttable) seeds=(examples/gaugent_*.txt fuzz/seeds/resulttable/*) dict=fuzz/rule.dict ;;
  esac
  cp -n "${seeds[@]}" "$corpus"/ 2>/dev/null || true
  echo "== $t: ${seconds}s"
  if ! build-fuzz/fuzz/"$t" "$corpus" -dict="$dict" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -max_len=4096 -close_fd_mask=3 -print_final_stats=1 \
       -artifact_prefix=build-fuzz/findings/"$t"- 2>build-fuzz/"$t".log; then
    echo "!! $t found a fault; see build-fuzz/$t.log and build-fuzz/findings/" >&2
    tail -40 build-fuzz/"$t".log >&2
    status=1
  fi
  grep -E "stat::number_of_executed_units|stat::new_units_added" build-fuzz/"$t".log || true
done
exit $status
