#!/usr/bin/env bash
# Runs the WebDriver test of the program's own pages under a display of its own with a window
# manager (tests/support/display_run.sh), which maximising needs. Both sessions of the test use
# the same home and data folders, so that what the first stores the second finds.
# Usage: webdriver_pages.sh <lumetra> <work folder>
set -euo pipefail
lumetra=$1 work=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=webdriver_common.sh
source "$here/webdriver_common.sh"
rm -rf "$work" && mkdir -p "$work"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_CONFIG_HOME="$work/config"

if [[ -z "${LUMETRA_PAGES_INSIDE:-}" ]]; then
  export LUMETRA_PAGES_INSIDE=1
  exec "$here/../support/display_run.sh" --window-manager "$0" "$@"
fi

# No download may leave the machine: the program's HTTPS goes to a closed local port.
export https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9
start_webdriver "$work/driver.log"
trap stop_webdriver EXIT
node "$here/webdriver_pages.mjs" "$lumetra" "$webdriver_port" "$work"
