#!/usr/bin/env bash
# Runs a command on a private session bus with no Secret Service on it, in a temporary home:
# the command serves the keyring's name itself. Status 77 (skipped) where the bus is not
# installed.
set -euo pipefail
# shellcheck source=tests/support/daemons.sh
source "$(dirname "$0")/../support/daemons.sh"
skip_without dbus-daemon
make_scratch
private_home
start_private_bus || { echo "dbus-daemon did not start"; exit 1; }
run_and_exit "$@"
