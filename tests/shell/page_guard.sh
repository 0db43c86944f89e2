#!/usr/bin/env bash
# Runs the page-guard WebDriver test of the program under a display and session bus of its own
# (tests/support/display_run.sh).
# Usage: page_guard.sh <lumetra> <work folder>
set -euo pipefail
lumetra=$1 work=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=webdriver_common.sh
source "$here/webdriver_common.sh"
rm -rf "$work" && mkdir -p "$work"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_CONFIG_HOME="$work/config"

if [[ -z "${LUMETRA_GUARD_INSIDE:-}" ]]; then
  export LUMETRA_GUARD_INSIDE=1
  exec "$here/../support/display_run.sh" "$0" "$@"
fi

start_webdriver "$work/driver.log"
trap stop_webdriver EXIT
node "$here/page_guard.mjs" "$lumetra" "$webdriver_port"
