#!/usr/bin/env bash
# Runs every benchmark binary of the given build folder, then the interface's
# start-to-first-paint and start-to-first-interactive-screen measurements in
# headless Chromium (where Node, the
# interface's packages and Chromium are there).
set -euo pipefail
shopt -s nullglob
for b in "$1"/bench/bench_*; do
  [ -x "$b" ] && "$b" --benchmark_min_time=0.2
done
ui="$(cd "$(dirname "$0")/../ui" && pwd)"
if [ -x "$1/src/app/quillmost" ] && [ -d "$ui/node_modules/playwright-core" ] && command -v chromium >/dev/null; then
  (cd "$ui" && node e2e/first-paint.mjs "$(cd "$1" && pwd)/src/app/quillmost" 5)
  (cd "$ui" && node e2e/first-interactive.mjs "$(cd "$1" && pwd)/src/app/quillmost" 5)
fi
# The interface's world-file reader, on the demo world and on one four times
# its size.
if [ -x "$ui/node_modules/.bin/vite-node" ]; then
  (cd "$ui" && node_modules/.bin/vite-node bench/world-read.ts)
fi
