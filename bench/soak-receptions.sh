#!/usr/bin/env bash
# Receptions on healthy lines, many side by side: COUNT receptions of SECONDS each, PARALLEL at
# a time, each a receiver process on a simulator pty of its own under an X server of its own,
# started as an operator starts it ("Ricevi i dati" clicked). A reception has ended when its
# process is gone before the time is up or it told a failure of the line on stderr; one that
# never decoded a frame (its record has no row) did not receive and is counted apart.
#
# Usage: bench/soak-receptions.sh RICEVITORE SIMULATOR [COUNT [SECONDS [PARALLEL]]]
# (defaults 200, 30, 40). Prints one line per reception that ended or did not receive, with
# what it said, then the totals and the time taken; the exit status is 1 when any ended.
set -euo pipefail
receiver="$1" sim="$2" count="${3:-200}" seconds="${4:-30}" parallel="${5:-40}"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is missing" >&2; exit 77; }
done

work=$(mktemp -d)
cleanup() {
  # Only what this script started: the process groups of its receptions.
  for p in $(jobs -p); do kill -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One reception: prints "ok", "ended: WHY" or "silent: WHY" into its folder's result.
reception() {
  local i="$1" dir="$work/r$1" n="" app sim_pid xvfb window="" verdict
  mkdir -p "$dir"
  # The X server picks a free display itself and writes it once it takes clients.
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
  xvfb=$!
  "$sim" --link "$dir/com1" >/dev/null 2>&1 & sim_pid=$!
  for _ in $(seq 100); do
    n=$(cat "$dir/display" 2>/dev/null || true)
    [[ -n "$n" && -e "$dir/com1" ]] && break
    sleep 0.1
  done
  # Settings of its own and no session bus: nothing but the line and the window.
  DISPLAY=":$n" XDG_CONFIG_HOME="$dir/config" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    RICEVITORE_COM1="$dir/com1" "$receiver" --record "$dir/record.csv" \
    >/dev/null 2>"$dir/stderr" & app=$!
  for _ in $(seq 100); do
    window=$(DISPLAY=":$n" xdotool search --name "Ricevitore 300" 2>/dev/null | head -1) &&
      [[ -n "$window" ]] && break
    sleep 0.2
  done
  if [[ -z "$window" ]]; then
    verdict="silent: no window ($(head -c 200 "$dir/stderr" | tr '\n' ' '))"
  else
    DISPLAY=":$n" xdotool mousemove --window "$window" 340 168 click 1   # "Ricevi i dati"
    local deadline=$((SECONDS + seconds))
    while ((SECONDS < deadline)) && kill -0 "$app" 2>/dev/null &&
      ! grep -q "Causa:" "$dir/stderr"; do
      sleep 1
    done
    if ! kill -0 "$app" 2>/dev/null || grep -q "Causa:" "$dir/stderr"; then
      verdict="ended: $(grep -m1 "Causa:" "$dir/stderr" || echo "the process is gone")"
    elif [[ ! -s "$dir/record.csv" ]] || (($(wc -l < "$dir/record.csv") < 2)); then
      verdict="silent: no frame decoded"
    else
      verdict="ok $(($(wc -l < "$dir/record.csv") - 1)) rows"
    fi
  fi
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  kill "$sim_pid" "$xvfb" 2>/dev/null || true
  wait "$sim_pid" "$xvfb" 2>/dev/null || true
  echo "$verdict" > "$dir/result"
}

start=$SECONDS
running=0
for i in $(seq "$count"); do
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
  # A group of its own, so the cleanup can end a reception with all it started.
  set -m
  reception "$i" &
  set +m
  running=$((running + 1))
done
wait || true
elapsed=$((SECONDS - start))

ended=0 silent=0 rows=0
for i in $(seq "$count"); do
  result=$(cat "$work/r$i/result" 2>/dev/null || echo "ended: no result")
  case "$result" in
    ok*) rows=$((rows + $(echo "$result" | awk '{print $2}'))) ;;
    ended*) ended=$((ended + 1)); echo "reception $i $result" ;;
    *) silent=$((silent + 1)); echo "reception $i $result" ;;
  esac
done
echo "receptions: $count of ${seconds} s, $parallel at a time"
echo "ended: $ended of $count"
echo "did not receive: $silent of $count"
echo "frames decoded: $rows"
echo "time: ${elapsed} s"
((ended == 0))
