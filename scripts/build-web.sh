#!/usr/bin/env bash
# Builds the browser client into <out dir> (called by the CMake build). Installs the client's
# packages first when they are missing or older than the lock file.
set -euo pipefail
out="$1"
cd "$(dirname "$0")/../web"
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi
exec node node_modules/vite/bin/vite.js build --logLevel warn --outDir "$out" --emptyOutDir
