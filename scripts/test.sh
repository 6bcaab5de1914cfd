#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build-test -DCMAKE_BUILD_TYPE=Debug -DTILLHOP_SANITIZE=ON -DTILLHOP_WERROR=ON
cd build-test
ctest --output-on-failure -j "$(nproc)"
