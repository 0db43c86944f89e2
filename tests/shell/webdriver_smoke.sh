#!/usr/bin/env bash
# Runs the WebDriver smoke test of the program under a display of its own (tests/support/
# display_run.sh, with a window manager; the program's set-up held at a FIFO gate the test
# opens), then checks that a second launch leaves one process
# and that a failing context builder exits 101.
# Usage: webdriver_smoke.sh <lumetra> <failing-context program> <work folder>
set -euo pipefail
lumetra=$1 failing=$2 work=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=webdriver_common.sh
source "$here/webdriver_common.sh"
rm -rf "$work" && mkdir -p "$work"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_CONFIG_HOME="$work/config"

if [[ -z "${LUMETRA_SMOKE_INSIDE:-}" ]]; then
  export LUMETRA_SMOKE_INSIDE=1
  exec "$here/../support/display_run.sh" --window-manager "$0" "$@"
fi

mkfifo "$work/setup-gate"
start_webdriver "$work/driver.log" LUMETRA_TEST_SETUP_GATE="$work/setup-gate"
trap stop_webdriver EXIT
node "$here/webdriver_smoke.mjs" "$lumetra" "$webdriver_port" "$work/window.png" "$work/setup-gate"

"$lumetra" >"$work/first.log" 2>&1 &
first=$!
for _ in $(seq 100); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner app.lumetra.Lumetra 2>/dev/null | grep -q true && break
  sleep 0.1
done
"$lumetra"
kill -0 "$first"
[[ $(pgrep -c -x lumetra -P $$ || true) == 1 ]] || { echo "more than one program runs"; exit 1; }
echo "ok: a second launch exits 0 and leaves one process"
kill "$first"; wait "$first" || true

status=0
"$failing" 2>"$work/failing.log" || status=$?
[[ $status == 101 ]] || { echo "a failing context builder exited $status"; exit 1; }
[[ $(wc -l <"$work/failing.log") == 1 ]] || { cat "$work/failing.log"; exit 1; }
echo "ok: a failing context builder exits 101 after one line"
