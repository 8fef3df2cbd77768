#!/usr/bin/env bash
# Runs every benchmark binary of the given build folder.
set -euo pipefail
shopt -s nullglob
for b in "$1"/bench/bench_*; do
  [ -x "$b" ] && "$b" --benchmark_min_time=0.2
done
