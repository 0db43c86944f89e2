#!/usr/bin/env bash
# Starts the program where no display can be opened and checks that it ends with a non-zero
# status and says, in one sentence of its own, what it needs.
# Usage: no_display.sh <lumetra> <work folder>
set -euo pipefail
lumetra=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_CONFIG_HOME="$work/config"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

status=0
"$lumetra" </dev/null >"$work/out.log" 2>"$work/err.log" || status=$?
expected="Lumetra needs a graphical desktop session: start it from your desktop, where a display is available."
if [[ $status == 0 || $(cat "$work/err.log") != "$expected" ]]; then
  echo "exit status $status; standard error:"
  cat "$work/err.log"
  exit 1
fi
echo "ok: exit status $status and the one sentence"
