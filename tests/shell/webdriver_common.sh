# Sourced by the webdriver_*.sh runners, which each make a small library in a work folder and run
# one WebDriver test script against the program there.

# Makes the work folder the home and the XDG folders of the program and of everything it starts.
webdriver_home() {
  local work=$1
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    XDG_CONFIG_HOME="$work/config"
}

# Starts WebKitWebDriver on a free-looking port (its log in the work folder), runs
# `node SCRIPT FIRST PORT WORK` and ends the driver, by its id, however the script ends.
# Usage: run_webdriver_script SCRIPT FIRST WORK
run_webdriver_script() {
  local script=$1 first=$2 work=$3
  local port=$((20000 + RANDOM % 20000))
  WebKitWebDriver --port="$port" >"$work/driver.log" 2>&1 &
  webdriver_pid=$!
  trap 'kill "$webdriver_pid" 2>/dev/null || true; wait "$webdriver_pid" 2>/dev/null || true' EXIT
  node "$script" "$first" "$port" "$work"
}
