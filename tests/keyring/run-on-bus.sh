#!/usr/bin/env bash
# Runs a command on a private session bus with no Secret Service on it, in a temporary home:
# the command serves the keyring's name itself. Status 77 (skipped) where the bus is not
# installed.
set -euo pipefail
command -v dbus-run-session >/dev/null || { echo "dbus-run-session not installed: skipped"; exit 77; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- "$@"
