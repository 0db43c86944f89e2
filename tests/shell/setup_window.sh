#!/usr/bin/env bash
# Starts the real program after its set-up under a display of its own (tests/support/
# display_run.sh, with a window manager), in a temporary HOME with a small library: the page is
# shown on a light and on a dark desktop with the background each calls for, the library and the
# settings' backup copy are where the set-up puts them, and a configuration folder that cannot be
# made stops the start with "Failed to setup app: ".
# Usage: setup_window.sh <lumetra> <work folder>
set -euo pipefail
lumetra=$1 work=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=webdriver_common.sh
source "$here/webdriver_common.sh"
app=app.lumetra.Lumetra

if [[ -z "${LUMETRA_SETUP_INSIDE:-}" ]]; then
  rm -rf "$work" && mkdir -p "$work"
  export LUMETRA_SETUP_INSIDE=1
  exec "$here/../support/display_run.sh" --window-manager "$0" "$@"
fi

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_CONFIG_HOME="$work/config"
mkdir -p "$work/photos" "$XDG_CONFIG_HOME/$app"
ffmpeg -loglevel error -f lavfi -i color=c=0x3366cc:s=64x48 -frames:v 1 "$work/photos/blue.png"
cat >"$XDG_CONFIG_HOME/$app/settings.json" <<JSON
{"folders": [{"id": "0b7e1c2a-4f7e-4a55-9a57-2f7f3f0c1a10", "path": "$work/photos",
  "addedAt": 1700000000}], "watchFolders": false}
JSON

# light: the window's configured background; dark: the set-up's.
for theme in light:#F4F7F2 Adwaita:dark:#101E17; do
  colour=${theme##*:} name=${theme%:*}
  if [[ $name == light ]]; then
    start_webdriver "$work/driver-$name.log"
  else
    start_webdriver "$work/driver-dark.log" GTK_THEME="$name"
  fi
  status=0
  node "$here/setup_window.mjs" "$lumetra" "$webdriver_port" "$colour" || status=$?
  stop_webdriver
  ((status == 0)) || exit "$status"
done

[[ -f "$XDG_DATA_HOME/$app/index/lumetra.db" ]] || { echo "no library was opened"; exit 1; }
echo "ok: the library is open in the data folder"
grep -qF "\"$work/photos\"" "$XDG_CONFIG_HOME/$app/settings.backup.json" ||
  { echo "settings.backup.json does not hold the library folder"; exit 1; }
echo "ok: the healthy settings got their backup copy"

touch "$work/plain-file"
status=0
XDG_CONFIG_HOME="$work/plain-file" "$lumetra" 2>"$work/stopped.log" || status=$?
[[ $status == 101 ]] || { echo "a failed set-up exited $status"; exit 1; }
grep -q '^Failed to setup app: The file system returned an error: ' "$work/stopped.log" ||
  { cat "$work/stopped.log"; exit 1; }
echo "ok: a configuration folder that cannot be made stops the start"
