#!/usr/bin/env bash
# Cross-builds tillhop.exe for 64-bit Windows with Debian's MinGW-w64 (installing it when missing).
# Usage: scripts/build-windows.sh [build dir, default build-win] [extra cmake options]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-win}"
shift || true
bash scripts/setup.sh --windows
exec bash scripts/build.sh "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release "$@"
