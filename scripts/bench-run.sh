#!/usr/bin/env bash
# Runs every benchmark binary of the given build folder, then the interface's
# start-to-first-paint and start-to-first-interactive-screen measurements and
# the ride summary's first paint in headless Chromium (where Node, the interface's packages and Chromium are
# there). All of it runs with loopback only, every outside service of the
# program pointed at loopback: a call that would leave the machine fails
# instead.
set -euo pipefail
shopt -s nullglob
scripts="$(cd "$(dirname "$0")" && pwd)"
source "$scripts/loopback-services.sh"
for b in "$1"/bench/bench_*; do
  [ -x "$b" ] && bash "$scripts/loopback-only.sh" "$b" --benchmark_min_time=0.2
done
ui="$(cd "$scripts/../ui" && pwd)"
if [ -x "$1/src/app/quillmost" ] && [ -d "$ui/node_modules/playwright-core" ] && command -v chromium >/dev/null; then
  (cd "$ui" && bash "$scripts/loopback-only.sh" node e2e/first-paint.mjs "$(cd "$1" && pwd)/src/app/quillmost" 5)
  (cd "$ui" && bash "$scripts/loopback-only.sh" node e2e/first-interactive.mjs "$(cd "$1" && pwd)/src/app/quillmost" 5)
fi
# The ride summary's first paint after finish_ride answers, on the built
# interface the program embeds.
if [ -f "$1/ui/dist/index.html" ] && [ -d "$ui/node_modules/playwright-core" ] && command -v chromium >/dev/null; then
  (cd "$ui" && bash "$scripts/loopback-only.sh" node bench/summary-paint.mjs "$(cd "$1" && pwd)/ui/dist" 7)
fi
# The route editor's first paint after the hub's door and an edit's round
# trip, against the program signed in with the route-maker right.
if [ -x "$1/src/app/quillmost" ] && [ -d "$1/tools" ] && [ -d "$ui/node_modules/playwright-core" ] && command -v chromium >/dev/null; then
  (cd "$ui" && bash "$scripts/loopback-only.sh" node bench/route-editor.mjs "$(cd "$1" && pwd)/tools" "$(cd "$1" && pwd)/src/app/quillmost" 5)
fi
# The interface's world-file reader, on the demo world and on one four times
# its size; the HUD's model.
if [ -x "$ui/node_modules/.bin/vite-node" ]; then
  (cd "$ui" && node_modules/.bin/vite-node bench/world-read.ts)
  # The HUD's update per snapshot with 100 riders.
  (cd "$ui" && node_modules/.bin/vite-node bench/hud.ts)
fi
# The 3D world's frame time with 100 riders in software WebGL 2, with the
# main thread's CPU profile kept beside the build.
if [ -d "$ui/node_modules/playwright-core" ] && command -v chromium >/dev/null; then
  (cd "$ui" && bash "$scripts/loopback-only.sh" node bench/world3d-frame.mjs "$(cd "$1" && pwd)/ui/bench-world3d" 120)
fi
