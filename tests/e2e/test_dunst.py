#!/usr/bin/env python3
"""The built receiver's notifications as a real notification server shows them: dunst, on an X
server and a private session bus of the test's own, with the transmitter simulator on a
pseudo-terminal. dunst's own tools tell what it drew: `dunstctl count displayed` what is on
screen, `dunstctl history` what was shown and closed, with the urgency dunst gave it (a rule of
this test's configuration writes it before the summary, as dunst 1.9 keeps no urgency in its
history). The program is ended each way an operator or the system ends it: "Esci", the
window's close button, a failure told in a box, SIGTERM; nothing of it may stay on screen, and
the next start must not find the last one's notifications beside its own."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

RECEIVER, SIMULATOR = sys.argv[1], sys.argv[2]

from e2e_support import (Children, base_env, check, close_window, exit_status, find_window,
                         finish, private_session_bus, signal_child, skip_unless,
                         start_simulator, start_xvfb, stop_children, wait_for)
import e2e_support

# python3-xlib closes the window as its frame would.
skip_unless(("Xvfb", "xdotool", "import", "dbus-daemon", "dunst", "dunstctl", "busctl",
             "dbus-send"), (("Xlib", "python3-xlib"),))

TITLE = "Ricevitore 300 bit/s con allarmi"
TWIP = 15.0
STATION = "linea-1"


def twips_centre(x, y, w, h):
    return round((x + w / 2) / TWIP), round((y + h / 2) / TWIP)


RECEIVE = twips_centre(4320, 2280, 1572, 492)  # Ricevi i dati
EXIT = twips_centre(7200, 2280, 1572, 492)     # Esci
PORT_LAMP = twips_centre(2760, 2160, 732, 732)
RED, GREEN = (255, 0, 0), (0, 192, 0)

# Nothing expires by itself, so that what is on screen is what the program left there; the
# urgency dunst took is written before each notification's text, which its history keeps;
# notifications go to the right of a wide screen, away from the window's buttons.
DUNSTRC = """\
[global]
    monitor = 0
    follow = none
    notification_limit = 0
    history_length = 100
    origin = top-right
    offset = 10x10
    width = 300
    idle_threshold = 0
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
[drawn_low]
    msg_urgency = low
    format = "LOW %s\\n%b"
[drawn_normal]
    msg_urgency = normal
    format = "NORMAL %s\\n%b"
[drawn_critical]
    msg_urgency = critical
    format = "CRITICAL %s\\n%b"
