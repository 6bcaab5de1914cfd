#!/usr/bin/env bash
# Runs a Windows program under Debian's wine64, in the prefix named by WINEPREFIX or else in a
# throwaway one beside the build (made once, under a lock, so parallel tests do not race).
# A caller reading the output through a pipe (ctest) gets it through files: Wine's background
# programs (the desktop, services) inherit the output of the program that started them and live
# on, and the caller would wait for them to end.
set -euo pipefail
wine=/usr/lib/wine/wine64
command -v wine64 >/dev/null 2>&1 && wine=$(command -v wine64)
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/tillhop-wine-$(id -u)}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# The Wine server writes system.reg when it likes; the prefix is ready once wineboot returned.
ready=$WINEPREFIX/.tillhop-ready
if [[ ! -f $ready ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    # Not with fd 9: the Wine server and services that wineboot leaves running would hold the
    # lock, and every other test would wait for them to end.
    if [[ ! -f $ready ]]; then
      "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&-
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# Output to a file or a terminal is Wine's own; a pipe gets the output once the program ended.
if [[ ! -p /dev/stdout && ! -p /dev/stderr ]]; then exec "$wine" "$@"; fi
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
rc=0
"$wine" "$@" >"$out" 2>"$err" || rc=$?
cat "$out"
cat "$err" >&2
exit "$rc"
