#!/usr/bin/env bash
# The optimised build told to end at once while its threads are inside the network and TLS
# libraries (right after it starts, during an update download): it must end with exit code 0
# every time. Needs the test desktop.
set -euo pipefail
cd "$(dirname "$0")/../.."

[[ -x build/release/bin/vorpell ]] || cmake --build --preset release --target vorpell
# The library that routes the program's requests to the local HTTPS server, as the e2e tests
# preload it; the release preset builds no tests, and it links nothing.
mkdir -p build/release/e2e
cc -O2 -shared -fPIC -fvisibility=hidden -o build/release/e2e/libe2e_https_to_loopback.so \
  tests/e2e/https_to_loopback.c -ldl
python3 tests/e2e/ending_e2e.py build/release/bin/vorpell \
  build/release/e2e/libe2e_https_to_loopback.so
