#!/usr/bin/env bash
# Installs the interface's packages (ui/node_modules) exactly as
# package-lock.json lists them, when they are missing or older than the lock.
set -euo pipefail

ui="$(cd "$(dirname "$0")/../ui" && pwd)"
if ! command -v npm >/dev/null; then
  echo "ui-install.sh: npm is missing (bash scripts/setup.sh installs it)" >&2
  exit 1
fi
stamp="$ui/node_modules/.package-lock.json"
if [ ! -f "$stamp" ] || [ "$ui/package-lock.json" -nt "$stamp" ]; then
  (cd "$ui" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error)
fi
