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

LAUNCHERS = ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")
launcher = next((path for path in LAUNCHERS if os.access(path, os.X_OK)), None)
MISSING = [tool for tool in ("Xvfb", "dbus-daemon", "dbus-send", "xdotool", "orca")
           if not shutil.which(tool)]
if launcher is None:
    MISSING.append("at-spi2-core")
if MISSING:
    print("skipped: missing " + ", ".join(MISSING))
    sys.exit(77)

from e2e_support import check, finish, stop_children, wait_for, xdotool  # noqa: E402

TITLE = "Ricevitore 300 bit/s con allarmi"
work = tempfile.mkdtemp(prefix="ricevitore-orca-")
log = os.path.join(work, "orca.log")
procs = []


def start(args, **kwargs):
    p = subprocess.Popen(args, **kwargs)
    procs.append(p)
    return p


def orca_log():
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def focus_moves():
    """Where Orca took the focus, in turn ("text | Dato 1", "radio button | COM 2", ...)."""
    return re.findall(r"Changing locusOfFocus from .* to \[([^\]]*)\]", orca_log())


def bus_has(env, name):
    """Whether `name` has an owner on the session bus of `env`."""
    answer = subprocess.run(["dbus-send", "--session", "--print-reply",
                             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                            env=env, capture_output=True, text=True, check=False)
    return answer.returncode == 0 and "boolean true" in answer.stdout


def spoken():
    return [line.split("SPEECH OUTPUT: ", 1)[1] for line in orca_log().splitlines()
            if "SPEECH OUTPUT: " in line]


try:
    read_display, write_display = os.pipe()
    start(["Xvfb", "-displayfd", str(write_display), "-screen", "0", "1024x768x24",
           "-nolisten", "tcp"], pass_fds=(write_display,), stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL)
    os.close(write_display)
    with os.fdopen(read_display) as lines:
        display = ":" + lines.readline().strip()
    run = os.path.join(work, "run")
    os.mkdir(run, 0o700)
    env = dict(os.environ, DISPLAY=display, HOME=work, XDG_RUNTIME_DIR=run,
               XDG_CONFIG_HOME=os.path.join(work, "config"), LC_ALL="C.UTF-8", LANG="C.UTF-8",
               GSETTINGS_BACKEND="memory")
    for inherited in ("QT_QPA_PLATFORM", "AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(inherited, None)
    bus = start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    start([launcher, "--launch-immediately"], env=env, stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL)
    check(wait_for(lambda: bus_has(env, "org.a11y.Bus"), 10), "the accessibility bus is up")
    # Orca without a speech server still logs what it would say.
    start(["orca", "--replace", "-u", os.path.join(work, "orca-prefs"), "--debug-file", log],
          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check(wait_for(lambda: "ORCA: Ready" in orca_log() or "Orca ready" in orca_log()
                   or len(orca_log()) > 2000, 20), "Orca started and logs")

    com1 = os.path.join(work, "com1")
    start([SIMULATOR, "--link", com1, "--alarms", "nxonxnxn"], stdout=subprocess.DEVNULL)
    check(wait_for(lambda: os.path.exists(com1), 10), "simulator made its pseudo-terminal")
    receiver = start([RECEIVER], env=dict(env, RICEVITORE_COM1=com1,
                                          QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"),
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = wait_for(lambda: xdotool(env, "search", "--name", TITLE).split("\n")[0], 20)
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
