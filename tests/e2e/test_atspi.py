#!/usr/bin/env python3
"""The built receiver as a screen reader meets it: on an X server, a private session bus and
an accessibility bus of its own, receiving from the transmitter simulator on a pseudo-terminal.
"Ricevi i dati" is pressed through its accessible action; the first data field's text, the
lamps' names and their states in words are read through AT-SPI (pyatspi), as a screen reader
reads them."""

import os
import shutil
import sys
import tempfile

from e2e_support import (Children, accessible_desktop, accessible_frame, at_spi_client, check,
                         find_accessible, finish, skip_unless, start_accessible_receiver,
                         start_simulator, stop_children, wait_for)

RECEIVER, SIMULATOR = sys.argv[1], sys.argv[2]

# pyatspi is imported once the bus is up; gi is its own dependency.
skip_unless(("Xvfb", "dbus-daemon", "dbus-send"),
            (("gi", "python3-pyatspi"), ("pyatspi", "python3-pyatspi")), accessibility_bus=True)

TITLE = "Ricevitore 300 bit/s con allarmi"

work = tempfile.mkdtemp(prefix="ricevitore-atspi-")
procs = Children()


try:
    env = accessible_desktop(procs, work)

    com1 = os.path.join(work, "com1")
    # Reading 100 shows as 39.2 in data field 1, 51 as 20.0 in field 2; lamp 1 blinks ("n"),
    # lamp 2 is put out ("x"), lamp 3 keeps what it had ("o": nothing yet).
    start_simulator(procs, SIMULATOR, com1, "--readings", "100,51,128,255,2,100,200,10",
                    "--alarms", "nxonxnxn")
    receiver = start_accessible_receiver(procs, RECEIVER, env, com1)

    # The client side: pyatspi finds the accessibility bus through this environment.
    at_spi_client(env)

    frame = wait_for(lambda: accessible_frame(TITLE), 20)
    check(frame is not None, "the window is on the accessibility bus")
    if frame is None:
        raise SystemExit(1)

    def text_of(obj):
        text = obj.queryText()
        return text.getText(0, text.characterCount)

    port = find_accessible(frame, "image", "Porta seriale")
    alarm1 = find_accessible(frame, "image", "Allarme 1")
    alarm2 = find_accessible(frame, "image", "Allarme 2")
    alarm3 = find_accessible(frame, "image", "Allarme 3")
    data1 = find_accessible(frame, "text", "Dato 1")
    data2 = find_accessible(frame, "text", "Dato 2")
    button = find_accessible(frame, "push button", "Ricevi i dati")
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
