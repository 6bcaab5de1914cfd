#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks what a shop's Linux machine would get:
# the files, the control data, the service unit, and that the installed executable serves.
# Usage: deb_test.sh <build dir> <version>
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
server=""
cleanup() {
  if [[ -n $server ]] && kill -0 "$server" 2>/dev/null; then kill -KILL "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/out/tillhop_${version}_amd64.deb"
[[ -f $deb ]] || { ls "$work/out"; fail "no $deb"; }

# Files in the package.
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/tillhop ./usr/lib/systemd/system/tillhop.service ./etc/default/tillhop \
         ./usr/share/doc/tillhop/README.md; do
  grep -q " $f\$" <<<"$contents" || fail "package lacks $f"
done
# The settings file may hold the first PIN: only its owner reads it.
grep -E ' \./etc/default/tillhop$' <<<"$contents" | grep -q '^-rw-------' || fail "/etc/default/tillhop is not 0600"

# Control data.
info=$(dpkg-deb -I "$deb")
for want in "Package: tillhop" "Version: $version" "Architecture: amd64" "Pre-Depends: adduser"; do
  grep -q "^ $want\$" <<<"$info" || fail "control lacks '$want'"
done
grep -q '^ Depends:.*libsqlite3' <<<"$info" || fail "Depends does not name libsqlite3"
for script in postinst prerm postrm conffiles; do
  grep -qE "^ +[0-9]+ bytes, +[0-9]+ lines +\*? *$script" <<<"$info" || fail "no $script in the control archive"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/default/tillhop || fail "conffiles"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst | grep -q 'adduser --system' || fail "postinst makes no system user"

# The unit: a system user, data in /var/lib/tillhop, loopback unless configured, restarted on failure.
root="$work/root"
dpkg-deb -x "$deb" "$root"
unit="$root/usr/lib/systemd/system/tillhop.service"
for want in "User=tillhop" "StateDirectory=tillhop" "Restart=on-failure" \
            "ExecStart=/usr/bin/tillhop -db /var/lib/tillhop/pos.db \$TILLHOP_OPTS" \
            "EnvironmentFile=-/etc/default/tillhop" "WantedBy=multi-user.target"; do
  grep -qxF "$want" "$unit" || fail "unit lacks '$want'"
done
grep -q -- '-lan\|0\.0\.0\.0' <(grep -v '^#' "$root/etc/default/tillhop") && fail "the service listens beyond loopback by default"
if command -v systemd-analyze >/dev/null 2>&1; then
  # The unit's own syntax, with the executable it names taken from the extracted tree.
  mkdir -p "$work/unit"
  sed "s|/usr/bin/tillhop|$root/usr/bin/tillhop|" "$unit" >"$work/unit/tillhop.service"
  # verify warns about unknown keys and bad values but still exits 0; without a running systemd
  # it may also fail for reasons outside the unit. Every complaint about the unit itself counts.
  out=$(systemd-analyze verify --man=no "$work/unit/tillhop.service" 2>&1) || true
  if grep -q 'tillhop.service:' <<<"$out"; then echo "$out"; fail "systemd-analyze verify"; fi
  [[ -z $out ]] || echo "systemd-analyze: $out"
fi

# The installed executable runs and serves.
exe="$root/usr/bin/tillhop"
"$exe" -version | grep -qx "tillhop $version" || fail "-version"
data="$work/data"
for attempt in 1 2 3 4 5; do
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  "$exe" -addr "127.0.0.1:$port" -db "$data/pos.db" -admin-pin 135790 -no-backup >"$work/server.log" 2>&1 &
  server=$!
  for _ in $(seq 1 300); do
    if ! kill -0 "$server" 2>/dev/null; then break; fi
    if body=$(python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1], timeout=5).read().decode())' \
                "http://127.0.0.1:$port/version" 2>/dev/null) && grep -q "$data/pos.db" <<<"$body"; then
      kill -TERM "$server"
      rc=0
      wait "$server" || rc=$?
      server=""
      [[ $rc -eq 0 ]] || fail "exit status $rc after SIGTERM"
      [[ -f $data/pos.db ]] || fail "no database written"
      echo "package ok: $deb"
      exit 0
    fi
    sleep 0.1
  done
  kill -KILL "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""
done
cat "$work/server.log"
fail "the installed executable did not serve"
