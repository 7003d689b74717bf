#!/usr/bin/env bash
# Runs a command on a private session bus with a Secret Service of its own: gnome-keyring, with
# a login keyring made and unlocked in a temporary home. Status 77 (skipped) where the bus or
# the keyring daemon is not installed.
set -euo pipefail
# shellcheck source=tests/support/daemons.sh
source "$(dirname "$0")/../support/daemons.sh"
skip_without dbus-daemon gnome-keyring-daemon
make_scratch
private_home
start_private_bus || { echo "dbus-daemon did not start"; exit 1; }
start_keyring "prova-portachiavi" || echo "gnome-keyring did not take its name on the bus"
run_and_exit "$@"
