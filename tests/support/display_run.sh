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
# A display server or window manager that ended before the command did is reported, with what it
# printed, since the command's failure then lies there; a clean end of the command stays a success.
cleanup() {
  local name pid
  for name in wm xvfb; do
    pid=${!name}
    [[ -n "$pid" ]] || continue
    if ! kill "$pid" 2>/dev/null; then
      echo "display_run.sh: $name ended early:" >&2
      cat "$work/$name.log" >&2 || true
    fi
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb's own choice (-displayfd) starts at :0 and, across PID namespaces, takes a lock whose
# owner it cannot see for stale; so pick a random number whose lock file is absent instead.
started=0
for _ in $(seq 20); do
  number=$((200 + RANDOM % 30000))
  [[ -e "/tmp/.X$number-lock" || -e "/tmp/.X11-unix/X$number" ]] && continue
  # -noreset: by default the server resets when its last client leaves, refusing connections
  # meanwhile, so the client after the readiness probe below (the window manager, or the command)
  # could fail to open the display at all.
  Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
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
  # The window manager sets the root window's _NET_SUPPORTING_WM_CHECK once it has taken over
  # the screen; windows mapped before then are never managed, and requests such as maximizing
  # them are lost, so the command starts only after it. A slow start on a loaded machine is
  # waited for; a window manager that dies, or never comes up, fails the run.
  managed=0
  for _ in $(seq 1200); do
    kill -0 "$wm" 2>/dev/null || break
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
      managed=1
      break
    fi
    sleep 0.1
  done
  ((managed)) || { cat "$work/wm.log" >&2; echo "display_run.sh: the window manager did not start" >&2; exit 1; }
fi

status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
