# shellcheck shell=bash
# Sourced by the webdriver_*.sh runners, which each make a small library in a work folder and run
# one WebDriver test script against the program there.

# Makes the work folder the home and the XDG folders of the program and of everything it starts.
webdriver_home() {
  local work=$1
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    XDG_CONFIG_HOME="$work/config"
}

# Puts the stand-in face models of the folder MODELS where downloaded ones would lie, in the data
# folder webdriver_home chose.
install_face_models() {
  local models=$1 faces="$XDG_DATA_HOME/app.lumetra.Lumetra/models/faces"
  mkdir -p "$faces"
  cp "$models/face_detector.onnx" "$faces/face_detection_yunet_2026may.onnx"
  cp "$models/face_recognizer.onnx" "$faces/face_recognition_sface_2021dec.onnx"
}

# Whether process PID holds the socket listening on local TCP PORT: the kernel's tables give the
# listening socket's inode (state 0A), and the process's descriptors show whether it is one of its.
owns_listener() {
  local pid=$1 hex inode
  hex=$(printf '%04X' "$2")
  while read -r inode; do
    find "/proc/$pid/fd" -lname "socket:\[$inode\]" 2>/dev/null | grep -q . && return 0
  done < <(awk -v port=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == port { print $10 }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null)
  return 1
}

# Starts WebKitWebDriver, with its log at LOG and any NAME=VALUE arguments in its environment, on a
# port the kernel has just found free, and waits until it listens there; sets `webdriver_port` and
# `webdriver_pid`. Should another program take the port first, the driver ends at once and the next
# port is tried: a test must never open its session on another test's driver.
# Usage: start_webdriver LOG [NAME=VALUE...]
start_webdriver() {
  local log=$1
  shift
  for _ in 1 2 3 4 5; do
    webdriver_port=$(node -e 'const s = require("node:net").createServer();
      s.listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });')
    env "$@" WebKitWebDriver --port="$webdriver_port" >"$log" 2>&1 &
    webdriver_pid=$!
    while kill -0 "$webdriver_pid" 2>/dev/null; do
      owns_listener "$webdriver_pid" "$webdriver_port" && return 0
      sleep 0.1
    done
    wait "$webdriver_pid" 2>/dev/null || true
  done
  cat "$log" >&2
  echo "WebKitWebDriver found no port to listen on" >&2
  return 1
}

# Ends the driver start_webdriver started, by its id.
stop_webdriver() {
  kill "$webdriver_pid" 2>/dev/null || true
  wait "$webdriver_pid" 2>/dev/null || true
}

# Starts the driver (its log in the work folder), runs `node SCRIPT FIRST PORT WORK` and ends the
# driver however the script ends.
# Usage: run_webdriver_script SCRIPT FIRST WORK
run_webdriver_script() {
  local script=$1 first=$2 work=$3
  start_webdriver "$work/driver.log"
  trap stop_webdriver EXIT
  local status=0
  node "$script" "$first" "$webdriver_port" "$work" || status=$?
  # The driver's log holds what the program printed.
  if ((status != 0)); then
    echo "--- the end of $work/driver.log:" >&2
    tail -n 40 "$work/driver.log" >&2
  fi
  return "$status"
}
