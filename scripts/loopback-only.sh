#!/usr/bin/env bash
# Runs a command where nothing but loopback exists: in a network namespace of
# its own whose only interface, lo, is brought up. A call that would leave the
# machine fails at once ("Network is unreachable", no name resolves) instead
# of leaving it.
#
#   bash scripts/loopback-only.sh COMMAND [ARGUMENTS…]
#
# Needs root (CI runs as root) or unprivileged user namespaces (then the
# command runs as root inside a user namespace of its own).
set -euo pipefail

if [ "$#" -eq 0 ]; then
  echo "usage: loopback-only.sh COMMAND [ARGUMENTS…]" >&2
  exit 2
fi

if [ "$(id -u)" -eq 0 ]; then
  namespace=(unshare --net)
else
  namespace=(unshare --net --map-root-user)
fi
ip_program="$(command -v ip || echo /usr/sbin/ip)"
exec "${namespace[@]}" -- bash -c '"$0" link set lo up && exec "$@"' "$ip_program" "$@"
