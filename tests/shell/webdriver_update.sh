#!/usr/bin/env bash
# Runs the WebDriver test of updating the real program: a per-user installation of the built
# program made here (<prefix>/versions/0.3.1 and the link current, with what an interrupted
# install leaves beside them), a release 0.4.0 whose program is a stand-in that notes it was
# started, signed with a key pair made here, and a loopback HTTPS feed serving both; the test
# build takes the feed's address, the key and the certificate from the environment.
# Usage: webdriver_update.sh <lumetra> <work folder>
set -euo pipefail
lumetra=$1 work=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=webdriver_common.sh
source "$here/webdriver_common.sh"
webdriver_home "$work"

if [[ -z "${LUMETRA_UPDATE_INSIDE:-}" ]]; then
  rm -rf "$work" && mkdir -p "$work/home"
  prefix="$work/home/.local/lib/lumetra"
  installed="$prefix/versions/0.3.1"
  mkdir -p "$installed/bin" "$installed/lib"
  cp "$lumetra" "$installed/bin/lumetra"
  cp -r "$(dirname "$lumetra")/../lib/lumetra" "$installed/lib/lumetra"
  ln -s versions/0.3.1 "$prefix/current"
  # What an install killed on the way left: the start removes it before it answers the pages.
  printf 'half a package' >"$prefix/.update.zip"
  mkdir -p "$prefix/versions/0.3.2.partial/bin"
  printf 'half a program' >"$prefix/versions/0.3.2.partial/bin/lumetra"

  mkdir -p "$work/release/0.4.0/bin"
  printf '#!/bin/sh\necho "$0" >"%s/restarted"\n' "$work" >"$work/release/0.4.0/bin/lumetra"
  chmod +x "$work/release/0.4.0/bin/lumetra"
  (cd "$work/release" && zip -q -0 -r -y "$work/package.zip" 0.4.0)
  minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
  minisign -S -s "$work/key.sec" -m "$work/package.zip" -x "$work/package.zip.minisig" \
    -t "lumetra 0.4.0" >/dev/null
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tls.key" -out "$work/tls.pem" \
    -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
  export LUMETRA_UPDATE_INSIDE=1
  exec "$here/../support/display_run.sh" --window-manager "$0" "$@"
fi

# The feed listens on a port of the kernel's choice and names it.
node "$here/update_feed_server.mjs" "$work" >"$work/feed.log" 2>&1 &
feed=$!
trap 'kill "$feed" 2>/dev/null || true; wait "$feed" 2>/dev/null || true' EXIT
# The start-up check runs as soon as the window loads: the feed must be there first.
until grep -q '^listening' "$work/feed.log"; do
  kill -0 "$feed" 2>/dev/null || { cat "$work/feed.log"; exit 1; }
  sleep 0.1
done
feed_port=$(awk '/^listening/ { print $2; exit }' "$work/feed.log")
# The driver hands its environment to the program it starts.
export LUMETRA_TEST_UPDATER_ENDPOINT="https://127.0.0.1:$feed_port/releases/latest/download/latest.json"
export LUMETRA_TEST_UPDATER_PUBKEY="$(base64 -w0 "$work/key.pub")"
export LUMETRA_TEST_UPDATER_CA_FILE="$work/tls.pem"
start_webdriver "$work/driver.log"
trap 'stop_webdriver; kill "$feed" 2>/dev/null || true; wait "$feed" 2>/dev/null || true' EXIT
node "$here/webdriver_update.mjs" "$work/home/.local/lib/lumetra" "$webdriver_port" "$work"
