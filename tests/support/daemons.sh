# shellcheck shell=bash
# Sourced by the scripts that run something beside daemons of their own (the tests' wrappers and
# the benchmarks): a scratch folder, the daemons started in it, and their end at the script's
# exit. After `make_scratch`, `work` is the folder and `pids` the children to end, oldest first;
# each start_* function adds the daemon it starts to `pids`.

# A scratch folder of the script's own in `work`; at the exit the children in `pids` are ended,
# the newest first (a daemon before the bus or the X server it uses), and the folder removed.
make_scratch() {
  work=$(mktemp -d)
  pids=()
  trap end_started EXIT
}

end_started() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}

# Ends the script as skipped (status 77) unless every TOOL is installed.
skip_without() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || { echo "$tool not installed: skipped"; exit 77; }
  done
}

# Prints the first of the PATHs that is an executable file; fails if none is.
first_executable() {
  local candidate
  for candidate; do
    [[ -x "$candidate" ]] && { echo "$candidate"; return 0; }
  done
  return 1
}

# Runs COMMAND until it succeeds, for SECONDS (a whole number) at the most, a tenth of a second
# apart; fails if it never did. Nothing started has a moment it is known to be ready at, so
# each is asked until it is.
wait_until() {
  local tries=$(($1 * 10)) i
  shift
  for ((i = 1; ; i++)); do
    "$@" && return 0
    ((i < tries)) || return 1
    sleep 0.1
  done
}

# A runtime folder of the scratch folder's own, as the session's daemons want one.
private_runtime_dir() {
  export XDG_RUNTIME_DIR=$work/run
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# The scratch folder as the home, with the data, runtime and settings folders in it: nothing
# the command or its daemons keep reaches the user's own.
private_home() {
  export HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
  private_runtime_dir
}

# An X server of its own with a screen of GEOMETRY (WxHxD) on DISPLAY; its pid in `xserver`.
# The server picks a free display and writes its number once it takes connections. Fails if it
# did not within 10 s.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xserver=$!
  pids+=("$xserver")
  wait_until 10 test -s "$work/display" || return 1
  DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY
}

# A session bus of its own (dbus-daemon, with the activation of services it is configured
# with), on DBUS_SESSION_BUS_ADDRESS. Fails if it gave no address within 5 s.
start_private_bus() {
  dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null &
  pids+=("$!")
  wait_until 5 test -s "$work/bus" || return 1
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
  export DBUS_SESSION_BUS_ADDRESS
}

# Whether NAME has an owner on the session bus.
has_bus_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q "boolean true"
}

# gnome-keyring's Secret Service on the session bus, with its login keyring made and unlocked
# with PASSWORD, or with no keyring yet where PASSWORD is empty (the first password kept makes
# one, through the keyring's prompter). Fails if the service did not take its name within 10 s.
start_keyring() {
  if [[ -n $1 ]]; then
    printf '%s' "$1" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  else
    gnome-keyring-daemon --foreground --components=secrets >/dev/null </dev/null &
  fi
  pids+=("$!")
  wait_until 10 has_bus_name org.freedesktop.secrets
}

# at-spi2-core's launcher of the accessibility bus, where it is installed.
a11y_bus_launcher() {
  first_executable /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher
}

# The accessibility bus on the session bus, started by LAUNCHER; an address of an outer one is
# dropped. Fails if it did not take its name within 10 s.
start_a11y_bus() {
  unset AT_SPI_BUS_ADDRESS
  "$1" --launch-immediately >/dev/null 2>&1 &
  pids+=("$!")
  wait_until 10 has_bus_name org.a11y.Bus
}

# Runs COMMAND and exits with its status; the exit ends what was started.
run_and_exit() {
  local status=0
  "$@" || status=$?
  exit "$status"
}
