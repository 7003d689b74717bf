#!/usr/bin/env bash
# Runs a command where an assistive technology would meet it: on an X server of its own
# (Xvfb), a private session bus, and the accessibility bus that at-spi2-core starts on it, with
# Qt's bridge to that bus switched on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON). Status 77 (skipped)
# where any of them is not installed. RICEVITORE_A11Y_BUS=1 tells the command it runs there.
set -euo pipefail
# shellcheck source=tests/support/daemons.sh
source "$(dirname "$0")/../support/daemons.sh"
launcher=$(a11y_bus_launcher) || { echo "at-spi2-core not installed: skipped"; exit 77; }
skip_without Xvfb dbus-daemon dbus-send
make_scratch
private_home
start_xvfb 1024x768x24 || { echo "Xvfb did not start"; exit 1; }
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 RICEVITORE_A11Y_BUS=1
start_private_bus || { echo "dbus-daemon did not start"; exit 1; }
start_a11y_bus "$launcher" || echo "the accessibility bus did not come up"
run_and_exit "$@"
