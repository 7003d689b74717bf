#!/usr/bin/env bash
# Runs a command on a private session bus with a Secret Service of its own: gnome-keyring, with
# a login keyring made and unlocked in a temporary home. Status 77 (skipped) where the bus or
# the keyring daemon is not installed.
set -euo pipefail
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "$tool not installed: skipped"; exit 77; }
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
# shellcheck disable=SC2016 # expanded inside the session
exec dbus-run-session -- bash -c '
  printf "prova-portachiavi" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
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
