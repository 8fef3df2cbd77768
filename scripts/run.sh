#!/usr/bin/env bash
# `make run`: the program in its window (Chromium in application mode, with a
# profile folder of its own under the data folder), with the loopback
# stand-ins a rider needs started beside it: the sign-in issuer, the
# directory (whose admission grants the demo road), and the session server
# riding that road; the virtual Bluetooth adapter unless real hardware is
# asked for. The program trusts the stand-ins' authority for this run only,
# through the development setting QUILLMOST_DEV_AUTHORITY; the stand-ins
# stop when the program ends. Without a display or without Chromium it
# prints the address to open and runs until Ctrl-C. Extra arguments go to the
# program. A second start hands over to the window already open.
#
#   bash scripts/run.sh build/release [--hardware] [program arguments]
#   QUILLMOST_RUN_TIME_SCALE=4 bash scripts/run.sh   (the session server's clock)
set -euo pipefail

build="${1:-build/release}"
if [ "$#" -gt 0 ]; then shift; fi
hardware=0
if [ "${1:-}" = "--hardware" ]; then
  hardware=1
  shift
fi

program="$build/src/app/quillmost"
issuer="$build/tools/issuer-stand-in/quillmost-issuer"
directory="$build/tools/directory-stand-in/quillmost-directory"
session="$build/tools/session-server/quillmost-session-server"
for p in "$program" "$issuer" "$directory" "$session"; do
  if [ ! -x "$p" ]; then
    echo "run.sh: $p is not built (make run builds it)" >&2
    exit 1
  fi
done
worlds="$(cd "$(dirname "$0")/../worlds" && pwd)"
road="demo-loop"

run_dir="$(mktemp -d "${TMPDIR:-/tmp}/zembrane-run.XXXXXX")"
children=()
stop_children() {
  for pid in "${children[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$run_dir"
}
trap stop_children EXIT
trap 'exit 130' INT TERM

# Starts a stand-in with its output in $run_dir/NAME.out and waits until it
# says "ready" (or ends, which stops the run).
start() {
  local name="$1"
  shift
  "$@" >"$run_dir/$name.out" 2>"$run_dir/$name.err" &
  children+=("$!")
  local pid="$!"
  for _ in $(seq 1 200); do
    if grep -qx ready "$run_dir/$name.out"; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.05
  done
  echo "run.sh: the $name stand-in did not start:" >&2
  cat "$run_dir/$name.err" >&2
  exit 1
}
# The value after "KEY=" or "KEY " on a line of a stand-in's output.
said() { sed -n "s/^$2[= ]//p" "$run_dir/$1.out" | head -n 1; }

# The server says which version of the road it rides: the manifest's hash.
ride_sha256="$(python3 -c 'import json, sys
for e in json.load(open(sys.argv[1]))["worlds"]:
    if e.get("route_id") == sys.argv[2]: print(e.get("ride_sha256", ""))' "$worlds/manifest.json" "$road")"
start session "$session" --port 0 --route "$worlds/$road.ride.json" --ride-sha256 "$ride_sha256" \
  --time-scale "${QUILLMOST_RUN_TIME_SCALE:-1}"
start directory "$directory" --port 0 --session-server "127.0.0.1:$(said session tcp_port)" --road "$road:Lakeside Hills loop"
start issuer "$issuer" --port 0 --dir "$run_dir/issuer"

# Both stand-ins made an authority of their own: the program trusts the two,
# for this run only.
cat "$(said directory ca)" "$(said issuer authority)" >"$run_dir/authority.pem"
export QUILLMOST_DEV_AUTHORITY="$run_dir/authority.pem"
export QUILLMOST_DIRECTORY_URL="$(said directory address)"
export QUILLMOST_ISSUER="$(said issuer issuer)"
if [ "$hardware" = 0 ]; then export QUILLMOST_BLUETOOTH="${QUILLMOST_BLUETOOTH:-virtual}"; fi
# The services with no stand-in here go to a closed loopback port.
source "$(dirname "$0")/loopback-services.sh"

echo "run.sh: issuer $QUILLMOST_ISSUER, directory $QUILLMOST_DIRECTORY_URL, session server 127.0.0.1:$(said session tcp_port) ($road)" >&2
"$program" "$@"
