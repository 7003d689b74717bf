#!/usr/bin/env bash
# CPU of receiving at 300 bit/s with a screen reader's listener on the accessibility bus, beside
# the same receiver without one: on an X server, a private session bus and an accessibility bus
# of the script's own, each receiver (RICEVITORE, and OTHER if given) in three modes alternately,
# ROUNDS rounds, each a fresh process of three windows of SECONDS after the first decode:
#   plain     no session bus, as bench/ab-receivers.sh runs it
#   bus       Qt's bridge on the accessibility bus (QT_LINUX_ACCESSIBILITY_ALWAYS_ON), nobody
#             registered for events
#   listener  the same with bench/atspi-listener.py registered for focus, text and state events
#             as a screen reader is, asking each event's source for its name and role
# Each line gives the windows' CPU (per cent of a core, utime+stime from /proc); a listener line
# ends with the events it heard over the three windows.
# Usage: bench/ab-a11y.sh SIMULATOR RICEVITORE [OTHER_RICEVITORE] [ROUNDS] [SECONDS]
set -euo pipefail
sim="$1" new="$2" old="${3:-}" rounds="${4:-3}" seconds="${5:-10}"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/support/daemons.sh
source "$here/../tests/support/daemons.sh"
launcher=$(a11y_bus_launcher) || { echo "at-spi2-core is not installed"; exit 1; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "python3-pyatspi is not installed"; exit 1; }
# shellcheck source=bench/x-session.sh
source "$here/x-session.sh"

private_runtime_dir
start_private_bus || { echo "dbus-daemon did not start"; exit 1; }
session_bus=$DBUS_SESSION_BUS_ADDRESS
start_a11y_bus "$launcher" || echo "the accessibility bus did not come up" >&2

"$sim" --link "$work/com1" --alarms nxonxnxn >/dev/null 2>&1 & pids+=($!)
wait_until 5 test -e "$work/com1" || true

run() { # binary label mode
  local listener=""
  if [[ $3 == listener ]]; then
    /usr/bin/python3 "$here/atspi-listener.py" >"$work/heard" 2>/dev/null & listener=$!
    wait_until 5 grep -q listening "$work/heard" 2>/dev/null || true
  fi
  local bus=unix:path=/nonexistent a11y=0
  if [[ $3 != plain ]]; then bus=$session_bus a11y=1; fi
  XDG_CONFIG_HOME="$work/cfg-$RANDOM" DBUS_SESSION_BUS_ADDRESS=$bus \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=$a11y RICEVITORE_COM1="$work/com1" "$1" >/dev/null 2>&1 &
  local app=$!
  local window
  window=$(window_named "Ricevitore 300")
  xdotool mousemove --window "$window" 340 168 click 1 # "Ricevi i dati"
  sleep 5                                               # past the first decode
  local out="" a b
  for _ in 1 2 3; do
    a=$(ticks "$app"); sleep "$seconds"; b=$(ticks "$app")
    out="$out $(echo "scale=2; 100 * ($b - $a) / ($hz * $seconds)" | bc)"
  done
  kill "$app"; wait "$app" 2>/dev/null || true
  local heard=""
  if [[ -n $listener ]]; then
    kill "$listener"; wait "$listener" 2>/dev/null || true
    heard="   heard: $(tail -n 1 "$work/heard")"
  fi
  echo "$2 $3:$out$heard"
}
alternate_runs "$rounds" "$new" "$old" plain bus listener
