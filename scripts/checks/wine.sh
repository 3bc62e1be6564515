#!/usr/bin/env bash
# The Windows build: cross-compiles the engine core, the shell's Windows files and their tests
# with mingw-w64 (the mingw preset) and runs the tests under Wine, in a fresh Wine prefix inside
# the build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."

find_tool() {
  local name=$1 candidate
  for candidate in "$(command -v "$name" || true)" "/usr/lib/wine/$name"; do
    if [[ -n $candidate && -x $candidate ]]; then
      echo "$candidate"
      return 0
    fi
  done
  echo "wine: $name not found (install wine64)" >&2
  return 1
}
wine=$(find_tool wine64)
wineserver=$(find_tool wineserver)

cmake --preset mingw -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" >/dev/null
cmake --build --preset mingw

export WINEPREFIX=$PWD/build/mingw/wineprefix
# Without Mono and Gecko the prefix is made in seconds; nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=${WINEDEBUG:--all}
rm -rf "$WINEPREFIX"
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot --init >/dev/null 2>&1
# wineboot leaves this prefix's wineserver running; the tests reuse it and the trap stops it.

ctest --preset mingw --no-label-summary
