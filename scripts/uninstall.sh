#!/usr/bin/env bash
# Removes what scripts/install-user.sh (and so scripts/run.sh) installed for this user: the
# versions and the `current` link under ~/.local/lib/lumetra (with what an interrupted update left
# there), the desktop entry and the icon in the XDG data folder. With --data, also Lumetra's
# settings, library and caches (the folders app.lumetra.Lumetra under the XDG config, data and
# cache folders). Other files in those folders stay; a link is removed, never followed. Refuses
# a home folder that is / or not this user's own.
# Usage: uninstall.sh [--data]
set -euo pipefail

with_data=0
case "${1:-}" in
  "") ;;
  --data) with_data=1 ;;
  *) echo "usage: uninstall.sh [--data]" >&2; exit 2 ;;
esac
[[ $# -le 1 ]] || { echo "usage: uninstall.sh [--data]" >&2; exit 2; }

# Only a home folder of this user's own: not /, not a relative or missing one, not another
# user's (as sudo without -H leaves it).
home=${HOME:-}
while [[ "$home" == */ ]]; do home=${home%/}; done
[[ "$home" == /?* && -d "$home" && -O "$home" ]] ||
  { echo "uninstall: HOME (${HOME:-unset}) is not this user's own home folder" >&2; exit 1; }

app_id=app.lumetra.Lumetra
# The XDG rules (as the program reads them): a value that is not an absolute path is ignored.
xdg() { if [[ "${!1:-}" == /?* ]]; then printf '%s' "${!1%/}"; else printf '%s' "$home/$2"; fi; }
data_home=$(xdg XDG_DATA_HOME .local/share)
config_home=$(xdg XDG_CONFIG_HOME .config)
cache_home=$(xdg XDG_CACHE_HOME .cache)

removed=0
# Removes one path (a link as the link itself) and says so.
remove() {
  if [[ -L "$1" || -e "$1" ]]; then
    rm -rf -- "$1"
    echo "removed $1"
    removed=$((removed + 1))
  fi
}
# Removes a folder this script emptied; one holding anything else stays.
prune() { if [[ -d "$1" && ! -L "$1" ]]; then rmdir --ignore-fail-on-non-empty -- "$1"; fi; }

prefix="$home/.local/lib/lumetra"
if [[ -L "$prefix" ]]; then
  echo "uninstall: $prefix is a link; left alone" >&2
elif [[ -d "$prefix" ]]; then
  versions="$prefix/versions"
  if [[ -d "$versions" && ! -L "$versions" ]]; then
    # Version folders and their leftovers (.partial from an update, .old from a reinstall); any
    # other name is not Lumetra's.
    for entry in "$versions"/*; do
      name=${entry##*/}
      if [[ "$name" =~ ^[0-9]+\.[0-9]+\.[0-9]+(\.partial|\.old)?$ ]]; then remove "$entry"; fi
    done
    prune "$versions"
  fi
  for link in current current.next; do
    if [[ -L "$prefix/$link" ]]; then remove "$prefix/$link"; fi
  done
  # A package an interrupted update left beside the versions (under a name of its own each time
  # before the updater kept to one).
  for package in "$prefix"/.update.zip "$prefix"/.update-??????.zip; do
    if [[ -f "$package" && ! -L "$package" ]]; then remove "$package"; fi
  done
  prune "$prefix"
fi

remove "$data_home/applications/$app_id.desktop"
remove "$data_home/icons/hicolor/scalable/apps/$app_id.svg"
if command -v update-desktop-database >/dev/null && [[ -d "$data_home/applications" ]]; then
  update-desktop-database -q "$data_home/applications" || true
fi
if command -v gtk-update-icon-cache >/dev/null &&
  [[ -f "$data_home/icons/hicolor/icon-theme.cache" ]]; then
  gtk-update-icon-cache -q -t "$data_home/icons/hicolor" || true
fi

if [[ $with_data == 1 ]]; then
  remove "$config_home/$app_id"
  remove "$data_home/$app_id"
  remove "$cache_home/$app_id"
else
  for kept in "$config_home/$app_id" "$data_home/$app_id"; do
    if [[ -e "$kept" || -L "$kept" ]]; then echo "kept $kept (remove it with --data)"; fi
  done
fi

echo "uninstall: $removed removed"
