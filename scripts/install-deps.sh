#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages the receiver needs, only those missing.
#   scripts/install-deps.sh          to build and run
#   scripts/install-deps.sh --test   also what the tests need
set -euo pipefail

# Qt Charts' CMake package needs Qt OpenGL's, which its Debian package does not pull in.
packages=(build-essential cmake qt6-base-dev qt6-serialport-dev libgl-dev fonts-liberation
          libpaho-mqtt-dev libssl-dev libqt6sql6-sqlite qtkeychain-qt6-dev qt6-translations-l10n
          qt6-charts-dev libqt6opengl6-dev qt6-svg-dev libsystemd-dev pkg-config)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(xvfb xauth x11-utils xdotool xclip imagemagick socat python3 python3-xlib
             clang clang-tidy libclang-rt-14-dev bc dbus-daemon gnome-keyring libsecret-tools mosquitto mosquitto-clients
             at-spi2-core python3-pyatspi python3-jinja2 orca
             dunst
             lintian desktop-file-utils appstream dpkg-dev file man-db systemd)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
