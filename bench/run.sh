#!/usr/bin/env bash
# Runs the benchmarks and prints a table; every time figure stands beside a reference measured
# in the same run. Usage: bench/run.sh [seconds of CPU measurement, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"

scripts/install-deps.sh --test >/dev/null
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DRICEVITORE_CHECK_STAGES=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target ricevitore transmitter-sim bench_receiver busy_poll \
  bench_trend bench_outbox >/dev/null

# shellcheck source=bench/x-session.sh
source bench/x-session.sh
xserver=${pids[0]}

build-bench/tools/transmitter-sim/ricevitore-transmitter-sim --link "$work/com1" >/dev/null & pids+=($!)
for _ in $(seq 50); do [[ -e "$work/com1" ]] && break; sleep 0.1; done

# CPU while receiving at 300 bit/s: three windows back to back, and the median, of the process
# alone and of the process with the X server (which draws what it sends); then the same
# process with its window unmapped, which leaves everything but the painting (the floor); then
# the reference poller on the same pty.
windows=3
median() { sort -n | sed -n "$(( ($windows + 1) / 2 ))p"; }
cpu_windows() {
  local a b
  for _ in $(seq "$windows"); do
    a=$(ticks "$1"); sleep "$seconds"; b=$(ticks "$1")
    echo "scale=2; 100 * ($b - $a) / ($hz * $seconds)" | bc
  done
}
RICEVITORE_COM1="$work/com1" build-bench/ricevitore >/dev/null 2>&1 & app=$!; pids+=($app)
window=""
for _ in $(seq 50); do window=$(xdotool search --name "Ricevitore 300" 2>/dev/null | head -1) && [[ -n "$window" ]] && break; sleep 0.2; done
xdotool mousemove --window "$window" 340 168 click 1   # "Ricevi i dati"
sleep 5                                                 # past the first decode
# Each window as "process process+X".
receiver_pairs=$(
  for _ in $(seq "$windows"); do
    a=$(ticks "$app"); x=$(ticks "$xserver"); sleep "$seconds"; b=$(ticks "$app"); y=$(ticks "$xserver")
    echo "$(echo "scale=2; 100 * ($b - $a) / ($hz * $seconds)" | bc)" \
      "$(echo "scale=2; 100 * ($b - $a + $y - $x) / ($hz * $seconds)" | bc)"
  done)
receiver_runs=$(echo "$receiver_pairs" | cut -d' ' -f1)
receiver_x_runs=$(echo "$receiver_pairs" | cut -d' ' -f2)
xdotool windowunmap --sync "$window"
sleep 1
floor_runs=$(cpu_windows "$app")
xdotool windowmap --sync "$window"
sleep 1
xdotool mousemove --window "$window" 532 168 click 1   # "Esci"
wait "$app" || true

# The same reception as a service (--service) on the same line: no window shown and no display
# (the program's own offscreen platform), nothing painted; three windows after the first
# decode, beside the window's figure above.
env -u DISPLAY XDG_CONFIG_HOME="$work/service-config" build-bench/ricevitore --service \
  --com1 "$work/com1" >/dev/null 2>"$work/service.err" & app=$!; pids+=($app)
for _ in $(seq 50); do grep -q "in ricezione" "$work/service.err" && break; sleep 0.1; done
sleep 5                                                 # past the first decode
service_runs=$(cpu_windows "$app")
kill "$app"; wait "$app" || true

# CPU while the line is away and the receiver keeps watch: a socat cable between the simulator
# and the receiver, the socat ended (the receiver's side hangs up and its device goes), then
# one window while the receiver tries the device again every 2 s. It should cost no more than
# receiving.
socat pty,raw,echo=0,link="$work/watchA" pty,raw,echo=0,link="$work/watchB" >/dev/null 2>&1 &
cable=$!; pids+=($cable)
for _ in $(seq 50); do [[ -e "$work/watchA" && -e "$work/watchB" ]] && break; sleep 0.1; done
build-bench/tools/transmitter-sim/ricevitore-transmitter-sim --device "$work/watchB" >/dev/null 2>&1 & pids+=($!)
build-bench/ricevitore --reconnect --com1 "$work/watchA" >/dev/null 2>"$work/watch.err" & app=$!; pids+=($app)
window=""
for _ in $(seq 50); do window=$(xdotool search --name "Ricevitore 300" 2>/dev/null | head -1) && [[ -n "$window" ]] && break; sleep 0.2; done
xdotool mousemove --window "$window" 340 168 click 1   # "Ricevi i dati"
sleep 5
kill "$cable"; wait "$cable" 2>/dev/null || true
sleep 1
watch_seconds=10
a=$(ticks "$app"); sleep "$watch_seconds"; b=$(ticks "$app")
watching_cpu=$(echo "scale=2; 100 * ($b - $a) / ($hz * $watch_seconds)" | bc)
# A receiver that ended at the loss (its box waiting for a click) would sleep too: only a
# receiver that told the notice counts.
grep -q "riprenderà da sola" "$work/watch.err" || watching_cpu="(ended)"
# The notice of the lost line stands over the window's middle, where "Esci" is: ended by pid.
kill "$app"; wait "$app" 2>/dev/null || true

