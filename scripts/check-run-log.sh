#!/usr/bin/env bash
# The start `make run` makes (scripts/run.sh), on a clean data folder and
# without a display, as a check: it fails when the program logs an error
# while it starts and settles, or when the run does not come up at all. A
# rider's first start is read for what went wrong; an error there that is
# not one is noise that hides the real ones.
#
#   bash scripts/check-run-log.sh build/release
set -euo pipefail

build="${1:?usage: check-run-log.sh BUILD}"
here="$(cd "$(dirname "$0")" && pwd)"
dir="$(mktemp -d "${TMPDIR:-/tmp}/zembrane-run-check.XXXXXX")"
group=""
finish() {
  if [ -n "$group" ]; then kill -TERM -- "-$group" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap finish EXIT

# A process group of its own, so that the run, its program and its
# stand-ins are stopped together.
DISPLAY="" WAYLAND_DISPLAY="" QUILLMOST_DATA_DIR="$dir/data" QUILLMOST_LOG_STYLE=never \
  setsid bash "$here/run.sh" "$build" >"$dir/out" 2>"$dir/err" &
group="$!"
for _ in $(seq 1 600); do
  if grep -q "^Open this address in a browser" "$dir/out"; then break; fi
  if ! kill -0 "$group" 2>/dev/null; then break; fi
  sleep 0.1
done
if ! grep -q "^Open this address in a browser" "$dir/out"; then
  echo "check-run-log: the run did not come up; it said:" >&2
  cat "$dir/out" "$dir/err" >&2
  exit 1
fi
# The run offers both of the world's loops: the directory's admission grants
# each, at a session server that is listening.
directory_url="$(sed -n 's/^run\.sh: .*directory \([^ ,]*\),.*/\1/p' "$dir/err" | head -n 1)"
admission="$(curl -sS --fail --cacert "$dir/data/stand-ins/authority/ca.pem" -X POST \
  --data '{"id_token":"check-run-log"}' "$directory_url" 2>&1 || true)"
if ! offered="$(python3 -c 'import json, socket, sys
roads = json.loads(sys.argv[1])["roads"]
for road in roads:
    socket.create_connection((road["host"], road["port"]), timeout=2).close()
print(" ".join(sorted(road["id"] for road in roads)))' "$admission" 2>&1)" ||
  [ "$offered" != "demo-loop demo-loop-reverse" ]; then
  echo "check-run-log: the run does not offer both loops, each at a listening session server:" >&2
  echo "$admission" >&2
  echo "$offered" >&2
  exit 1
fi
# What start-up leaves running (the updater's first check, the kept
# answers) has its say.
sleep 3
kill -TERM -- "-$group" 2>/dev/null || true
wait "$group" 2>/dev/null || true
group=""
if grep -E '^[0-9TZ:.-]+ +error ' "$dir/err" >&2; then
  echo "check-run-log: the start logged the errors above" >&2
  exit 1
fi
echo "check-run-log: a clean start offers $offered and logs no error ($(grep -c '' "$dir/err") lines)"
