#!/usr/bin/env bash
# Runs the page-guard WebDriver test of the program under a display and session bus of its own
# (tests/support/display_run.sh).
# Usage: page_guard.sh <lumetra> <work folder>
set -euo pipefail
lumetra=$1 work=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rm -rf "$work" && mkdir -p "$work"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_CONFIG_HOME="$work/config"

if [[ -z "${LUMETRA_GUARD_INSIDE:-}" ]]; then
  export LUMETRA_GUARD_INSIDE=1
  exec "$here/../support/display_run.sh" "$0" "$@"
fi

port=$((20000 + RANDOM % 20000))
WebKitWebDriver --port="$port" >"$work/driver.log" 2>&1 &
driver=$!
trap 'kill "$driver" 2>/dev/null || true; wait "$driver" 2>/dev/null || true' EXIT
node "$here/page_guard.mjs" "$lumetra" "$port"
