#!/usr/bin/env bash
# Runs every benchmark binary of the given build folder, then the interface's
# start-to-first-paint and start-to-first-interactive-screen measurements,
# the ride summary's first paint, the Kit room's first paint and preview, the world reader, the HUD and the 3D
# world's frames in headless Chromium. All of it runs with loopback only,
# every outside service of the program pointed at loopback: a call that
# would leave the machine fails instead.
#
# A measurement that cannot run is reported with its reason and the rest
# still run; the command then fails, naming each one that did not run.
#
#   bash scripts/bench-run.sh BUILD_DIR
set -uo pipefail
shopt -s nullglob
scripts="$(cd "$(dirname "$0")" && pwd)"
# Absolute before any step changes folder: the interface's runs start from ui/.
build="$(cd "${1:?usage: bench-run.sh BUILD_DIR}" && pwd)" || exit 2
ui="$(cd "$scripts/../ui" && pwd)"
source "$scripts/loopback-services.sh"

failed=()
# Runs one measurement (NAME, then the command, run from ui/); a failure is
# noted, not fatal.
measure() {
  local name="$1"
  shift
  echo "== $name"
  (cd "$ui" && "$@")
  local status=$?
  if ((status != 0)); then
    echo "bench-run.sh: $name did not run (exit $status)" >&2
    failed+=("$name")
  fi
}
# Notes a measurement whose prerequisite is missing.
cannot() {
  echo "bench-run.sh: $1 cannot run: $2" >&2
  failed+=("$1")
}

benches=("$build"/bench/bench_*)
if ((${#benches[@]} == 0)); then cannot "native benchmarks" "no bench_* in $build/bench (configure with -DQUILLMOST_BENCH=ON)"; fi
for b in "${benches[@]}"; do
  [ -x "$b" ] && measure "$(basename "$b")" bash "$scripts/loopback-only.sh" "$b" --benchmark_min_time=0.2
done

browser=1
if [ ! -d "$ui/node_modules/playwright-core" ]; then browser=0; why="the interface's packages are not installed"; fi
if ! command -v chromium >/dev/null; then browser=0; why="chromium is not installed"; fi
program="$build/src/app/quillmost"
if ((browser)) && [ -x "$program" ]; then
  measure "first paint" bash "$scripts/loopback-only.sh" node e2e/first-paint.mjs "$program" 5
  measure "first interactive screen" bash "$scripts/loopback-only.sh" node e2e/first-interactive.mjs "$program" 5
elif ((browser)); then
  cannot "first paint and first interactive screen" "$program is not built"
else
  cannot "first paint and first interactive screen" "$why"
fi
# The ride summary's first paint after finish_ride answers, on the built
# interface the program embeds.
if ((browser)) && [ -f "$build/ui/dist/index.html" ]; then
  measure "summary paint" bash "$scripts/loopback-only.sh" node bench/summary-paint.mjs "$build/ui/dist" 7
else
  cannot "summary paint" "${why:-$build/ui/dist is not built}"
fi
# The Kit room's first paint after its door is pressed and its preview's
# frame interval, in software WebGL 2 on the built interface.
if ((browser)) && [ -f "$build/ui/dist/index.html" ]; then
  measure "kit room" bash "$scripts/loopback-only.sh" node bench/kit-room.mjs "$build/ui/dist" 5
else
  cannot "kit room" "${why:-$build/ui/dist is not built}"
fi
# The route editor's first paint after the hub's door and an edit's round
# trip, against the program signed in with the route-maker right.
if [ -x "$1/src/app/quillmost" ] && [ -d "$1/tools" ] && [ -d "$ui/node_modules/playwright-core" ] && command -v chromium >/dev/null; then
  (cd "$ui" && bash "$scripts/loopback-only.sh" node bench/route-editor.mjs "$(cd "$1" && pwd)/tools" "$(cd "$1" && pwd)/src/app/quillmost" 5)
fi
# The interface's world-file reader, on the demo world and on one four times
# its size; the HUD's update per snapshot with 100 riders.
if [ -x "$ui/node_modules/.bin/vite-node" ]; then
  measure "world read" node_modules/.bin/vite-node bench/world-read.ts
  measure "HUD" node_modules/.bin/vite-node bench/hud.ts
  measure "rider feed" node_modules/.bin/vite-node bench/rider-feed.ts
  measure "figures frame" node_modules/.bin/vite-node bench/figures-frame.ts
else
  cannot "world read and HUD" "the interface's packages are not installed"
fi
# The 3D world's frames with 100 riders in software WebGL 2, with the main
# thread's CPU profile kept beside the build.
if ((browser)); then
  measure "3D world frames" bash "$scripts/loopback-only.sh" node bench/world3d-frame.mjs "$build/ui/bench-world3d" 120
else
  cannot "3D world frames" "$why"
fi

if ((${#failed[@]})); then
  echo "bench-run.sh: did not run: $(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')" >&2
  exit 1
fi
