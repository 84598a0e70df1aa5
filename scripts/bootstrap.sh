#!/usr/bin/env bash
# Installs what building, running and testing Quorvinelda needs on Debian 12, and only what is
# missing. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format ccache
  clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libsecret-1-dev libarchive-dev
  libbrotli-dev libasio-dev libgtest-dev libgmock-dev 7zip
  xvfb xauth x11-utils imagemagick python3 python3-xlib python3-yaml webkit2gtk-driver
  fonts-dejavu-core
  fonts-noto-color-emoji
  gnome-keyring dbus dbus-x11 libsecret-tools
  libarchive-tools zstd desktop-file-utils
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

# Node may come from another source than Debian's package; a working node and npm will do.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

# The interface's packages, when the interface is part of the tree.
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -f "$root/ui/package.json" ]]; then
  # Installed packages are matched to the lock file by its content, not its time: a fresh checkout
  # or worktree has a newer lock file and would otherwise reinstall (and empty a shared folder).
  lock_sum=$(sha256sum "$root/ui/package-lock.json" | cut -d' ' -f1)
  stamp="$root/ui/node_modules/.lock-sha256"
  if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$lock_sum" ]]; then
    (cd "$root/ui" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$lock_sum" >"$stamp"
  fi
fi
