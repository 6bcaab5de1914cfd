#!/usr/bin/env bash
# clang-tidy over the project's own sources with the checks in .clang-tidy.
#   scripts/tidy.sh [build-dir]         the sources changed since the merge-base with main
#   scripts/tidy.sh --all [build-dir]   every source under src/
# The build directory (default build-test) provides compile_commands.json. GCC's flags are
# turned into ones clang 19 reads: its precompiled header and the sanitizers are left out and
# -std=c++23 becomes -std=c++2b (clang-tidy 14 cannot parse libstdc++ 12's <expected>; 19 can).
# libstdc++ 12 calls std::get_temporary_buffer, which clang 19 calls deprecated: not ours to fix.
set -euo pipefail
cd "$(dirname "$0")/.."

all=0
if [[ ${1:-} == --all ]]; then
  all=1
  shift
fi
build=${1:-build-test}
tidy=$(command -v clang-tidy-19 || true)
if [[ -z $tidy ]]; then
  echo "tidy: clang-tidy-19 is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi
if [[ ! -f $build/compile_commands.json ]]; then
  echo "tidy: no $build/compile_commands.json; build first (scripts/build.sh $build)" >&2
  exit 1
fi

db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
python3 - "$build/compile_commands.json" "$db/compile_commands.json" "$PWD/src/" <<'PY'
import json, re, shlex, sys
src, out, root = sys.argv[1:4]
entries = []
for e in json.load(open(src)):
    if not e["file"].startswith(root):
        continue
    args = shlex.split(e["command"])
    kept, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-include":
            skip = True
            continue
        if a == "-Winvalid-pch" or a.startswith("-fsanitize") or a.startswith("-fno-sanitize"):
            continue
        kept.append("-std=c++2b" if a == "-std=c++23" else a)
    entries.append({"directory": e["directory"], "file": e["file"], "arguments": kept})
json.dump(entries, open(out, "w"))
PY

mapfile -t known < <(python3 -c 'import json,sys; print("\n".join(e["file"] for e in json.load(open(sys.argv[1]))))' "$db/compile_commands.json")
files=()
if ((all)); then
  files=("${known[@]}")
else
  base=$(git merge-base HEAD main 2>/dev/null || true)
  if [[ -z $base ]]; then
    echo "tidy: no merge-base with main; checking everything" >&2
    files=("${known[@]}")
  else
    # A changed header brings in the sources of its folder, which are the ones that see it most.
    mapfile -t changed < <( (git diff --name-only "$base" -- src; git ls-files --others --exclude-standard -- src) | sort -u)
    declare -A want=()
    for f in "${changed[@]}"; do
      [[ -f $f ]] || continue
      case $f in
        *.cpp) want[$PWD/$f]=1 ;;
        *.h) for k in "${known[@]}"; do [[ $k == "$PWD/$(dirname "$f")/"* ]] && want[$k]=1; done ;;
      esac
    done
    for k in "${known[@]}"; do [[ -n ${want[$k]:-} ]] && files+=("$k"); done
  fi
fi
if ((${#files[@]} == 0)); then
  echo "tidy: nothing to check"
  exit 0
fi
echo "tidy: ${#files[@]} files"
printf '%s\0' "${files[@]}" |
  xargs -0 -n 4 -P "${TILLHOP_JOBS:-$(nproc)}" "$tidy" -p "$db" --quiet --extra-arg=-Wno-deprecated-declarations 2> >(grep -v "warnings generated" >&2)
