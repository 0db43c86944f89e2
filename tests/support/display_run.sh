#!/usr/bin/env bash
# Runs one command under a display of its own: a fresh Xvfb, optionally a window manager, and a
# private session bus, all inside a PID namespace of their own, so that nothing the command
# starts (web processes, drivers, the program under test) outlives it.
# Usage: display_run.sh [--window-manager] [--] command [args...]
# The command's exit status is the wrapper's.
set -euo pipefail

window_manager=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --window-manager) window_manager=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[[ $# -gt 0 ]] || { echo "usage: display_run.sh [--window-manager] [--] command [args...]" >&2; exit 2; }

if [[ -z "${LUMETRA_DISPLAY_INSIDE:-}" ]]; then
  export LUMETRA_DISPLAY_INSIDE=1
  flags=()
  ((window_manager)) && flags+=(--window-manager)
  # A PID namespace ends every process in it when its first process exits. Without the right to
  # make one (an unprivileged container), a user namespace grants it; failing both, the display
  # still runs, and the exit trap below ends what it started.
  for prefix in "unshare --pid --fork --kill-child --mount-proc" \
                "unshare --user --map-root-user --pid --fork --kill-child --mount-proc"; do
    if $prefix true 2>/dev/null; then
      exec $prefix "$0" "${flags[@]}" -- "$@"
    fi
  done
  echo "display_run.sh: no PID namespace here; running without one" >&2
fi

work=$(mktemp -d)
xvfb=""
wm=""
cleanup() {
  [[ -n "$wm" ]] && kill "$wm" 2>/dev/null
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb's own choice (-displayfd) starts at :0 and, across PID namespaces, takes a lock whose
# owner it cannot see for stale; so pick a random number whose lock file is absent instead.
started=0
for _ in $(seq 20); do
  number=$((200 + RANDOM % 30000))
  [[ -e "/tmp/.X$number-lock" || -e "/tmp/.X11-unix/X$number" ]] && continue
  Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 200); do
    kill -0 "$xvfb" 2>/dev/null || break
    if xdpyinfo -display ":$number" >/dev/null 2>&1; then started=1; break; fi
    sleep 0.05
  done
  ((started)) && break
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true
  xvfb=""
done
((started)) || { cat "$work/xvfb.log" >&2; echo "display_run.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"

if ((window_manager)); then
  openbox --sm-disable >"$work/wm.log" 2>&1 &
  wm=$!
  # The window manager owns the root window's _NET_SUPPORTING_WM_CHECK once it runs.
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
fi

status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
