#!/usr/bin/env bash
# Builds tillhop. Usage: scripts/build.sh <build dir> [extra cmake options]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
jobs="${TILLHOP_JOBS:-$(nproc)}"
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
