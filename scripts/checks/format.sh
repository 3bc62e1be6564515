#!/usr/bin/env bash
# The C++ sources keep the layout that .clang-format describes; a file that would change fails the
# run and is named.
set -euo pipefail
cd "$(dirname "$0")/../.."

git ls-files -z -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp' \
  'fuzz/*.cpp' 'fuzz/*.hpp' | xargs -0 clang-format --dry-run --Werror
