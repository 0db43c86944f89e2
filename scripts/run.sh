#!/usr/bin/env bash
# Installs what is missing, builds the release preset, installs it for this user (the per-user
# installation the updater expects and the desktop's menu entry; scripts/install-user.sh) and
# starts the installed Lumetra.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
# The Node.js install-deps.sh found or brought in, first on PATH for the page build (and the page
# tests) that CMake runs.
source scripts/node-tools.sh
node_use || { echo "run: no Node.js for the page build; run scripts/install-deps.sh" >&2; exit 1; }
cmake --preset release >/dev/null
cmake --build --preset release
bash scripts/install-user.sh build/release
exec "$HOME/.local/lib/lumetra/current/bin/lumetra" "$@"
