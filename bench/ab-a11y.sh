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
launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [[ -x "$candidate" ]] && launcher=$candidate && break
done
[[ -n "$launcher" ]] || { echo "at-spi2-core is not installed"; exit 1; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "python3-pyatspi is not installed"; exit 1; }
# shellcheck source=bench/x-session.sh
source "$here/x-session.sh"

export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset AT_SPI_BUS_ADDRESS
dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null & pids+=($!)
for _ in $(seq 50); do [[ -s "$work/bus" ]] && break; sleep 0.1; done
session_bus=$(head -n 1 "$work/bus")
DBUS_SESSION_BUS_ADDRESS=$session_bus "$launcher" --launch-immediately >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do
  DBUS_SESSION_BUS_ADDRESS=$session_bus dbus-send --session --print-reply \
    --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
    string:org.a11y.Bus 2>/dev/null | grep -q "boolean true" && break
  sleep 0.1
done

"$sim" --link "$work/com1" --alarms nxonxnxn >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do [[ -e "$work/com1" ]] && break; sleep 0.1; done

run() { # binary label mode
  local listener=""
  if [[ $3 == listener ]]; then
    DBUS_SESSION_BUS_ADDRESS=$session_bus /usr/bin/python3 "$here/atspi-listener.py" \
      >"$work/heard" 2>/dev/null & listener=$!
    for _ in $(seq 50); do grep -q listening "$work/heard" 2>/dev/null && break; sleep 0.1; done
  fi
  local bus=unix:path=/nonexistent a11y=0
  if [[ $3 != plain ]]; then bus=$session_bus a11y=1; fi
  XDG_CONFIG_HOME="$work/cfg-$RANDOM" DBUS_SESSION_BUS_ADDRESS=$bus \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=$a11y RICEVITORE_COM1="$work/com1" "$1" >/dev/null 2>&1 &
  local app=$!
  local window=""
  for _ in $(seq 50); do
    window=$(xdotool search --name "Ricevitore 300" 2>/dev/null | head -1) && [[ -n "$window" ]] && break
    sleep 0.2
  done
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
for _ in $(seq "$rounds"); do
  for mode in ${MODES:-plain bus listener}; do
    run "$new" new "$mode"
    [[ -z $old ]] || run "$old" old "$mode"
  done
done
