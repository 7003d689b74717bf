#!/usr/bin/env bash
# CPU of two built receivers side by side: OLD and NEW alternately on the same simulator pty
# under an X server of the script's own, ROUNDS rounds of three windows of 10 s each while
# receiving at 300 bit/s; each window gives the receiver's share of a core and, after the
# slash, the receiver's and the X server's together. Usage: bench/ab-receivers.sh OLD_RICEVITORE NEW_RICEVITORE SIMULATOR [ROUNDS]
set -euo pipefail
old="$1" new="$2" sim="$3" rounds="${4:-3}"
# shellcheck source=bench/x-session.sh
source "$(dirname "$0")/x-session.sh"
xserver=${pids[0]}
"$sim" --link "$work/com1" >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do [[ -e "$work/com1" ]] && break; sleep 0.1; done
run() {
  # Settings of its own each time, and no session bus: the same conditions for both.
  XDG_CONFIG_HOME="$work/cfg-$RANDOM" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    RICEVITORE_COM1="$work/com1" "$1" >/dev/null 2>&1 & local app=$!
  local window=""
  for _ in $(seq 50); do window=$(xdotool search --name "Ricevitore 300" 2>/dev/null | head -1) && [[ -n "$window" ]] && break; sleep 0.2; done
  xdotool mousemove --window "$window" 340 168 click 1   # "Ricevi i dati"
  sleep 5                                                 # past the first decode
  local out="" a b x y
  for _ in 1 2 3; do
    a=$(ticks "$app"); x=$(ticks "$xserver"); sleep 10; b=$(ticks "$app"); y=$(ticks "$xserver")
    out="$out $(echo "scale=2; 100 * ($b - $a) / ($hz * 10)" | bc)/$(echo "scale=2; 100 * ($b - $a + $y - $x) / ($hz * 10)" | bc)"
  done
  kill "$app"; wait "$app" 2>/dev/null || true
  echo "$2:$out"
}
for _ in $(seq "$rounds"); do
  run "$old" old
  run "$new" new
done
