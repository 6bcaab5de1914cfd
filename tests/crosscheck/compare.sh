#!/usr/bin/env bash
# Runs the crosscheck tool of the Linux build and of the Windows build (under Wine) and compares
# their files byte for byte. Usage: compare.sh <linux tool> <windows tool> <wine runner>
set -euo pipefail
linux_tool="$1" windows_tool="$2" wine="$3"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/linux" "$tmp/windows"
TZ=Asia/Shanghai "$linux_tool" "$tmp/linux"
TZ=Asia/Shanghai "$wine" "$windows_tool" "Z:${tmp//\//\\}\\windows" "Z:${tmp//\//\\}\\linux\\pictures"
status=0
for f in receipt.bin pin.hex products.csv daily.csv gbk.txt pictures.txt; do
  if [[ ! -s $tmp/linux/$f ]]; then echo "missing or empty: linux/$f"; status=1; continue; fi
  if cmp -s "$tmp/linux/$f" "$tmp/windows/$f"; then
    echo "identical: $f ($(stat -c %s "$tmp/linux/$f") bytes)"
  else
    echo "DIFFERENT: $f"
    diff <(od -An -tx1 -v -w16 "$tmp/linux/$f") <(od -An -tx1 -v -w16 "$tmp/windows/$f") | head -20 || true
    status=1
  fi
done
exit $status
