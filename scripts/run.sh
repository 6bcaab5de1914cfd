#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server on its defaults
# (127.0.0.1:8080, database data/pos.db). Extra arguments go to tillhop.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTILLHOP_TESTS=OFF
exec ./build/tillhop "$@"
