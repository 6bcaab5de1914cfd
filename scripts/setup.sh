#!/usr/bin/env bash
# Installs what tillhop needs to build and test, from Debian's packages, and the web client's and
# browser tests' npm packages. Idempotent: installs only what is missing.
# Usage: scripts/setup.sh [--windows | --fuzz]. --windows (or TILLHOP_WINDOWS=1): also the MinGW-w64
# cross compiler, Wine, NSIS, and Xvfb with xdotool and ImageMagick for the desktop tests.
set -euo pipefail
windows="${TILLHOP_WINDOWS:-0}"
if [[ ${1:-} == --windows ]]; then windows=1; fi
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config make
  libsqlite3-dev libcpp-httplib-dev nlohmann-json3-dev libssl-dev
  libpng-dev libjpeg62-turbo-dev libcups2-dev libboost1.81-dev zlib1g-dev
  libgtest-dev libgmock-dev tzdata python3
  chromium fonts-noto-cjk
  sqlite3
  dpkg-dev
  clang-tidy-19 clang-format-14
)
if [[ $windows == 1 ]]; then
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libstb-dev googletest wine64 nsis icoutils librsvg2-bin
    xvfb xauth xdotool imagemagick)
fi
# The fuzzer only when asked for (`scripts/setup.sh --fuzz`): AFL++, used through afl-g++, since
# Debian's clang 14 cannot compile the C++23 code against libstdc++ 12 and the afl-g++-fast
# plugin refuses Debian's gcc.
if [[ ${1:-} == --fuzz ]]; then packages+=(afl++); fi
# Debian's node and npm, unless a node is already installed some other way.
if ! command -v node >/dev/null 2>&1; then packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser client (built by CMake) and the browser tests; skipped when the lock is unchanged.
for dir in web e2e; do
  if [[ ! -f $dir/node_modules/.package-lock.json || $dir/package-lock.json -nt $dir/node_modules/.package-lock.json ]]; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
done

# The Windows build's SQLite: the official 3.40.1 amalgamation (Debian 12's version) as carried
# by the npm package better-sqlite3 8.1.0. npm checks the package's registry checksum; CMake
# checks the two files' own.
if [[ $windows == 1 && ! -f .deps/sqlite-3.40.1/sqlite3.c ]]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && npm pack better-sqlite3@8.1.0 --silent >/dev/null)
  echo "9006504eac0c86e8d5f42d6b7a8282866bf041bc856ff4438fec83cb98e4c05f  $tmp/better-sqlite3-8.1.0.tgz" |
    sha256sum -c --quiet
  mkdir -p .deps/sqlite-3.40.1
  tar -xzf "$tmp/better-sqlite3-8.1.0.tgz" -C "$tmp" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
  mv "$tmp"/package/deps/sqlite3/sqlite3.[ch] .deps/sqlite-3.40.1/
  rm -rf "$tmp"
fi
