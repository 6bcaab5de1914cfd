#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) under AFL++ for SECONDS each, several at a time,
# then prints each one's executions per second, executions, new paths, stability, seconds run,
# crashes and hangs.
#   scripts/fuzz.sh [SECONDS] [target...]     SECONDS defaults to 60
# FUZZ_JOBS targets run at once (default 4, the most a shared machine should give). The build is
# FUZZ_BUILD (default build-fuzz/: afl-g++, no sanitizers, since AFL++'s shared-memory input does
# not work with AddressSanitizer in this build and forking per input is some fifty times slower).
# Afterwards every input the fuzzer kept, crashes included, is run again through the sanitizer
# build's corpus runners (FUZZ_REPLAY, default build-test/fuzz/fuzz_<target>_corpus), so memory
# and undefined-behaviour faults are caught too. Findings go to
# $FUZZ_BUILD/findings/<target>/default/{crashes,hangs}: copy a crash into fuzz/corpus/<target>/
# once it is fixed, so the corpus test keeps it fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-60}"
shift || true
jobs="${FUZZ_JOBS:-4}"
all=(http_transport json_routes multipart csv_import image_headers gbk_escpos)
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")

command -v afl-fuzz >/dev/null 2>&1 || bash scripts/setup.sh --fuzz

# Debian's clang 14 cannot compile std::expected against libstdc++ 12, and the afl-g++-fast
# plugin refuses Debian's gcc build; afl-g++ (assembler instrumentation) works. No ccache: it
# would not tell instrumented objects from plain ones.
build="${FUZZ_BUILD:-build-fuzz}"
replay="${FUZZ_REPLAY:-build-test/fuzz}"
CC=afl-gcc CXX=afl-g++ AFL_QUIET=1 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTILLHOP_SANITIZE=OFF -DTILLHOP_FUZZ=ON -DTILLHOP_TESTS=OFF \
  -DCCACHE_PROGRAM=CCACHE_PROGRAM-NOTFOUND >/dev/null
AFL_QUIET=1 cmake --build "$build" -j "${TILLHOP_JOBS:-4}" --target "${targets[@]/#/fuzz_}"

export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
export TZ=Asia/Shanghai
findings="$build/findings"
mkdir -p "$findings"

# The shop behind json_routes keeps its database in memory-backed storage where there is some:
# every route commits, and a commit to disk would be most of each input's time.
data_root=$(mktemp -d /dev/shm/tillhop-fuzz-XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$data_root"' EXIT

run() {
  local t="$1" out="$findings/$1"
  # The last run's findings stay one run longer.
  if [[ -d $out ]]; then rm -rf "$out.prev" && mv "$out" "$out.prev"; fi
  mkdir -p "$out"
  # The listener and the shop answer within their half-second limits; the rest of the ten
  # seconds is for a loaded machine. A hang AFL++ keeps may be the machine's: run it again by
  # hand (the fuzz binary reads one input from stdin) before taking it for the target's.
  local limit=2000
  [[ $t == http_transport || $t == json_routes ]] && limit=10000
  TILLHOP_FUZZ_DATA="$data_root/$t" afl-fuzz -i "fuzz/corpus/$t" -o "$out" -V "$secs" -t "$limit" \
    -- "$build/fuzz/fuzz_$t" >"$out/afl.log" 2>&1 ||
    echo "fuzz: $t: afl-fuzz failed, see $out/afl.log"
}

running=0
for t in "${targets[@]}"; do
  run "$t" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

# Every kept input (hangs aside) through the sanitizer build.
for t in "${targets[@]}"; do
  runner="$replay/fuzz_${t}_corpus"
  if [[ ! -x $runner ]]; then
    echo "fuzz: no $runner (build the tests with TILLHOP_SANITIZE=ON): $t not replayed"
    continue
  fi
  dirs=()
  for d in queue crashes; do
    [[ -n $(ls -A "$findings/$t/default/$d" 2>/dev/null | grep -v README) ]] && dirs+=("$findings/$t/default/$d")
  done
  ((${#dirs[@]})) || continue
  # The runner names each input before running it: the last name is the failing one.
  TILLHOP_FUZZ_DATA="$findings/$t/replay-data" "$runner" "${dirs[@]}" >/dev/null 2>"$findings/$t/replay.err" ||
    { echo "fuzz: $t: an input fails under the sanitizers:"; tail -8 "$findings/$t/replay.err"; }
done

stat() { sed -n "s/^$2 *: *//p" "$findings/$1/default/fuzzer_stats" 2>/dev/null || true; }
# new paths: inputs AFL++ kept beyond the seeds; stability: how often one input takes the same
# path twice (the listener's and the shop's threads and stored state make it low for those two).
printf '%-16s %8s %10s %10s %9s %9s %8s %6s\n' target execs/s execs "new paths" stability \
  "run secs" crashes hangs
for t in "${targets[@]}"; do
  printf '%-16s %8s %10s %10s %9s %9s %8s %6s\n' "$t" "$(stat "$t" execs_per_sec)" \
    "$(stat "$t" execs_done)" "$(stat "$t" corpus_found)" "$(stat "$t" stability)" \
    "$(stat "$t" run_time)" "$(stat "$t" saved_crashes)" "$(stat "$t" saved_hangs)"
done
