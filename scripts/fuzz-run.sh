#!/usr/bin/env bash
# Runs every libFuzzer target in the given build folder for a bounded time,
# starting from its seed corpus in fuzz/corpus/<target> when there is one.
set -euo pipefail
build="$1"; seconds="$2"
root="$(cd "$(dirname "$0")/.." && pwd)"
shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
if ((${#targets[@]} == 0)); then echo "no fuzz targets"; exit 0; fi
failed=0
for t in "${targets[@]}"; do
  [ -x "$t" ] || continue
  name="$(basename "$t")"
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  echo "== $name for ${seconds}s"
  if ! "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
       -print_final_stats=0 -artifact_prefix="$build/fuzz-corpus/$name-" \
       "$work" "${seeds[@]}" > "$build/fuzz-corpus/$name.log" 2>&1; then
    echo "!! $name failed:"; tail -40 "$build/fuzz-corpus/$name.log"; failed=1
  fi
done
exit $failed
