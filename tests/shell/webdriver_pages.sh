#!/usr/bin/env bash
# Runs the WebDriver test of the program's own pages under a display of its own with a window
# manager (tests/support/display_run.sh), which maximising needs. Both sessions of the test use
# the same home and data folders, so that what the first stores the second finds.
# Usage: webdriver_pages.sh <lumetra> <work folder>
set -euo pipefail
lumetra=$1 work=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rm -rf "$work" && mkdir -p "$work"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_CONFIG_HOME="$work/config"

if [[ -z "${LUMETRA_PAGES_INSIDE:-}" ]]; then
  export LUMETRA_PAGES_INSIDE=1
  exec "$here/../support/display_run.sh" --window-manager "$0" "$@"
fi

# No download may leave the machine: the program's HTTPS goes to a closed local port.
export https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9
port=$((20000 + RANDOM % 20000))
WebKitWebDriver --port="$port" >"$work/driver.log" 2>&1 &
driver=$!
trap 'kill "$driver" 2>/dev/null || true; wait "$driver" 2>/dev/null || true' EXIT
node "$here/webdriver_pages.mjs" "$lumetra" "$port" "$work"
