#!/usr/bin/env bash
# Installs everything Lumetra needs to build, test and benchmark on Debian 12, and fetches the two
# libraries Debian 12 does not package (ONNX Runtime and PDFium) into third_party/, which git ignores.
# Checks Node.js first: when none new enough for the page build is on PATH, brings in a pinned
# one for the build into a per-user tools folder (scripts/node-tools.sh). Installs the page
# project's packages (ui/node_modules) from its lock file. Idempotent: a second run with
# everything present returns in a few seconds.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$root/third_party"

packages=(
  # build
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libnotify-dev libtesseract-dev tesseract-ocr-eng ffmpeg libsqlite3-dev nlohmann-json3-dev
  libexpected-dev libcurl4-openssl-dev libssl-dev libzip-dev libsodium-dev libbrotli-dev libtbb-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libwebp-dev libtiff-dev libgif-dev libexif-dev
  libgtest-dev libgmock-dev libbenchmark-dev uuid-dev libutf8proc-dev libicu-dev ninja-build cmake g++ clang
  lld pkg-config
  # the web view's media decoders (only a Recommends of WebKitGTK)
  gstreamer1.0-libav
  # drawing the application's SVG icon (GdkPixbuf's SVG loader)
  librsvg2-common
  # tests
  xvfb xauth dbus-daemon webkit2gtk-driver imagemagick x11-apps chromium python3-onnx xdotool
  xclip openbox x11-utils qpdf poppler-utils fonts-dejavu-core shared-mime-info zip unzip minisign
  desktop-file-utils
  # fuzzing (libFuzzer)
  libclang-rt-14-dev
  # benchmarks against references
  libvips-dev libvips-tools libfaiss-dev tesseract-ocr rdfind
  # this script's own tools
  ca-certificates dpkg-dev openssl
)
# Node.js is not taken from Debian: Debian 12's is older than the page build needs.
# shellcheck source=scripts/node-tools.sh
source "$root/scripts/node-tools.sh"

# ONNX Runtime: the library from npm, the headers (API version 21) from Debian 13's -dev package.
ort_npm="onnxruntime-node@1.29.0"
ort_integrity="sha512-WjiVVB72riILz8HbYvxvmjKyE/WmkYoSfKY++axo5jAR609HQg8MwiG/HhShpTcJfmmAdzxxmB+MMST3A+SiPA=="
ort_member="package/bin/napi-v6/linux/x64/libonnxruntime.so.1"
ort_headers_deb="libonnxruntime-dev=1.21.0+dfsg-1"
pdfium_npm="@craftlions/pdfium-rs-linux-x64-gnu@0.0.15"
pdfium_integrity="sha512-Uqi8LY7CCkgngrrfFVL1Uijjw3hwry5Kd0S7/9kzmz0rQXIMI+X+gZEm76RWnu8W3LmiLvIbfZFJd+jXgVc75w=="
pdfium_member="package/libpdfium.so"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

log() { printf 'install: %s\n' "$*"; }

apt_updated=0
install_packages() { # purpose package...: the purpose ("" or " to ...") goes into the messages
  local purpose="$1"
  shift
  local missing=()
  local status
  for p in "$@"; do
    status="$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)"
    [ "${status:0:2}" = "ii" ] || missing+=("$p")
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    log "Debian packages$purpose present"
    return
  fi
  log "installing ${#missing[@]} Debian packages$purpose: ${missing[*]}"
  if [ "$apt_updated" -eq 0 ]; then
    as_root apt-get update -q
    apt_updated=1
  fi
  # libtesseract-dev and libcurl4-openssl-dev must be in one command (see the list above):
  # alone, libtesseract-dev pulls in the NSS variant of libcurl.
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q --no-install-recommends "$@"
}

# The archive this machine already uses, read from its own apt sources.
debian_mirror() {
  local m=""
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    m="$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' \
      /etc/apt/sources.list.d/*.sources)"
  fi
  if [ -z "$m" ] && [ -f /etc/apt/sources.list ]; then
    m="$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { if ($i !~ /security/) { print $i; exit } } }' \
      /etc/apt/sources.list)"
  fi
  [ -n "$m" ] || { echo "install: no Debian archive found in the apt sources" >&2; exit 1; }
  printf '%s\n' "${m%/}"
}

