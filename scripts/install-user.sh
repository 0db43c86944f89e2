#!/usr/bin/env bash
# Installs a built Lumetra for this user, as the updater expects to find it:
#   ~/.local/lib/lumetra/versions/<version>/   the build's install (bin/lumetra, lib/, share/)
#   ~/.local/lib/lumetra/current               link "versions/<version>" to the version in use
# and puts its desktop entry and icon into the user's XDG data folder (${XDG_DATA_HOME:-
# ~/.local/share}/applications and icons/hicolor/scalable/apps), the entry starting
# current/bin/lumetra, so the menu entry stays right across updates.
# Usage: install-user.sh <build folder>
set -euo pipefail

build=${1:?usage: install-user.sh <build folder>}
app_id=app.lumetra.Lumetra

# Only into a home folder of this user's own (not /, nor another user's, as sudo without -H
# leaves it, whose files would then belong to root).
home=${HOME:-}
while [[ "$home" == */ ]]; do home=${home%/}; done
[[ "$home" == /?* && -d "$home" && -O "$home" ]] ||
  { echo "install-user: HOME (${HOME:-unset}) is not this user's own home folder" >&2; exit 1; }

# The project's version, as the program reports it (CMake's project version of that build).
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  { echo "install-user: no project version in $build/CMakeCache.txt" >&2; exit 1; }

prefix="$home/.local/lib/lumetra"
# As the XDG rules (and the program) do, a value that is not an absolute path is ignored.
data_home=$home/.local/share
if [[ "${XDG_DATA_HOME:-}" == /* ]]; then data_home=$XDG_DATA_HOME; fi
folder="$prefix/versions/$version"

# A reinstall of the same version replaces it whole, so files the build no longer has go; the old
# copy is kept aside until the new one is complete.
mkdir -p "$prefix/versions"
rm -rf "$folder.old"
if [[ -e "$folder" || -L "$folder" ]]; then mv -T "$folder" "$folder.old"; fi
if ! cmake --install "$build" --prefix "$folder" >/dev/null || [[ ! -x "$folder/bin/lumetra" ]]; then
  echo "install-user: installing $build into $folder failed" >&2
  rm -rf "$folder"
  if [[ -e "$folder.old" ]]; then mv -T "$folder.old" "$folder"; fi
  exit 1
fi
rm -rf "$folder.old"

# The link is made under a new name and renamed over `current`, so it is never missing.
ln -sfn "versions/$version" "$prefix/current.next"
mv -T "$prefix/current.next" "$prefix/current"

# The menu's entry and icon, made from the installed ones; Exec starts whichever version
# `current` names, quoted as desktop entries quote (the home folder's name may hold a space).
apps="$data_home/applications"
icons="$data_home/icons/hicolor/scalable/apps"
mkdir -p "$apps" "$icons"
quoted="$prefix/current/bin/lumetra"
quoted=${quoted//\\/\\\\}
quoted=${quoted//\"/\\\"}
quoted=${quoted//\`/\\\`}
quoted=${quoted//\$/\\\$}
quoted=${quoted//%/%%}
# Inside the quotes the entry's own string escaping doubles each backslash once more.
exec_path="\"${quoted//\\/\\\\}\""
while IFS= read -r line || [[ -n "$line" ]]; do
  if [[ "$line" == Exec=* ]]; then line="Exec=$exec_path"; fi
  printf '%s\n' "$line"
done <"$folder/share/applications/$app_id.desktop" >"$apps/.$app_id.desktop.new"
mv -T "$apps/.$app_id.desktop.new" "$apps/$app_id.desktop"
cp "$folder/share/icons/hicolor/scalable/apps/$app_id.svg" "$icons/.$app_id.svg.new"
mv -T "$icons/.$app_id.svg.new" "$icons/$app_id.svg"

# The desktop's caches, where their tools are installed; without them it reads the folders.
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$apps" || true
fi
# An icon cache is refreshed only where one exists: GTK trusts a cache over the folder it covers.
if command -v gtk-update-icon-cache >/dev/null &&
  [[ -f "$data_home/icons/hicolor/icon-theme.cache" ]]; then
  gtk-update-icon-cache -q -t "$data_home/icons/hicolor" || true
fi

echo "Installed Lumetra $version into $folder"
echo "Menu entry: $apps/$app_id.desktop"
