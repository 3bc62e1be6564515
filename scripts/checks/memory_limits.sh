#!/usr/bin/env bash
# Pack loads and pack downloads under tight address-space limits end with an error, never a
# signal. The limits need a build without sanitizers, so this runs the optimised build's pack
# loader and pack installer.
set -euo pipefail
cd "$(dirname "$0")/../.."

loader=build/release/bench/soundpack/bench_load_pack
[[ -x $loader ]] || cmake --build --preset release --target bench_load_pack
python3 tests/vorpell/soundpack/load_under_memory_limits.py "$loader"

installer=build/release/bench/commands/bench_install_pack
[[ -x $installer ]] || cmake --build --preset release --target bench_install_pack
python3 tests/commands/fetch/download_under_memory_limits.py "$installer"
