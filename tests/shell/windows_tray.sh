#!/usr/bin/env bash
# The real program's windows, tray and global shortcut under a display of its own (tests/support/
# display_run.sh, with openbox and a private session bus): the quick-search window exists hidden
# at start, its page loaded once the main page has painted, and Alt+Shift+Space toggles it, centred and focused, its page told each time; it hides
# when another window is activated; the tray item a stand-in host sees holds the menu in order and
# its entries open, bring back and quit; a second launch brings back the hidden main window;
# closing main hides it or, with keepInTray off, ends the program with status 0; a key another
# client holds leaves the program without a shortcut; without a tray host closing main ends the
# program even with keepInTray on, since nothing could bring the window back. A screenshot of the quick window over main
# is left in the work folder for review.
# Usage: windows_tray.sh <lumetra> <x11_key_grab> <fake_tray_watcher> <work folder>
set -euo pipefail
lumetra=$1 key_grab=$2 tray_watcher=$3 work=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
app=app.lumetra.Lumetra

if [[ -z "${LUMETRA_WINDOWS_INSIDE:-}" ]]; then
  rm -rf "$work" && mkdir -p "$work"
  export LUMETRA_WINDOWS_INSIDE=1
  exec "$here/../support/display_run.sh" --window-manager "$0" "$@"
fi

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" LUMETRA_REPORT_PAGE_TITLES=1 \
  LUMETRA_REPORT_FIRST_PAINT=1
mkdir -p "$HOME" "$XDG_CONFIG_HOME/$app" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

program="" watcher="" grabber=""
finish() {
  [[ -n "$program" ]] && kill "$program" 2>/dev/null
  [[ -n "$watcher" ]] && kill "$watcher" 2>/dev/null
  [[ -n "$grabber" ]] && kill "$grabber" 2>/dev/null
  wait 2>/dev/null || true
}
trap finish EXIT

fail() { echo "FAIL: $*"; exit 1; }
ok() { echo "ok: $*"; }

