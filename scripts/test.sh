#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# every test; then cross-builds the Windows executable and runs its tests under Wine.
# TILLHOP_SKIP_WINDOWS=1 leaves the Windows part out.
set -euo pipefail
cd "$(dirname "$0")/.."
windows=1
if [[ ${TILLHOP_SKIP_WINDOWS:-0} == 1 ]]; then windows=0; fi
TILLHOP_WINDOWS=$windows bash scripts/setup.sh
bash scripts/build.sh build-test -DCMAKE_BUILD_TYPE=Debug -DTILLHOP_SANITIZE=ON -DTILLHOP_WERROR=ON
(cd build-test && ctest --output-on-failure -j "$(nproc)")
if [[ $windows == 1 ]]; then
  start=$(date +%s)
  bash scripts/build.sh build-win-test -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTILLHOP_LINUX_BUILD="$PWD/build-test"
  # One throwaway Wine prefix for the run (the installer and desktop tests make their own).
  WINEPREFIX=$(mktemp -d /tmp/tillhop-wine-XXXXXX)
  export WINEPREFIX
  trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
  (cd build-win-test && ctest --output-on-failure -j "$(nproc)")
  echo "test: the Windows build and its tests under Wine took $(($(date +%s) - start)) s"
fi