"""

work = tempfile.mkdtemp(prefix="ricevitore-dunst-")
procs = Children()


def xdotool(*args):
    return e2e_support.xdotool(env, *args)


def pixel(origin, point):
    x, y = origin[0] + point[0], origin[1] + point[1]
    ppm = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8",
                          "ppm:-"], capture_output=True, env=env, timeout=20).stdout
    return tuple(ppm[-3:])


def displayed():
    """How many notifications dunst has on screen, or None when it does not answer."""
    out = subprocess.run(["dunstctl", "count", "displayed"], env=env, capture_output=True,
                         text=True, timeout=10)
    return int(out.stdout) if out.returncode == 0 and out.stdout.strip().isdigit() else None


def history():
    """What dunst showed and closed since its start, newest first: each notification's drawn
    text ("CRITICAL summary\\nbody")."""
    out = subprocess.run(["dunstctl", "history"], env=env, capture_output=True, text=True,
                         timeout=10)
    if out.returncode != 0:
        return []
    return [entry["message"]["data"] for entry in json.loads(out.stdout)["data"][0]]


def receiving_window():
    """Starts the receiver, shows its window and presses "Ricevi i dati". Returns the process
    and the window, or (process, None)."""
    with open(os.path.join(work, "receiver.log"), "a", encoding="utf-8") as log:
        receiver = procs.start([RECEIVER], env=dict(env, RICEVITORE_COM1=com1),
                               stdout=subprocess.DEVNULL, stderr=log)
    window = wait_for(lambda: find_window(env, TITLE, "--onlyvisible"), 15)
    if not window:
        return receiver, None
    origin = e2e_support.window_geometry(env, window)[:2]
    # Painted, the window takes clicks.
    if not wait_for(lambda: pixel(origin, PORT_LAMP) == RED, 10):
        return receiver, None
    xdotool("mousemove", "--window", window, str(RECEIVE[0]), str(RECEIVE[1]), "click", "1")
    if not wait_for(lambda: pixel(origin, PORT_LAMP) == GREEN, 10):
        return receiver, None
    return receiver, window


# The eight lamps lit in one frame are one notification, a reading a line.
ALARM = re.compile(r"^CRITICAL Allarmi 1, 2, 3, 4, 5, 6, 7, 8 — " + STATION +
                   r"\n((?:Dato \d: \d+\.\d\n){8})Porta COM 1, ore \d\d:\d\d:\d\d$")
# Every lamp in alarm ("n"), and no "x" anywhere in a frame: a frame taken at a wrong place
# (the transmitter stopped in the middle of one) lights nothing more and puts nothing out.
# What data fields 1 to 8 show for these readings.
ALARMS = "nnnnnnnn"
READINGS = "0,51,128,255,2,100,200,10"
SHOWN = {"1": "0.0", "2": "20.0", "3": "50.2", "4": "100.0", "5": "0.8", "6": "39.2",
         "7": "78.4", "8": "3.9"}


def alarms_drawn(since):
    """The alarm notifications dunst closed since `since` entries of its history, each as lamp
    -> reading, and every other entry as it was drawn."""
    entries = history()
    new = entries[:len(entries) - since]
    found, other = [], []
    for text in new:
        match = ALARM.match(text)
        if match:
            found.append(dict(re.findall(r"Dato (\d): (\d+\.\d)", match.group(1))))
        else:
            other.append(text)
    return found, other


try:
    display = start_xvfb(procs, "1600x900x24")
    check(display != ":", f"X server on {display}")

    config = os.path.join(work, "config")
    os.makedirs(os.path.join(config, "ricevitore"))
    # The station every summary names.
    with open(os.path.join(config, "ricevitore", "ricevitore.conf"), "w",
              encoding="utf-8") as f:
        f.write(f"station={STATION}\n")
    env = base_env(work, display, XDG_CONFIG_DIRS=os.path.join(work, "site"))
    check(private_session_bus(procs, env) != "", "private session bus")

    dunstrc = os.path.join(work, "dunstrc")
    with open(dunstrc, "w", encoding="utf-8") as f:
        f.write(DUNSTRC)
    procs.start(["dunst", "-config", dunstrc], env=env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
    check(wait_for(lambda: displayed() == 0, 10), "dunst answers on the bus")

    com1 = os.path.join(work, "com1")
    simulator = start_simulator(procs, SIMULATOR, com1, "--readings", READINGS, "--alarms",
                                ALARMS)

    # Each way to end, in turn; each start must find the screen as the last end left it.
    endings = ["Esci", "the window closed", "SIGTERM", "a failure told"]
    for ending in endings:
        before = len(history())
        receiver, window = receiving_window()
        check(window is not None, f"{ending}: receiving")
        if window is None:
            break
        # The eight alarms from the first frame on, in one notification; none left from the run
        # before beside it.
        check(wait_for(lambda: displayed() == 1, 15) and displayed() == 1,
              f"{ending}: the eight alarms on screen, alone ({displayed()})")

        if ending == "SIGTERM":
            # The transmitter falls silent while the line stays: after ten seconds without a
            # frame, a notification of its own; withdrawn when frames come back.
            check(signal_child(simulator, signal.SIGSTOP), "the simulator paused")
            check(wait_for(lambda: displayed() == 2, 20), "a silent line is told on screen")
            check(signal_child(simulator, signal.SIGCONT), "the simulator goes on")
            check(wait_for(lambda: displayed() == 1, 15),
                  f"withdrawn once frames come back ({displayed()})")
            _, told = alarms_drawn(before)
            silent = [t for t in told if "Nessun dato dal trasmettitore" in t]
            check(len(silent) == 1 and re.match(
                r"^CRITICAL Nessun dato dal trasmettitore — " + STATION +
                r"\nPorta COM 1 \(" + re.escape(com1) +
                r"\): nessuna trama decodificata dalle \d\d:\d\d:\d\d\.", silent[0]) is not None,
                f"the silent line says what, where and since when, as critical ({told})")

        if ending == "Esci":
            xdotool("mousemove", "--window", window, str(EXIT[0]), str(EXIT[1]), "click", "1")
            expected = 0
        elif ending == "the window closed":
            close_window(display, window)
            expected = 0
        elif ending == "SIGTERM":
            check(signal_child(receiver, signal.SIGTERM), "SIGTERM sent to the receiver")
            expected = 0
        else:
            # The transmitter's line goes for good: a failure, told in a box, then the end.
            check(signal_child(simulator, signal.SIGKILL), "the simulator killed")
            simulator.wait(timeout=10)
            box = wait_for(lambda: find_window(env, "Ricevitore - errore", "--onlyvisible"), 15)
            check(bool(box), "the failure is told in a box")
            if box:
                xdotool("key", "--window", box, "Return")
            expected = 1
        status = exit_status(receiver, 15)
        check(status == expected, f"{ending}: ends with status {expected} (got {status})")
        # At once: the closes reached the server before the process was gone.
        left = displayed()
        check(left == 0, f"{ending}: nothing left on screen once the program is gone ({left})")
        drawn, other = alarms_drawn(before)
        check(drawn == [SHOWN],
              f"{ending}: the alarms drawn once, as critical, with the station, each reading, "
              f"the port and the time ({drawn}, besides {other})")
finally:
    stop_children(procs)
    shutil.rmtree(work, ignore_errors=True)

finish()