# The same with both outlets on: a CSV record and a broker of the script's own on loopback.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n' "$port" \
  > "$work/mosquitto.conf"
[[ $(id -u) -eq 0 ]] && echo "user root" >> "$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >/dev/null 2>&1 & pids+=($!)
sleep 0.5
build-bench/ricevitore --com1 "$work/com1" --record "$work/record.csv" \
  --mqtt "mqtt://127.0.0.1:$port" --station bench --mqtt-store "$work/store" >/dev/null 2>&1 &
app=$!; pids+=($app)
window=""
for _ in $(seq 50); do window=$(xdotool search --name "Ricevitore 300" 2>/dev/null | head -1) && [[ -n "$window" ]] && break; sleep 0.2; done
xdotool mousemove --window "$window" 340 168 click 1
sleep 5
outlets_runs=$(cpu_windows "$app")
xdotool mousemove --window "$window" 532 168 click 1
wait "$app" || true
outlets_rows=$(( $(wc -l < "$work/record.csv") - 1 ))

# CPU with "Andamento" open on its 1 h span, beside the same receiver with it closed: each run
# starts from a record of the last 24 h (the ring full, the last hour in view), in a settings
# folder of its own, on the simulator's moving readings; closed and open alternately, twice,
# three windows each.
trend_cpu() {
  local app window
  rm -rf "$work/trend-config"
  build-bench/bench/bench_trend record "$work/trend.csv" 2>/dev/null
  XDG_CONFIG_HOME="$work/trend-config" build-bench/ricevitore --com1 "$work/com1" \
    --record "$work/trend.csv" "$@" >/dev/null 2>&1 &
  app=$!; pids+=($app)
  window=""
  for _ in $(seq 50); do window=$(xdotool search --name "Ricevitore 300" 2>/dev/null | head -1) && [[ -n "$window" ]] && break; sleep 0.2; done
  xdotool mousemove --window "$window" 340 168 click 1
  sleep 5
  cpu_windows "$app"
  xdotool mousemove --window "$window" 532 168 click 1
  wait "$app" || true
}
trend_closed_runs=""; trend_open_runs=""
for _ in 1 2; do
  trend_closed_runs+="$(trend_cpu)"$'\n'
  trend_open_runs+="$(trend_cpu --andamento)"$'\n'
done
trend_windows=$(( 2 * windows ))
median_of() { grep . | sort -n | sed -n "$(( ($trend_windows + 1) / 2 ))p"; }
trend_closed_cpu=$(echo "$trend_closed_runs" | median_of)
trend_open_cpu=$(echo "$trend_open_runs" | median_of)

build-bench/bench/busy_poll "$work/com1" "$seconds" >/dev/null & poll=$!; pids+=($poll)
sleep 0.5; c=$(ticks "$poll"); sleep "$((seconds - 1))"; d=$(ticks "$poll")
wait "$poll" || true
receiver_cpu=$(echo "$receiver_runs" | median)
receiver_x_cpu=$(echo "$receiver_x_runs" | median)
floor_cpu=$(echo "$floor_runs" | median)
outlets_cpu=$(echo "$outlets_runs" | median)
service_cpu=$(echo "$service_runs" | median)
reference_cpu=$(echo "scale=2; 100 * ($d - $c) / ($hz * ($seconds - 1))" | bc)
ratio=$(echo "scale=0; $reference_cpu / $receiver_cpu" | bc)

# Byte to painted field, on this X server: the receiver's window beside a plain line edit
# repainted at every byte.
painted=$(build-bench/bench/bench_receiver painted 2>/dev/null)

