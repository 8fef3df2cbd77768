#!/usr/bin/env bash
# Runs every libFuzzer target in the given build folder for a bounded time,
# starting from its seed corpus in fuzz/corpus/<target> when there is one.
#
# Targets run side by side, FUZZ_JOBS at a time (half the processors by
# default), so the whole run takes about (targets / FUZZ_JOBS) * seconds and
# stays bounded as targets are added.
#
# Any sanitizer report stops the target: undefined behaviour too (the fuzz
# build is compiled with -fno-sanitize-recover=undefined, and halt_on_error
# makes that hold even for a check compiled as recoverable). libFuzzer then
# writes the input that did it to <build>/fuzz-corpus/<target>-crash-<sha1>;
# the script names that file and leaves it there, so
#     <build>/fuzz/<target> <that file>
# replays the failure.
set -euo pipefail
build="$1"; seconds="$2"
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${FUZZ_JOBS:-$(( $(nproc) / 2 ))}"
((jobs >= 1)) || jobs=1

# The sanitizer runtimes name functions in a finding's stack only through a
# symbolizer they can find: clang 19's own (llvm-19, installed by setup.sh),
# else the one on PATH. A symbolizer of another version prints wrong names or
# none, so a missing one is said, not guessed.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for s in /usr/lib/llvm-19/bin/llvm-symbolizer "$(command -v llvm-symbolizer-19 || true)"; do
    if [ -n "$s" ] && [ -x "$s" ]; then export ASAN_SYMBOLIZER_PATH="$s"; break; fi
  done
fi
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  echo "!! no llvm-symbolizer for clang 19 (apt-get install llvm-19): findings would print raw addresses" >&2
  exit 1
fi
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export ASAN_OPTIONS="halt_on_error=1:symbolize=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

shopt -s nullglob
targets=()
for t in "$build"/fuzz/fuzz_*; do
  [ -f "$t" ] && [ -x "$t" ] && targets+=("$t")
done
if ((${#targets[@]} == 0)); then echo "no fuzz targets"; exit 0; fi

out="$build/fuzz-corpus"
mkdir -p "$out"

# One target: its log in <out>/<name>.log, its verdict in <out>/<name>.status.
run_one() {
  local t="$1" name work seeds=()
  name="$(basename "$t")"
  work="$out/$name"
  mkdir -p "$work"
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  if "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
       -print_final_stats=0 -artifact_prefix="$out/$name-" \
       "$work" "${seeds[@]}" > "$out/$name.log" 2>&1; then
    echo ok > "$out/$name.status"
  else
    echo failed > "$out/$name.status"
  fi
}

echo "== ${#targets[@]} fuzz targets, ${seconds}s each, $jobs at a time"
running=0
for t in "${targets[@]}"; do
  name="$(basename "$t")"
  rm -f "$out/$name.status"
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  echo "-- $name"
  run_one "$t" &
  running=$((running + 1))
done
wait || true

failed=0
for t in "${targets[@]}"; do
  name="$(basename "$t")"
  if [ "$(cat "$out/$name.status" 2>/dev/null)" != ok ]; then
    failed=1
    echo "!! $name failed:"
    tail -40 "$out/$name.log"
    for artifact in "$out/$name"-crash-* "$out/$name"-leak-* "$out/$name"-timeout-* "$out/$name"-oom-*; do
      echo "!! reproducer kept: $artifact (replay: $t $artifact)"
    done
  fi
done
((failed == 0)) && echo "== every fuzz target ran ${seconds}s without a finding"
exit $failed