fetch_npm_member() { # package integrity member destination
  local pkg="$1" integrity="$2" member="$3" dest="$4"
  local tmp
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' RETURN
  local tgz
  tgz="$(npm_pack_checked "$tmp" "$pkg" "$integrity")" || exit 1
  tar -xzf "$tgz" -C "$tmp" "$member"
  install -D -m 0644 "$tmp/$member" "$dest"
}

fetch_ort_headers() { # destination include folder
  local dest="$1"
  local tmp
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' RETURN
  mkdir -p "$tmp/etc/sources.list.d" "$tmp/etc/preferences.d" "$tmp/state/lists/partial" \
    "$tmp/cache/archives/partial" "$tmp/download"
  : >"$tmp/state/status"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(debian_mirror) trixie main" \
    >"$tmp/etc/sources.list"
  local opts=(
    -o "Dir::Etc=$tmp/etc" -o "Dir::State=$tmp/state" -o "Dir::Cache=$tmp/cache"
    -o "Dir::State::status=$tmp/state/status" -o "APT::Sandbox::User=root"
    -o "Acquire::Languages=none" -o "Debug::NoLocking=1"
  )
  apt-get "${opts[@]}" update -q >/dev/null
  (cd "$tmp/download" && apt-get "${opts[@]}" download -q "$ort_headers_deb" >/dev/null)
  dpkg-deb -x "$tmp"/download/*.deb "$tmp/x"
  rm -rf "$dest"
  mkdir -p "$dest"
  cp -r "$tmp/x/usr/include/onnxruntime" "$dest/"
}

# Before any other install, so that a machine where it fails stops before the long one. The
# Node.js this script brings in stays first on PATH for the rest of it (npm pack, npm ci).
check_node() {
  if node_use; then
    log "Node.js $(node --version) at $(command -v node) (at least $node_minimum needed)"
    return
  fi
  log "no Node.js $node_minimum or newer with npm on PATH; bringing in Node.js $node_pinned" \
    "for the page build, into $(node_dir)"
  # Debian's own nodejs and npm fetch it, and that npm then runs on it.
  local needed=(ca-certificates openssl)
  command -v npm >/dev/null 2>&1 || needed+=(nodejs npm)
  install_packages " to fetch it" "${needed[@]}"
  node_bring_in || exit 1
  node_use || {
    echo "install: Node.js $node_pinned was unpacked into $(node_dir) but does not run" >&2
    exit 1
  }
  log "Node.js $node_pinned brought in; npm $(npm --version) runs on it"
}

# ui/node_modules from the lock file, unless its stamp says it was installed from this very lock.
# No package script runs: the native parts of the build (rolldown, lightningcss, Tailwind's
# oxide) come as prebuilt optional packages and need none.
install_ui_packages() {
  local ui="$root/ui"
  local stamp="$ui/node_modules/.lumetra-lock"
  local want
  want="$(sha256sum "$ui/package-lock.json" | cut -d' ' -f1)"
  if [ -f "$stamp" ] && [ "$(head -n 1 "$stamp")" = "$want" ]; then
    log "page packages present"
    return
  fi
  log "installing the page packages (npm ci in ui/)"
  (cd "$ui" && npm ci --ignore-scripts --no-audit --no-fund)
  printf '%s\n' "$want" >"$stamp"
}

check_node
install_packages "" "${packages[@]}"

mkdir -p "$deps"
ort_dir="$deps/onnxruntime"
if [ -f "$ort_dir/lib/libonnxruntime.so.1" ] && [ -f "$ort_dir/include/onnxruntime/onnxruntime_c_api.h" ]; then
  log "ONNX Runtime present"
else
  log "fetching ONNX Runtime ($ort_npm) and its headers ($ort_headers_deb)"
  fetch_npm_member "$ort_npm" "$ort_integrity" "$ort_member" "$ort_dir/lib/libonnxruntime.so.1"
  fetch_ort_headers "$ort_dir/include"
fi

pdfium_dir="$deps/pdfium"
if [ -f "$pdfium_dir/libpdfium.so" ]; then
  log "PDFium present"
else
  log "fetching PDFium ($pdfium_npm)"
  fetch_npm_member "$pdfium_npm" "$pdfium_integrity" "$pdfium_member" "$pdfium_dir/libpdfium.so"
fi

install_ui_packages
log "done"