# Start-up to the first painted frame: from exec to the X server's first damage of the window
# (bench/first-paint.py), the receiver on a day's record (72 000 rows ending now, the ring full)
# beside the same on an empty record, and that beside a bare QWidget of the main window's size;
# then with "Andamento" opening at the start, its own first frame. Alternately, median of 9,
# each run in a settings folder of its own.
build-bench/bench/bench_trend record "$work/day.csv" 2>/dev/null
head -1 "$work/day.csv" > "$work/empty.csv"
paint_runs=9
first_paint() {   # windows, then the command; prints the last of those windows' first frames
  rm -rf "$work/paint-config"
  XDG_CONFIG_HOME="$work/paint-config" /usr/bin/python3 bench/first-paint.py "$@" | tail -1 | cut -d' ' -f1
}
paint_day=(); paint_empty=(); paint_bare=(); paint_trend_day=(); paint_trend_empty=()
for _ in $(seq "$paint_runs"); do
  paint_day+=("$(first_paint 1 build-bench/ricevitore --record "$work/day.csv")")
  paint_empty+=("$(first_paint 1 build-bench/ricevitore --record "$work/empty.csv")")
  paint_bare+=("$(first_paint 1 build-bench/bench/bench_receiver startup bare stay)")
  paint_trend_day+=("$(first_paint 2 build-bench/ricevitore --record "$work/day.csv" --andamento)")
  paint_trend_empty+=("$(first_paint 2 build-bench/ricevitore --record "$work/empty.csv" --andamento)")
done
median_paint() { printf '%s\n' "$@" | sort -n | sed -n "$(( (paint_runs + 1) / 2 ))p"; }
startup_day=$(median_paint "${paint_day[@]}")
startup_empty=$(median_paint "${paint_empty[@]}")
startup_bare=$(median_paint "${paint_bare[@]}")
startup_trend_day=$(median_paint "${paint_trend_day[@]}")
startup_trend_empty=$(median_paint "${paint_trend_empty[@]}")

# Memory of the real program: resident (VmRSS) 3 s after its window is up, and its peak
# (VmHWM), on the day's record (the ring full) beside an empty record; alternately, three each,
# the medians.
program_memory() {
  local app window
  rm -rf "$work/memory-config"
  XDG_CONFIG_HOME="$work/memory-config" build-bench/ricevitore --record "$1" >/dev/null 2>&1 &
  app=$!; pids+=($app)
  window=""
  for _ in $(seq 50); do window=$(xdotool search --name "Ricevitore 300" 2>/dev/null | head -1) && [[ -n "$window" ]] && break; sleep 0.2; done
  sleep 3
  echo "$(awk '/^VmRSS:/{print $2}' "/proc/$app/status") $(awk '/^VmHWM:/{print $2}' "/proc/$app/status")"
  kill "$app"; wait "$app" 2>/dev/null || true
}
memory_full=(); memory_empty=()
for _ in 1 2 3; do
  memory_full+=("$(program_memory "$work/day.csv")")
  memory_empty+=("$(program_memory "$work/empty.csv")")
done
median3() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
rss_full=$(median3 $(printf '%s\n' "${memory_full[@]}" | cut -d' ' -f1))
rss_empty=$(median3 $(printf '%s\n' "${memory_empty[@]}" | cut -d' ' -f1))
peak_full=$(median3 $(printf '%s\n' "${memory_full[@]}" | cut -d' ' -f2))
peak_empty=$(median3 $(printf '%s\n' "${memory_empty[@]}" | cut -d' ' -f2))

export QT_QPA_PLATFORM=offscreen
results=$( { build-bench/bench/bench_receiver decode; build-bench/bench/bench_receiver latency;
             build-bench/bench/bench_receiver memory; build-bench/bench/bench_receiver headroom;
             build-bench/bench/bench_trend load "$work"; build-bench/bench/bench_trend memory;
             build-bench/bench/bench_outbox memory "$work/outbox"; } 2>/dev/null )

