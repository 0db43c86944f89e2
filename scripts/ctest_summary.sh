#!/usr/bin/env bash
# Prints the closing line of a ctest run from its output in the file LOG: "N passed, M failed",
# followed by ", K skipped" when K tests skipped themselves (ctest counts those among the passed
# and lists them as "(Skipped)" under "The following tests did not run:"). Exits 1, printing
# "0 passed, 0 failed (ctest ran no tests)", when the output has no summary.
#
#   bash scripts/ctest_summary.sh LOG
set -euo pipefail

log="$1"
summary="$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)"
if [ -z "$summary" ]; then
  echo "0 passed, 0 failed (ctest ran no tests)"
  exit 1
fi
failed="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")"
total="$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")"
# Disabled tests are listed there too, but ctest leaves them out of the total.
skipped="$(awk '/^The following tests did not run:/ { listing = 1; next }
  listing && !/^[[:space:]]+[0-9]+ - / { listing = 0 }
  listing && / \(Skipped\)$/ { n++ }
  END { print n + 0 }' "$log")"
line="$((total - failed - skipped)) passed, $failed failed"
if [ "$skipped" -gt 0 ]; then line="$line, $skipped skipped"; fi
echo "$line"
