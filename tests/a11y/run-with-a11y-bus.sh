#!/usr/bin/env bash
# Runs a command where an assistive technology would meet it: on an X server of its own
# (Xvfb), a private session bus, and the accessibility bus that at-spi2-core starts on it, with
# Qt's bridge to that bus switched on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON). Status 77 (skipped)
# where any of them is not installed. RICEVITORE_A11Y_BUS=1 tells the command it runs there.
set -euo pipefail
launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  if [[ -x "$candidate" ]]; then
    launcher=$candidate
    break
  fi
done
[[ -n "$launcher" ]] || { echo "at-spi2-core not installed: skipped"; exit 77; }
for tool in Xvfb dbus-run-session dbus-send; do
  command -v "$tool" >/dev/null || { echo "$tool not installed: skipped"; exit 77; }
done

work=$(mktemp -d)
xvfb=""
cleanup() {
  if [[ -n "$xvfb" ]] && kill -0 "$xvfb" 2>/dev/null; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

# The server picks a free display and writes its number once it takes connections.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 RICEVITORE_A11Y_BUS=1
unset AT_SPI_BUS_ADDRESS

# shellcheck disable=SC2016 # expanded inside the session
dbus-run-session -- bash -c '
  "$0" --launch-immediately >/dev/null 2>&1 &
  bus=$!
  # Ready once the accessibility bus has its name on the session bus.
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null |
      grep -q "boolean true" && break
    sleep 0.1
  done
  status=0
  "$@" || status=$?
  kill "$bus" 2>/dev/null || true
  wait "$bus" 2>/dev/null || true
  exit "$status"' "$launcher" "$@"