printf '%-28s %14s %14s  %s\n' "figure" "receiver" "reference" "goal"
printf '%-28s %13s%% %13s%%  %s\n' "CPU at 300 bit/s" "$receiver_cpu" "$reference_cpu" "<= 0.6% and <= 1/150 of reference (here 1/$ratio)"
printf '%-28s %13s%% %13s%%  %s\n' "  with the X server" "$receiver_x_cpu" "$reference_cpu" "<= 0.8%; windows $(echo $receiver_x_runs | tr ' ' /)"
printf '%-28s %13s%% %14s  %s\n' "CPU, window unmapped" "$floor_cpu" "" "floor: no painting"
printf '%-28s %14s %14s  %s\n' "  windows of ${seconds} s" "$(echo $receiver_runs | tr ' ' /)" "" "unmapped: $(echo $floor_runs | tr ' ' /)"
printf '%-28s %13s%% %13s%%  %s\n' "CPU, service (no window)" "$service_cpu" "$receiver_cpu" "beside the window's; windows $(echo $service_runs | tr ' ' /); <= .30%"
printf '%-28s %13s%% %13s%%  %s\n' "CPU, line away (watching)" "$watching_cpu" "$receiver_cpu" "beside receiving; one window of ${watch_seconds} s, --reconnect"
printf '%-28s %13s%% %13s%%  %s\n' "CPU, record and broker on" "$outlets_cpu" "$receiver_cpu" "beside both off; $outlets_rows rows, windows $(echo $outlets_runs | tr ' ' /)"
printf '%-28s %13s%% %13s%%  %s\n' "CPU, Andamento open (1 h)" "$trend_open_cpu" "$trend_closed_cpu" "beside it closed, a day's record each; <= +0.3 point"
printf '%-28s %14s %14s  %s\n' "  windows of ${seconds} s" "$(echo $trend_open_runs | tr ' ' /)" "" "closed: $(echo $trend_closed_runs | tr ' ' /)"
{ echo "$results"; echo "$painted"; } | while read -r name value reference unit; do
  case "$name" in
    decode) goal="-" ;;
    latency_median) goal="-" ;;
    latency_p99) goal="<= 2000 us" ;;
    painted_median) goal="-" ;;
    painted_p99) goal="<= 110 ms" ;;
    memory_growth) goal="< 1024 kB" ;;
    headroom) goal=">= 3000 B/s (100 x line rate)" ;;
    trend_load_1GB) goal="beside the day alone: the same within noise" ;;
    trend_memory_full_ring) goal="<= empty + 20480 kB" ;;
    outbox_memory_full_week) goal="<= empty + 5120 kB" ;;
    *) goal="" ;;
  esac
  [[ "$reference" == "-" ]] && ref="" || ref="$reference $unit"
  printf '%-28s %11s %s %14s  %s\n' "$name" "$value" "$unit" "$ref" "$goal"
done
printf '%-28s %11s %s %11s %s  %s\n' "first_paint_day_record" "$startup_day" ms "$startup_empty" ms "beside an empty record: <= +20 ms"
printf '%-28s %11s %s %11s %s  %s\n' "first_paint_empty_record" "$startup_empty" ms "$startup_bare" ms "beside a bare window of its size"
printf '%-28s %11s %s %11s %s  %s\n' "first_paint_andamento_day" "$startup_trend_day" ms "$startup_trend_empty" ms "Andamento at the start, beside an empty record: <= +20 ms"
printf '%-28s %11s %s %11s %s  %s\n' "memory_day_record_steady" "$rss_full" kB "$rss_empty" kB "beside an empty record: <= +15360 kB"
printf '%-28s %11s %s %11s %s  %s\n' "memory_day_record_peak" "$peak_full" kB "$peak_empty" kB "beside an empty record: <= +15360 kB"
# Two rows with the desktop's clients, each beside its own reference measured in the same run:
# a screen reader listening (beside Qt's bridge with nobody listening and the plain receiver),
# and chattering alarms with a notification daemon (beside a lamp steadily in alarm).
# Both drive the real window on an X server of their own: not the offscreen platform above.
sim=build-bench/tools/transmitter-sim/ricevitore-transmitter-sim
echo
echo "CPU, screen reader listening: three windows of 10 s, plain / bus / listener (<= plain + 0.5 point)"
env -u QT_QPA_PLATFORM bench/ab-a11y.sh "$sim" build-bench/ricevitore "" 1 10 | sed 's/^/  /'
echo "Chattering alarms, dunst: Notify calls in 60 s after a 10 s warm-up (<= 1 a minute; steady is the reference)"
env -u QT_QPA_PLATFORM bench/ab-alarms.sh "$sim" build-bench/ricevitore "" 1 60 10 | sed 's/^/  /'
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(uname -r)"
