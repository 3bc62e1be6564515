#!/usr/bin/env bash
# Lets a newcomer hear the program without a desktop of their own: starts a private X server,
# session bus and sound server, runs the program with a generated tone pack, types a few keys
# and writes what the sound server played to a .wav file.
#
#   tests/e2e/listen.sh [PROGRAM] [OUT.wav]     (defaults: build/dev/bin/vorpell, vorpell-keys.wav)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=$(realpath "${1:-$root/build/dev/bin/vorpell}")
out=$(realpath "${2:-vorpell-keys.wav}")
export VORPELL_RUN_DIR=$(mktemp -d)
cd "$root"
source scripts/lib/services.sh
for service in scripts/services/*.sh; do source "$service"; done
python3 tests/e2e/program_e2e.py "$program" --listen "$out"
echo "wrote $out: a, s, d pressed and released, then f held for 1.5 s"
