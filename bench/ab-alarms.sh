#!/usr/bin/env bash
# Chattering alarms with a real notification daemon: dunst on an X server and a private session
# bus of the script's own, each receiver (RICEVITORE, and OTHER if given) fed alternately by three
# transmitter simulators, ROUNDS rounds, each a fresh process:
#   steady      lamp 1 in alarm in every frame (nxxxxxxx), the reference
#   chattering  lamp 1 in alarm in one frame and out in the next (nxxxxxxx/xxxxxxxx)
#   eight       all eight lamps chattering so (nnnnnnnn/xxxxxxxx)
# From "Ricevi i dati" on, dbus-monitor counts the Notify calls dunst receives (a replacement
# is one too: dunst draws it anew) and the CloseNotification calls; after WARMUP seconds (the
# onset and anything the first frames tell), one window of SECONDS with the CPU of the
# receiver, dunst and the X server (per cent of a core, utime+stime from /proc) and the Notify
# calls in it, also given a minute. Each line: mode, Notify calls during the warm-up, in the
# window and a minute, closes at the end, and the three CPU figures.
# Usage: bench/ab-alarms.sh SIMULATOR RICEVITORE [OTHER_RICEVITORE] [ROUNDS] [SECONDS] [WARMUP]
set -euo pipefail
sim="$1" new="$2" old="${3:-}" rounds="${4:-1}" seconds="${5:-60}" warmup="${6:-10}"
here=$(cd "$(dirname "$0")" && pwd)
for tool in dunst dbus-daemon dbus-monitor xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
# shellcheck source=bench/x-session.sh
source "$here/x-session.sh"

private_runtime_dir
start_private_bus || { echo "dbus-daemon did not start"; exit 1; }

# As a desktop keeps them: an alarm stays until dealt with, the word of an end goes.
cat >"$work/dunstrc" <<'EOF'
[global]
    monitor = 0
    follow = none
    notification_limit = 0
    origin = top-right
    offset = 10x10
    width = 300
    idle_threshold = 0
[urgency_normal]
    timeout = 10
[urgency_critical]
    timeout = 0
EOF
dunst -config "$work/dunstrc" >/dev/null 2>&1 & dunst=$!; pids+=("$dunst")
wait_until 10 has_bus_name org.freedesktop.Notifications ||
  echo "dunst did not take its name on the bus" >&2

"$sim" --link "$work/steady" --alarms nxxxxxxx >/dev/null 2>&1 & pids+=($!)
"$sim" --link "$work/chattering" --alarms nxxxxxxx/xxxxxxxx >/dev/null 2>&1 & pids+=($!)
"$sim" --link "$work/eight" --alarms nnnnnnnn/xxxxxxxx >/dev/null 2>&1 & pids+=($!)
wait_until 5 test -e "$work/steady" -a -e "$work/chattering" -a -e "$work/eight" || true

dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications'" \
  >"$work/calls" 2>/dev/null & pids+=($!)
sleep 1
notifies() { grep -c "member=Notify$" "$work/calls" || true; }
closes() { grep -c "member=CloseNotification$" "$work/calls" || true; }
cpu() { echo "scale=2; 100 * ($2 - $1) / ($hz * $seconds)" | bc; }

run() { # binary label mode
  XDG_CONFIG_HOME="$work/cfg-$RANDOM" RICEVITORE_COM1="$work/$3" "$1" >/dev/null 2>&1 &
  local app=$!
  local window
  window=$(window_named "Ricevitore 300")
  local start closed
  start=$(notifies) closed=$(closes)
  xdotool mousemove --window "$window" 340 168 click 1 # "Ricevi i dati"
  sleep "$warmup"
  local n0 a0 d0 x0 n1 a1 d1 x1
  n0=$(notifies) a0=$(ticks "$app") d0=$(ticks "$dunst") x0=$(ticks "$xserver")
  sleep "$seconds"
  n1=$(notifies) a1=$(ticks "$app") d1=$(ticks "$dunst") x1=$(ticks "$xserver")
  kill "$app"; wait "$app" 2>/dev/null || true
  sleep 1
  echo "$2 $3: notify warm-up $((n0 - start)), window $((n1 - n0)) in ${seconds}s" \
    "($(echo "scale=1; 60 * ($n1 - $n0) / $seconds" | bc)/min), closed $(($(closes) - closed));" \
    "cpu receiver $(cpu "$a0" "$a1") dunst $(cpu "$d0" "$d1") X $(cpu "$x0" "$x1")"
}
alternate_runs "$rounds" "$new" "$old" steady chattering eight
