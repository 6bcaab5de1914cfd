#!/usr/bin/env bash
# clang-format over the project's own C++ (src, tests, bench, fuzz) with the repository's
# .clang-format.
#   scripts/format.sh          rewrites the files in place
#   scripts/format.sh --check  lists the files that differ and fails if any do
set -euo pipefail
cd "$(dirname "$0")/.."

fmt=$(command -v clang-format-14 || true)
if [[ -z $fmt ]]; then
  echo "format: clang-format-14 is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
  'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
if [[ ${1:-} != --check ]]; then
  "$fmt" -i "${files[@]}"
  exit 0
fi
bad=0
for f in "${files[@]}"; do
  if ! "$fmt" --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "format: $f differs from .clang-format (scripts/format.sh rewrites it)"
    bad=1
  fi
done
exit $bad
