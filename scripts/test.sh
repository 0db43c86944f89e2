#!/usr/bin/env bash
# Installs what is missing, builds the dev preset and runs every test, ending with a line
# "N passed, M failed" (with ", K skipped" after it when tests skipped themselves). Extra arguments
# go to ctest (for example: -L unit, -R Settings).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
# The Node.js install-deps.sh found or brought in, first on PATH for the page build (and the page
# tests) that CMake runs.
source scripts/node-tools.sh
node_use || { echo "test: no Node.js for the page build; run scripts/install-deps.sh" >&2; exit 1; }
cmake --preset dev >/dev/null
cmake --build --preset dev

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
ctest --preset dev -j "$(nproc)" "$@" 2>&1 | tee "$log" || status=$?
bash scripts/ctest_summary.sh "$log"
exit "$status"
