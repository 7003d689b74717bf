#!/usr/bin/env bash
# Runs a command where gnome-keyring meets its first use: an X server of its own (Xvfb), a
# private session bus, and gnome-keyring-daemon with no keyring yet in a temporary home, so that
# the first password kept opens the keyring's own prompter (gcr-prompter, started by the bus)
# on that X server. The command runs on Qt's offscreen platform and answers the prompter with
# xdotool. Status 77 (skipped) where any of them is not installed. RICEVITORE_PROMPTER=1 tells
# the command it runs there.
set -euo pipefail
# shellcheck source=tests/support/daemons.sh
source "$(dirname "$0")/../support/daemons.sh"
first_executable /usr/libexec/gcr-prompter /usr/lib/gcr/gcr-prompter >/dev/null ||
  { echo "gcr-prompter not installed: skipped"; exit 77; }
skip_without Xvfb xdotool dbus-daemon dbus-send gnome-keyring-daemon secret-tool
make_scratch
private_home
start_xvfb 1024x768x24 || { echo "Xvfb did not start"; exit 1; }
# The prompter is a GTK program: no accessibility bus for it to start.
export QT_QPA_PLATFORM=offscreen NO_AT_BRIDGE=1 RICEVITORE_PROMPTER=1
start_private_bus || { echo "dbus-daemon did not start"; exit 1; }
start_keyring "" 2>/dev/null || echo "gnome-keyring did not take its name on the bus"
run_and_exit "$@"
