#!/usr/bin/env python3
"""The receiver under Orca itself, read through Orca's debug log: on an X server, a private
session bus and an accessibility bus of its own, receiving from the transmitter simulator.
The keyboard (xdotool) moves off data field 1 and back onto it; alarm 1 lights at the first
decode. Orca must take the field for the focus (no "ZOMBIE" in its log, "Dato 1" spoken) and
speak the alarm's onset. Status 77 where Orca or the rest is not installed.
Usage: tests/a11y/orca_log.py RICEVITORE SIMULATOR [LOG]  (LOG keeps Orca's debug log)"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

RECEIVER, SIMULATOR = sys.argv[1], sys.argv[2]
KEEP = sys.argv[3] if len(sys.argv) > 3 else None
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from e2e_support import (Children, accessibility_bus, base_env, check,  # noqa: E402
                         find_window, finish, private_session_bus, skip_unless,
                         start_accessible_receiver, start_simulator, start_xvfb,
                         stop_children, wait_for, xdotool)

skip_unless(("Xvfb", "dbus-daemon", "dbus-send", "xdotool", "orca"), accessibility_bus=True)

TITLE = "Ricevitore 300 bit/s con allarmi"
work = tempfile.mkdtemp(prefix="ricevitore-orca-")
log = os.path.join(work, "orca.log")
procs = Children()


def orca_log():
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def focus_moves():
    """Where Orca took the focus, in turn ("text | Dato 1", "radio button | COM 2", ...)."""
    return re.findall(r"Changing locusOfFocus from .* to \[([^\]]*)\]", orca_log())


def spoken():
    return [line.split("SPEECH OUTPUT: ", 1)[1] for line in orca_log().splitlines()
            if "SPEECH OUTPUT: " in line]


try:
    display = start_xvfb(procs)
    env = base_env(work, display, GSETTINGS_BACKEND="memory")
    private_session_bus(procs, env)
    check(accessibility_bus(procs, env), "the accessibility bus is up")
    # Orca without a speech server still logs what it would say.
    procs.start(["orca", "--replace", "-u", os.path.join(work, "orca-prefs"),
                 "--debug-file", log], env=env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
    check(wait_for(lambda: "ORCA: Ready" in orca_log() or "Orca ready" in orca_log()
                   or len(orca_log()) > 2000, 20), "Orca started and logs")

    com1 = os.path.join(work, "com1")
    start_simulator(procs, SIMULATOR, com1, "--alarms", "nxonxnxn")
    receiver = start_accessible_receiver(procs, RECEIVER, env, com1)
    window = wait_for(lambda: find_window(env, TITLE), 20)
    check(bool(window), "the window is on the X server")
    xdotool(env, "mousemove", "--window", window, "4", "4")
    xdotool(env, "windowfocus", "--sync", window)
    # The window's first field has the focus, as Orca takes it, before the keys move it.
    check(wait_for(lambda: focus_moves()[-1:] == ["text | Dato 1"], 20),
          "Orca follows the focus onto data field 1")
    moves = len(focus_moves())
    xdotool(env, "key", "shift+Tab")
    check(wait_for(lambda: len(focus_moves()) > moves and focus_moves()[-1] != "text | Dato 1", 10),
          "Orca follows the focus off data field 1")
    before = sum("Dato 1" in s for s in spoken())
    xdotool(env, "key", "Tab")
    check(wait_for(lambda: sum("Dato 1" in s for s in spoken()) > before, 10),
          "Orca speaks \"Dato 1\" as a Tab lands on it")
    xdotool(env, "mousemove", "--window", window, "340", "168", "click", "1")  # Ricevi i dati
    def onset_spoken():
        said = spoken()
        # The notification's name, then its description, as two utterances.
        return any("Allarme 1" in a and "in allarme" in (a + b) for a, b in zip(said, said[1:]))

    check(wait_for(onset_spoken, 20), "Orca speaks alarm 1's onset")
    zombies = [line for line in orca_log().splitlines() if "ZOMBIE" in line]
    check(not zombies, f"no zombie in Orca's log ({zombies[:3]!r})")
    for line in spoken()[-12:]:
        print("     said: " + line, flush=True)
    check(receiver.poll() is None, "the receiver is still running")
finally:
    stop_children(procs)
    if KEEP:
        shutil.copy(log, KEEP)
    shutil.rmtree(work, ignore_errors=True)

finish()
