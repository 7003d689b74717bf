#!/usr/bin/env bash
# Builds the receiver and starts it. Without RICEVITORE_COM1 set, COM 1 is a pseudo-terminal
# fed by the built-in transmitter simulator, which stops when the receiver ends. Arguments go
# to the receiver (./run.sh --record /tmp/demo.csv).
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target ricevitore transmitter-sim

if [[ -n "${RICEVITORE_COM1:-}" ]]; then
  echo "COM 1 is $RICEVITORE_COM1"
  exec build/ricevitore "$@"
fi

link="${TMPDIR:-/tmp}/ricevitore-com1-$$"
build/tools/transmitter-sim/ricevitore-transmitter-sim --link "$link" >/dev/null &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -e "$link" ]] && break; sleep 0.1; done
echo "COM 1 is the transmitter simulator on $link; press \"Ricevi i dati\"."
status=0
RICEVITORE_COM1="$link" build/ricevitore "$@" || status=$?
exit "$status"
