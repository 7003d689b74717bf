#!/usr/bin/env python3
"""The built receiver as a screen reader meets it: on an X server, a private session bus and
an accessibility bus of its own, receiving from the transmitter simulator on a pseudo-terminal.
"Ricevi i dati" is pressed through its accessible action; the first data field's text, the
lamps' names and their states in words are read through AT-SPI (pyatspi), as a screen reader
reads them."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

RECEIVER, SIMULATOR = sys.argv[1], sys.argv[2]

LAUNCHERS = ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")
launcher = next((path for path in LAUNCHERS if os.access(path, os.X_OK)), None)
MISSING = [tool for tool in ("Xvfb", "dbus-daemon", "dbus-send") if not shutil.which(tool)]
if launcher is None:
    MISSING.append("at-spi2-core")
try:
    import gi  # noqa: F401  pyatspi's own dependency; imported for real once the bus is up
    import importlib.util
    if importlib.util.find_spec("pyatspi") is None:
        MISSING.append("python3-pyatspi")
except ImportError:
    MISSING.append("python3-pyatspi")
# Without these the test cannot run: skipped, not failed.
if MISSING:
    print("skipped: missing " + ", ".join(MISSING))
    sys.exit(77)

from e2e_support import check, finish, stop_children, wait_for

TITLE = "Ricevitore 300 bit/s con allarmi"


work = tempfile.mkdtemp(prefix="ricevitore-atspi-")
procs = []


def start(args, **kwargs):
    p = subprocess.Popen(args, **kwargs)
    procs.append(p)
    return p


try:
    # An X server that picks a free display and says which once it takes connections.
    read_display, write_display = os.pipe()
    start(["Xvfb", "-displayfd", str(write_display), "-screen", "0", "1024x768x24",
           "-nolisten", "tcp"], pass_fds=(write_display,), stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL)
    os.close(write_display)
    with os.fdopen(read_display) as lines:
        display = ":" + lines.readline().strip()
    check(display != ":", f"X server on {display}")

    run = os.path.join(work, "run")
    os.mkdir(run, 0o700)
    env = dict(os.environ, DISPLAY=display, HOME=work, XDG_RUNTIME_DIR=run,
               XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_CONFIG_DIRS=os.path.join(work, "site"), LC_ALL="C.UTF-8", LANG="C.UTF-8")
    for inherited in ("QT_QPA_PLATFORM", "AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(inherited, None)
    # A session bus of our own, kept in the foreground so that it stays our child.
    bus = start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    check(env["DBUS_SESSION_BUS_ADDRESS"] != "", "private session bus")
    start([launcher, "--launch-immediately"], env=env, stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL)

    def a11y_bus_up():
        reply = subprocess.run(["dbus-send", "--session", "--print-reply",
                                "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                               env=env, capture_output=True, text=True, timeout=10)
        return "boolean true" in reply.stdout

    check(wait_for(a11y_bus_up, 10), "accessibility bus on the session bus")

    com1 = os.path.join(work, "com1")
    # Reading 100 shows as 39.2 in data field 1, 51 as 20.0 in field 2; lamp 1 blinks ("n"),
    # lamp 2 is put out ("x"), lamp 3 keeps what it had ("o": nothing yet).
    start([SIMULATOR, "--link", com1, "--readings", "100,51,128,255,2,100,200,10",
           "--alarms", "nxonxnxn"], stdout=subprocess.DEVNULL)
    check(wait_for(lambda: os.path.exists(com1), 10), "simulator made its pseudo-terminal")
    receiver = start([RECEIVER], env=dict(env, RICEVITORE_COM1=com1,
                                          QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"),
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # The client side: pyatspi finds the accessibility bus through this environment.
    os.environ.update({key: env[key] for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                                  "XDG_RUNTIME_DIR")})
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)
    import pyatspi

    def find(root, role, name):
        """The first object under root of this role and name, depth first."""
        if root is None:
            return None
        try:
            if root.getRoleName() == role and root.name == name:
                return root
            children = [root.getChildAtIndex(i) for i in range(root.childCount)]
        except Exception:  # an object gone while walked: not there
            return None
        for child in children:
            found = find(child, role, name)
            if found is not None:
                return found
        return None

    def window():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            found = find(app, "frame", TITLE) if app is not None else None
            if found is not None:
                return found
        return None

    frame = wait_for(window, 20)
    check(frame is not None, "the window is on the accessibility bus")
    if frame is None:
        raise SystemExit(1)

    def text_of(obj):
        text = obj.queryText()
        return text.getText(0, text.characterCount)

    port = find(frame, "image", "Porta seriale")
    alarm1 = find(frame, "image", "Allarme 1")
    alarm2 = find(frame, "image", "Allarme 2")
    alarm3 = find(frame, "image", "Allarme 3")
    data1 = find(frame, "text", "Dato 1")
    data2 = find(frame, "text", "Dato 2")
    button = find(frame, "push button", "Ricevi i dati")
    check(None not in (port, alarm1, alarm2, alarm3), "the lamps are named pictures")
    check(data1 is not None and data2 is not None, "the data fields are named by their labels")
    check(button is not None, "the button is there by its caption")
    if None in (port, alarm1, alarm2, alarm3, data1, data2, button):
        raise SystemExit(1)
    check(port.description == "chiusa", f"port lamp closed at start ({port.description!r})")
    check(alarm1.description == "spenta", f"alarm lamp 1 off at start ({alarm1.description!r})")
    check(text_of(data1) == "", "data field 1 empty at start")

    action = button.queryAction()
    presses = [i for i in range(action.nActions) if action.getName(i) == "Press"]
    check(bool(presses), "the button can be pressed through its action")
    action.doAction(presses[0] if presses else 0)

    check(wait_for(lambda: port.description == "aperta", 10),
          f"port lamp open once receiving ({port.description!r})")
    # The first decode comes after 104 characters, about 3.5 s at 300 bit/s.
    check(wait_for(lambda: text_of(data1) == "39.2", 20),
          f"data field 1 reads 39.2 through its text ({text_of(data1)!r})")
    check(text_of(data2) == "20.0", f"data field 2 reads 20.0 ({text_of(data2)!r})")
    check(alarm1.description == "in allarme", f"alarm lamp 1 ({alarm1.description!r})")
    check(alarm2.description == "nessun allarme", f"alarm lamp 2 ({alarm2.description!r})")
    check(alarm3.description == "spenta", f"alarm lamp 3 ({alarm3.description!r})")
    check(receiver.poll() is None, "the receiver is still running")
finally:
    stop_children(procs)
    shutil.rmtree(work, ignore_errors=True)

finish()
