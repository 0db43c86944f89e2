#!/usr/bin/env bash
# Installs what is missing, builds the release preset, installs it for this user (the per-user
# installation the updater expects and the desktop's menu entry; scripts/install-user.sh) and
# starts the installed Lumetra.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
bash scripts/install-user.sh build/release
exec "$HOME/.local/lib/lumetra/current/bin/lumetra" "$@"
