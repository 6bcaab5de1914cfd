#!/usr/bin/env bash
# Runs a Windows program under Debian's wine64, in the prefix named by WINEPREFIX or else in a
# throwaway one beside the build (made once, under a lock, so parallel tests do not race).
set -euo pipefail
wine=/usr/lib/wine/wine64
command -v wine64 >/dev/null 2>&1 && wine=$(command -v wine64)
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/tillhop-wine-$(id -u)}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [[ ! -f $WINEPREFIX/system.reg ]]; then "$wine" wineboot --init >/dev/null 2>&1; fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
