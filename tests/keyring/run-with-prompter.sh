#!/usr/bin/env bash
# Runs a command where gnome-keyring meets its first use: an X server of its own (Xvfb), a
# private session bus, and gnome-keyring-daemon with no keyring yet in a temporary home, so that
# the first password kept opens the keyring's own prompter (gcr-prompter, started by the bus)
# on that X server. The command runs on Qt's offscreen platform and answers the prompter with
# xdotool. Status 77 (skipped) where any of them is not installed. RICEVITORE_PROMPTER=1 tells
# the command it runs there.
set -euo pipefail
prompter=""
for candidate in /usr/libexec/gcr-prompter /usr/lib/gcr/gcr-prompter; do
  if [[ -x "$candidate" ]]; then
    prompter=$candidate
    break
  fi
done
[[ -n "$prompter" ]] || { echo "gcr-prompter not installed: skipped"; exit 77; }
for tool in Xvfb xdotool dbus-run-session dbus-send gnome-keyring-daemon secret-tool; do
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
export HOME=$work XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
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
# The prompter is a GTK program: no accessibility bus for it to start.
export QT_QPA_PLATFORM=offscreen NO_AT_BRIDGE=1 RICEVITORE_PROMPTER=1

# shellcheck disable=SC2016 # expanded inside the session
dbus-run-session -- bash -c '
  gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 </dev/null &
  keyring=$!
  # Ready once the Secret Service has its name on the bus.
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true" && break
    sleep 0.1
  done
  status=0
  "$@" || status=$?
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  exit "$status"' keyring "$@"
