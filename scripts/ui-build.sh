#!/usr/bin/env bash
# Builds the interface (ui/) into OUT_DIR with Vite. Installs the interface's
# packages from package-lock.json first when they are missing or older than
# the lock file (npm ci, preferring the local npm cache).
#
#   bash scripts/ui-build.sh OUT_DIR
set -euo pipefail

out="${1:?usage: ui-build.sh OUT_DIR}"
ui="$(cd "$(dirname "$0")/../ui" && pwd)"
bash "$(dirname "$0")/ui-install.sh"
cd "$ui"
node_modules/.bin/vite build --logLevel error --outDir "$out" --emptyOutDir
