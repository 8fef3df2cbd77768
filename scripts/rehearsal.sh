#!/usr/bin/env bash
# `make rehearsal`: pairs the virtual devices, drives the trainer, rides a
# session on the stand-in session server and plays a workout, printing what
# happens. Without QUILLMOST_BLUETOOTH set by the caller it rides the virtual
# devices; QUILLMOST_BLUETOOTH=bluez (or any other value) uses this machine's
# Bluetooth. Extra arguments go to the rehearsal (e.g. --seconds 60).
#
#   bash scripts/rehearsal.sh build/release [--seconds N]
set -euo pipefail

build="${1:-build/release}"
if [ "$#" -gt 0 ]; then shift; fi

rehearsal="$build/tools/rehearsal/quillmost-rehearsal"
server="$build/tools/session-server/quillmost-session-server"
for program in "$rehearsal" "$server"; do
  if [ ! -x "$program" ]; then
    echo "rehearsal.sh: $program is not built (make rehearsal builds it)" >&2
    exit 1
  fi
done

if [ -z "${QUILLMOST_BLUETOOTH+set}" ]; then
  export QUILLMOST_BLUETOOTH=virtual
fi

exec "$rehearsal" --session-server "$server" "$@"
