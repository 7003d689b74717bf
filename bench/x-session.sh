# shellcheck shell=bash
# Sourced by the benchmark scripts: a scratch folder `work`, the children in `pids` ended at
# the exit (tests/support/daemons.sh, whose functions they may use), an X server of its own as
# wide as an operator's screen (so that "Andamento" has room beside the main window) on DISPLAY,
# its pid in `xserver` (the first of `pids`), `ticks PID`, a process's CPU time in clock ticks
# of `hz` a second, and `window_named NAME`.
# shellcheck source=tests/support/daemons.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/daemons.sh"
make_scratch
start_xvfb 1600x1000x24 || { echo "Xvfb did not start"; exit 1; }

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# shellcheck disable=SC2034 # used by the scripts that source this one
hz=$(getconf CLK_TCK)

# The first window named NAME on DISPLAY, waited for up to 10 s; nothing if none came.
window_named() {
  local window=""
  wait_until 10 _window_named "$1" || true
  echo "$window"
}
_window_named() { window=$(xdotool search --name "$1" 2>/dev/null | head -1) && [[ -n $window ]]; }

# For each of ROUNDS rounds and each mode (MODES if set, else the MODE arguments), runs
# `run NEW new MODE` and then, if OLD is not empty, `run OLD old MODE`: the two receivers
# alternate, so that a drift of the machine falls on both.
alternate_runs() { # ROUNDS NEW OLD MODE...
  local rounds=$1 new=$2 old=$3 mode _
  shift 3
  for _ in $(seq "$rounds"); do
    for mode in ${MODES:-$*}; do
      run "$new" new "$mode"
      [[ -z $old ]] || run "$old" old "$mode"
    done
  done
}
