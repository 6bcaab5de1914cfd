#!/usr/bin/env bash
# Builds the release executable and the Debian package build/tillhop_<version>_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DTILLHOP_TESTS=OFF
cd build
cpack -G DEB
ls -1 "$PWD"/tillhop_*_amd64.deb