# Waits until the command succeeds. The deadline only turns a hang into a failure: a debug build
# starting its web views on two busy cores takes well over the 20 s of an idle one.
until_true() {
  for _ in $(seq 1200); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

quick_exists() { xdotool search --name '^Quick search$' >/dev/null; }
quick_visible() { xdotool search --onlyvisible --name '^Quick search$' >/dev/null; }
quick_hidden() { ! quick_visible; }
main_visible() { xdotool search --onlyvisible --name '^Lumetra$' >/dev/null; }
main_hidden() { ! main_visible; }
quick_focused() { [[ $(xdotool getactivewindow getwindowname) == "Quick search" ]]; }
main_focused() { [[ $(xdotool getactivewindow getwindowname) == "Lumetra" ]]; }
shown_count() { grep -c '^page-title quick Quick search, shown' "$work/program.log" || true; }
shown_times() { [[ $(shown_count) == "$1" ]]; }
gone() { ! kill -0 "$1" 2>/dev/null; }

# Starts the program in the background with its output in program.log.
start_program() {
  "$lumetra" >"$work/program.log" 2>"$work/program.err" &
  program=$!
  until_true main_visible || { cat "$work/program.err"; fail "the main window did not appear"; }
  until_true grep -q '^page-title quick Quick search$' "$work/program.log" ||
    fail "the quick page did not load"
}

# Ends the running program by its id.
stop_program() {
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  program=""
}

# Checks that the running program ends, with status 0, after `what`.
ends_with_zero() {
  until_true gone "$program" || fail "$1 did not end the program"
  local status=0
  wait "$program" || status=$?
  program=""
  [[ $status == 0 ]] || fail "$1 ended the program with status $status"
}

# The stand-in tray host first, so the item finds it when it starts.
mkfifo "$work/tray-in"
"$tray_watcher" <"$work/tray-in" >"$work/tray.log" 2>&1 &
watcher=$!
exec 3>"$work/tray-in"
until_true grep -q '^watching$' "$work/tray.log" || fail "the stand-in tray host did not start"

start_program
quick_exists || fail "no quick-search window at start"
quick_hidden || fail "the quick-search window is visible at start"
ok "the quick-search window exists hidden at start"
# Its page loads only once the main window's page has painted, not beside that first load.
painted=$(grep -n -m1 '^first-paint ' "$work/program.log" | cut -d: -f1)
quick_titled=$(grep -n -m1 '^page-title quick ' "$work/program.log" | cut -d: -f1)
[[ -n "$painted" && "$painted" -lt "$quick_titled" ]] ||
  fail "the quick page loaded before the main page painted"
ok "the quick page loads after the main page's first paint"

xdotool key alt+shift+space
until_true quick_visible || fail "the shortcut did not show the quick window"
until_true quick_focused || fail "the shown quick window has no focus"
quick=$(xdotool search --onlyvisible --name '^Quick search$' | head -1)
geometry=$(xdotool getwindowgeometry "$quick")
grep -q 'Position: 300,170' <<<"$geometry" || fail "not centred: $geometry"
grep -q 'Geometry: 680x460' <<<"$geometry" || fail "wrong size: $geometry"
until_true shown_times 1 || fail "the page was not told it was shown"
ok "the shortcut shows the quick window centred, 680x460, focused, and tells its page"

sleep 1  # the screenshot wants painted pages
import -window root "$work/quick-over-main.png"

xdotool key alt+shift+space
until_true quick_hidden || fail "the shortcut did not hide the focused quick window"
ok "the shortcut hides the focused quick window"

xdotool key alt+shift+space
until_true quick_focused || fail "the shortcut did not show the quick window again"
until_true shown_times 2 || fail "the page was not told on the second show"
main=$(xdotool search --onlyvisible --name '^Lumetra$' | head -1)
xdotool windowactivate "$main"
until_true quick_hidden || fail "the quick window stayed when another window was activated"
ok "activating another window hides the quick window"

until_true main_focused || fail "the main window did not take the focus"
xdotool key alt+shift+space
until_true quick_focused || fail "the shortcut did not bring the quick window over a focused main"
until_true shown_times 3 || fail "the page was not told on the third show"
ok "the shortcut brings the quick window to the front while another window has focus"

# The tray.
until_true grep -q '^registered$' "$work/tray.log" || fail "the tray item did not register"
until_true grep -q '^menu ' "$work/tray.log" || { cat "$work/tray.log"; fail "no tray menu"; }
grep -qx 'title Lumetra' "$work/tray.log" || { cat "$work/tray.log"; fail "the tray title"; }
grep -qx 'menu Open Lumetra|Quick search|-|Quit Lumetra' "$work/tray.log" ||
  { cat "$work/tray.log"; fail "the tray menu is not in order"; }
ok "the tray item registers with the title Lumetra and its menu in order"

# A close of the quick window by the window manager destroys it: the shortcut then does nothing,
# the tray's "Quick search" makes it anew. The program takes its X events in the order the server
# sent them, so the shortcut's press is handled before the close of main that the manager sends
# after it: once main is hidden, a quick window the shortcut made would exist.
until_true quick_focused || fail "the quick window lost its focus"
xdotool key alt+F4
until_true bash -c "! xdotool search --name '^Quick search\$'" ||
  fail "closing the quick window did not destroy it"
xdotool key alt+shift+space

xdotool windowactivate "$main"
until_true main_focused || fail "the main window did not take the focus back"
xdotool key alt+F4
until_true main_hidden || fail "closing main with keepInTray on did not hide it"
kill -0 "$program" || fail "closing main with keepInTray on ended the program"
ok "closing main with keepInTray on hides it"

quick_exists && fail "the shortcut made a destroyed quick window anew"
echo "click Quick search" >&3
until_true quick_visible || fail "the tray's Quick search did not make and show the window"
ok "the tray's Quick search makes a destroyed quick window anew; the shortcut does not"

echo "click Open Lumetra" >&3
until_true main_visible || fail "the tray's Open Lumetra did not bring main back"
ok "the tray's Open Lumetra brings main back"

xdotool windowactivate --sync "$main"
xdotool key alt+F4
until_true main_hidden || fail "the second close did not hide main"
status=0
timeout 300 "$lumetra" >"$work/second.log" 2>&1 || status=$?
[[ $status == 0 ]] || fail "the second launch exited $status"
until_true main_visible || fail "the second launch did not bring main back"
ok "a second launch exits 0 and brings back the hidden main window"

echo "click Quit Lumetra" >&3
ends_with_zero "the tray's Quit Lumetra"
ok "the tray's Quit Lumetra ends the program with status 0"

# keepInTray off: closing main ends the program.
cat >"$XDG_CONFIG_HOME/$app/settings.json" <<JSON
{"keepInTray": false}
JSON
start_program
xdotool windowactivate --sync "$(xdotool search --onlyvisible --name '^Lumetra$' | head -1)"
xdotool key alt+F4
ends_with_zero "closing main with keepInTray off"
ok "closing main with keepInTray off ends the program with status 0"

# A key another client holds: no shortcut, and the key does nothing in the program.
rm "$XDG_CONFIG_HOME/$app/settings.json"
"$key_grab" >"$work/grab.log" 2>&1 &
grabber=$!
until_true grep -q '^grabbed$' "$work/grab.log" || { kill "$grabber"; fail "the helper's grab"; }
start_program
xdotool key alt+shift+space
until_true grep -q '^key$' "$work/grab.log" || fail "the helper did not get the key"
quick_hidden || fail "the program answered a key another client holds"
kill "$grabber"
wait "$grabber" 2>/dev/null || true
# The key is free now, and a grab of it holds only while no other client holds one: a second
# helper's grab shows that the program took none when the first let go, and the press then goes
# to that helper alone, which says so.
"$key_grab" >"$work/grab2.log" 2>&1 &
grabber=$!
until_true grep -q -e '^grabbed$' -e 'refused' "$work/grab2.log" || fail "the second helper's grab"
grep -q '^grabbed$' "$work/grab2.log" || fail "a refused grab left a shortcut behind"
xdotool key alt+shift+space
until_true grep -q '^key$' "$work/grab2.log" || fail "the second helper did not get the key"
quick_hidden || fail "the program answered a key it does not hold"
kill "$grabber"
wait "$grabber" 2>/dev/null || true
grabber=""
stop_program
ok "a key another client holds leaves the program without a shortcut"

# No tray host: the stand-in's end takes its name off the bus.
exec 3>&-
wait "$watcher" 2>/dev/null || true
watcher=""
cat >"$XDG_CONFIG_HOME/$app/settings.json" <<JSON
{"keepInTray": true}
JSON
start_program
xdotool windowactivate --sync "$(xdotool search --onlyvisible --name '^Lumetra$' | head -1)"
xdotool key alt+F4
ends_with_zero "closing main without a tray host"
ok "closing main without a tray host ends the program with status 0, keepInTray on"
