#!/usr/bin/env bash
# The dashboard opened and closed a few dozen times with the optimised build, whose memory (unlike
# a sanitized build's) tells what the program keeps of each window. Needs the test desktop.
set -euo pipefail
cd "$(dirname "$0")/../.."

[[ -x build/release/bin/vorpell ]] || cmake --build --preset release --target vorpell
python3 tests/e2e/program_e2e.py build/release/bin/vorpell dashboard_cycles
