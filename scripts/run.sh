#!/usr/bin/env bash
# `make run`: the program in its window (Chromium in application mode, with a
# profile folder of its own under the data folder), with the loopback
# stand-ins a rider needs started beside it: the sign-in issuer, the
# directory (whose admission grants the demo world's two loops), and a
# session server for each loop, riding it for every ride of the run with the
# catalogue's group pacers, the update host (offering nothing); the virtual Bluetooth adapter
# unless real hardware is asked for. The stand-ins keep their authority and
# the issuer its accounts in `stand-ins/` under the data folder, so a second
# run finds the rider still signed in. The program trusts that authority
# through the development setting QUILLMOST_DEV_AUTHORITY, and its Chromium
# (window and sign-in page) accepts exactly the stand-ins' pinned key
# (QUILLMOST_DEV_SPKI); the stand-ins stop when the program ends. Without a display or without Chromium it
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
update_host="$build/tools/update-host-stand-in/quillmost-update-host"
for p in "$program" "$issuer" "$directory" "$session" "$update_host"; do
  if [ ! -x "$p" ]; then
    echo "run.sh: $p is not built (make run builds it)" >&2
    exit 1
  fi
done
worlds="$(cd "$(dirname "$0")/../worlds" && pwd)"
roads=(demo-loop demo-loop-reverse)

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

# The stand-ins' own folder under the program's data folder (the program's
# own rules: QUILLMOST_DATA_DIR, else an absolute XDG_DATA_HOME, else
# ~/.local/share).
data_home="${XDG_DATA_HOME:-}"
case "$data_home" in /*) ;; *) data_home="$HOME/.local/share" ;; esac
data="${QUILLMOST_DATA_DIR:-$data_home/com.zembrane.desktop}"
kept="$data/stand-ins"
mkdir -p "$kept"
chmod 700 "$kept"

# One authority and one loopback certificate for every run, made once (and
# again a month before they expire); the key never leaves this folder.
authority="$kept/authority"
if ! openssl x509 -checkend 2592000 -noout -in "$authority/server.pem" >/dev/null 2>&1; then
  rm -rf "$authority"
  mkdir -m 700 "$authority"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 825 \
    -subj "/CN=Zembrane make run authority" -keyout "$authority/ca.key" -out "$authority/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$authority/server.key" -out "$authority/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$authority/server.ext"
  openssl x509 -req -in "$authority/server.csr" -CA "$authority/ca.pem" -CAkey "$authority/ca.key" \
    -CAcreateserial -days 800 -extfile "$authority/server.ext" -out "$authority/server.pem" 2>/dev/null
  chmod 600 "$authority/"*.key
fi
cert=(--cert "$authority/server.pem" --key "$authority/server.key")

# The world's two loops, each ridden by a session server of its own for
# every ride of the run: it says which version of its road it rides (the
# manifest's hash) and rides the pacers of the catalogue's groups that name
# it. The directory grants both, each at its server.
directory_roads=()
served=()
mapfile -t road_lines < <(python3 -c 'import json, sys
m = json.load(open(sys.argv[1]))
for road in sys.argv[2:]:
    world = next((e for e in m["worlds"] if e.get("route_id") == road), {})
    pacers = [g["pacer"] for g in m.get("groups", []) if road in g.get("roads", [])]
    print(road, world.get("ride_sha256", "") or "-", ",".join(pacers) or "-", world.get("name", road))' \
  "$worlds/manifest.json" "${roads[@]}")
if [ "${#road_lines[@]}" -ne "${#roads[@]}" ]; then
  echo "run.sh: the world's manifest could not be read for its roads" >&2
  exit 1
fi
for line in "${road_lines[@]}"; do
  read -r road ride_sha256 pacers name <<<"$line"
  session_args=(--port 0 --route "$worlds/$road.ride.json" --time-scale "${QUILLMOST_RUN_TIME_SCALE:-1}" --keep-serving true)
  if [ "$ride_sha256" != "-" ]; then session_args+=(--ride-sha256 "$ride_sha256"); fi
  if [ "$pacers" != "-" ]; then session_args+=(--pacers "$pacers"); fi
  start "session-$road" "$session" "${session_args[@]}"
  address="127.0.0.1:$(said "session-$road" tcp_port)"
  directory_roads+=(--session-server "$address" --road "$road:$name")
  served+=("$road at $address")
done
# Rides are credited (the level moves) and the rider may make routes.
start directory "$directory" --port 0 "${directory_roads[@]}" \
  --tls-cert "$authority/server.pem" --tls-key "$authority/server.key" --credit-rides --route-maker
start issuer "$issuer" --port 0 --dir "$run_dir/issuer" "${cert[@]}" --accounts "$kept/issuer-accounts"
start update "$update_host" --port 0 --dir "$run_dir/update" "${cert[@]}"
# The update host offers nothing: this build is the newest there is.
curl -sS --fail --cacert "$authority/ca.pem" -X POST --data '{"manifest":"no-content"}' \
  "$(said update update)/stand-in/release" >/dev/null

export QUILLMOST_DEV_AUTHORITY="$authority/ca.pem"
# Chromium takes exactly this key's certificate for the run; no other
# certificate error is passed over.
QUILLMOST_DEV_SPKI="$(openssl x509 -in "$authority/server.pem" -pubkey -noout | openssl pkey -pubin -outform der |
  openssl dgst -sha256 -binary | base64)"
export QUILLMOST_DEV_SPKI
export QUILLMOST_DIRECTORY_URL="$(said directory address)"
export QUILLMOST_ISSUER="$(said issuer issuer)"
export QUILLMOST_UPDATE_HOST="$(said update update)"
if [ "$hardware" = 0 ]; then export QUILLMOST_BLUETOOTH="${QUILLMOST_BLUETOOTH:-virtual}"; fi
# The services with no stand-in here go to a closed loopback port.
source "$(dirname "$0")/loopback-services.sh"

echo "run.sh: issuer $QUILLMOST_ISSUER, directory $QUILLMOST_DIRECTORY_URL, session servers: ${served[*]}" >&2
"$program" "$@"
