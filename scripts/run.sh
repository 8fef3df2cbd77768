#!/usr/bin/env bash
# `make run`: the program in its window (Chromium in application mode, with a
# profile folder of its own under the data folder). Without a display or
# without Chromium it prints the address to open and runs until Ctrl-C.
# Extra arguments go to the program. Its outside services are pointed at
# loopback (scripts/loopback-services.sh) unless set already.
#
#   bash scripts/run.sh build/release
set -euo pipefail

build="${1:-build/release}"
if [ "$#" -gt 0 ]; then shift; fi

program="$build/src/app/quillmost"
if [ ! -x "$program" ]; then
  echo "run.sh: $program is not built (make run builds it)" >&2
  exit 1
fi
source "$(dirname "$0")/loopback-services.sh"
exec "$program" "$@"
