#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and demonstrates
# with; does nothing when they are all present.  Run as root.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config libgtest-dev
  zlib1g-dev libssl-dev openssl libwxgtk3.2-dev libgtk-3-dev
  xvfb xauth xdotool x11-apps x11-utils libx11-dev openbox metacity xfwm4 fluxbox icewm twm dbus-x11
  nginx-light python3 curl iproute2 util-linux strace
  clang libclang-rt-14-dev
  python3-h11
  exfatprogs exfat-fuse
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
