#!/usr/bin/env bash
# The kill -9 test as a long run: ROUNDS kills (default 40) under CLIENTS writers (default 16),
# against one server build or, with a second, alternating with that baseline run by run, each
# printing what was acknowledged and the kill-to-health times (min/median/max).
#   bench/crash.sh BUILD/crash_test BUILD/tillhop [BASELINE/tillhop] [RUNS]
set -euo pipefail
# Absolute paths: the test starts the server in its own data folder.
test_bin=$(realpath "$1") bin=$(realpath "$2") baseline="${3:+$(realpath "$3")}" runs="${4:-3}"
export TZ=Asia/Shanghai TILLHOP_CRASH_ROUNDS="${ROUNDS:-40}" TILLHOP_CRASH_CLIENTS="${CLIENTS:-16}"
for ((i = 1; i <= runs; i++)); do
  for b in "$bin" ${baseline:+"$baseline"}; do
    echo "== run $i: $b"
    TILLHOP_BIN="$b" "$test_bin" | grep -E '^\[ crash \]|OK|FAILED'
  done
done
