#!/usr/bin/env bash
# Pack loads under tight address-space limits end with a load error, never a signal. The limits
# need a build without sanitizers, so this runs the optimised build's pack loader.
set -euo pipefail
cd "$(dirname "$0")/../.."

loader=build/release/bench/soundpack/bench_load_pack
[[ -x $loader ]] || cmake --build --preset release --target bench_load_pack
python3 tests/vorpell/soundpack/load_under_memory_limits.py "$loader"
