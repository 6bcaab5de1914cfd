#!/usr/bin/env bash
# The installer as a shop runs it, silently (/S) under Wine in a prefix of its own: the program
# lands under Program Files with its shortcuts, the installed executable serves on the data
# folder under %LOCALAPPDATA%, and the uninstaller removes the program but keeps the data.
# Usage: installer_test.sh <setup.exe> <wine runner>
set -euo pipefail
setup="$1" wine="$2"
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/tillhop-setup-XXXXXX)
pid=""
cleanup() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$wine" "$setup" /S || fail "the installer exited with $?"
drive="$WINEPREFIX/drive_c"
prog="$drive/Program Files/Tillhop"
[[ -f $prog/tillhop.exe && -f $prog/tillhopw.exe && -f $prog/uninstall.exe ]] ||
  fail "program files missing: $(ls "$prog" 2>&1)"
user_dir=$(find "$drive/users" -maxdepth 1 -mindepth 1 -type d ! -name Public | head -n1)
data="$user_dir/AppData/Local/Tillhop/data"
[[ -d $data ]] || fail "no data folder at $data"
ls "$user_dir/Desktop/Tillhop.lnk" "$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tillhop/Tillhop.lnk" >/dev/null ||
  fail "shortcuts missing"
echo "installed: $(ls "$prog" | tr '\n' ' ')"

# The installed program on the installed data folder, as the shortcut starts it.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$wine" "C:\\Program Files\\Tillhop\\tillhop.exe" -addr "127.0.0.1:$port" \
  -db 'C:\users\'"$(basename "$user_dir")"'\AppData\Local\Tillhop\data\pos.db' -no-open -no-tray \
  >"$WINEPREFIX/run.out" 2>"$WINEPREFIX/run.err" </dev/null &
pid=$!
for _ in $(seq 1 600); do
  if curl -fs "http://127.0.0.1:$port/pos/v1/health" >/dev/null 2>&1; then break; fi
  kill -0 "$pid" 2>/dev/null || fail "the installed program exited: $(cat "$WINEPREFIX/run.err")"
  sleep 0.2
done
curl -fs "http://127.0.0.1:$port/pos/v1/health" | grep -q '"status":"ok"' || fail "no health"
kill -INT "$pid"
wait "$pid" || fail "the installed program did not stop cleanly"
pid=""
[[ -f $data/pos.db ]] || fail "no database in the data folder"

# The uninstaller runs on from a copy of itself in the temp folder: wait for it to finish.
"$wine" "C:\\Program Files\\Tillhop\\uninstall.exe" /S
for _ in $(seq 1 600); do
  [[ -e $prog/tillhop.exe || -e $prog/tillhopw.exe || -e $prog/uninstall.exe ||
    -e $user_dir/Desktop/Tillhop.lnk ]] || break
  sleep 0.2
done
[[ ! -e $prog/tillhop.exe && ! -e $prog/tillhopw.exe ]] || fail "the program is still there"
[[ ! -e $user_dir/Desktop/Tillhop.lnk ]] || fail "the desktop shortcut is still there"
[[ -f $data/pos.db ]] || fail "the uninstaller removed the shop's data"
echo "uninstalled; data kept: $(ls "$data" | tr '\n' ' ')"
