#!/usr/bin/env bash
# Installs what is missing, builds the dev preset and runs every test, ending with a line
# "N passed, M failed". Extra arguments go to ctest (for example: -L unit, -R Settings).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
ctest --preset dev -j "$(nproc)" "$@" 2>&1 | tee "$log" || status=$?
summary="$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)"
if [ -z "$summary" ]; then
  echo "0 passed, 0 failed (ctest ran no tests)"
  exit 1
fi
failed="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")"
total="$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")"
echo "$((total - failed)) passed, $failed failed"
exit "$status"
