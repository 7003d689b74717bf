#!/usr/bin/env python3
"""The built receiver as a screen reader follows it: on an X server, a private session bus and
an accessibility bus of its own, receiving from the transmitter simulator on a pseudo-terminal,
with a listener registered through AT-SPI (pyatspi) for the events a screen reader registers
for: focus, text and state changes, descriptions. The keyboard is xdotool's.

A screen reader takes the source of a focus event for where the operator is: it must be an
object of the window's tree (its index in its parent is not -1, or it is dropped as a zombie),
named by the field's label, holding what the field shows. An alarm's onset must come as an
event a screen reader speaks unfocused (a notification that shows), and a received-data field
the operator is not on must send no text events while characters arrive."""

import os
import shutil
import sys
import tempfile
import time

RECEIVER, SIMULATOR = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from e2e_support import (Children, accessible_desktop, accessible_frame,  # noqa: E402
                         at_spi_client, check, find_accessible, find_window, finish,
                         skip_unless, start_accessible_receiver, start_simulator,
                         stop_children, wait_for, xdotool)

skip_unless(("Xvfb", "dbus-daemon", "dbus-send", "xdotool"),
            (("gi", "python3-pyatspi"), ("pyatspi", "python3-pyatspi")), accessibility_bus=True)

TITLE = "Ricevitore 300 bit/s con allarmi"
# What a screen reader registers for, among the rest.
EVENTS = ("object:state-changed:focused", "object:state-changed:showing", "focus:",
          "object:text-changed:insert", "object:text-changed:delete",
          "object:property-change:accessible-description")

work = tempfile.mkdtemp(prefix="ricevitore-reader-")
procs = Children()


try:
    env = accessible_desktop(procs, work)

    # The listener registers before the receiver starts, as a screen reader already runs.
    at_spi_client(env)
    import pyatspi
    from gi.repository import GLib

    heard = []

    def hear(event):
        """Keeps what a screen reader looks at as the event comes: who sent it, where that is."""
        entry = {"type": event.type, "detail1": event.detail1, "any_data": event.any_data,
                 "time": time.monotonic()}
        try:
            source = event.source
            entry.update(name=source.name, role=source.getRoleName(),
                         index=source.getIndexInParent(), description=source.description)
            parent = source.parent
            entry["parent"] = parent.name if parent is not None else None
            entry["parent_role"] = parent.getRoleName() if parent is not None else None
            if entry["role"] == "text":
                text = source.queryText()
                entry["text"] = text.getText(0, text.characterCount)
        except Exception as error:  # an object gone as it was asked: kept as such
            entry["error"] = str(error)
        heard.append(entry)

    pyatspi.Registry.registerEventListener(hear, *EVENTS)

    def pump(seconds):
        """Delivers the events that arrive for `seconds`, asleep in GLib's loop between them."""
        loop = GLib.MainLoop()
        GLib.timeout_add(max(1, int(seconds * 1000)), loop.quit)
        loop.run()

    def wait_state(predicate, timeout):
        """Delivers events until `predicate()` holds (its value) or `timeout` passes (None)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            pump(0.1)
            found = predicate()
            if found:
                return found
        return None

    def wait_heard(predicate, timeout):
        return wait_state(lambda: [e for e in heard if predicate(e)], timeout) or []

    com1 = os.path.join(work, "com1")
    # Lamp 1 lights at the first decode ("n"): an alarm's onset.
    start_simulator(procs, SIMULATOR, com1, "--readings", "100,51,128,255,2,100,200,10",
                    "--alarms", "nxonxnxn")
    receiver = start_accessible_receiver(procs, RECEIVER, env, com1)

    frame = wait_for(lambda: accessible_frame(TITLE), 20)
    check(frame is not None, "the window is on the accessibility bus")
    if frame is None:
        raise SystemExit(1)
    window = wait_for(lambda: find_window(env, TITLE), 10)
    check(bool(window), "the window is on the X server")
    button = find_accessible(frame, "push button", "Ricevi i dati")
    received = find_accessible(frame, "text", "Dati ricevuti")
    check(button is not None and received is not None, "button and received-data field found")
    if button is None or received is None:
        raise SystemExit(1)

    # The keyboard to the window; the focus starts on data field 1.
    xdotool(env, "mousemove", "--window", window, "4", "4")
    xdotool(env, "windowfocus", "--sync", window)
    check(bool(wait_heard(lambda e: e["type"] == "object:state-changed:focused"
                          and e["detail1"] == 1 and e.get("name") == "Dato 1", 10)),
          "the window has the keyboard, the focus on data field 1")

    heard.clear()
    action = button.queryAction()
    action.doAction(next((i for i in range(action.nActions) if action.getName(i) == "Press"), 0))

    # Back-tab off the field and Tab onto it again, as an operator moves.
    xdotool(env, "key", "shift+Tab")
    wait_heard(lambda e: e["type"] == "object:state-changed:focused" and e["detail1"] == 1
               and e.get("name") == "COM 1", 10)
    xdotool(env, "key", "Tab")
    onto = wait_heard(lambda e: e["type"] == "object:state-changed:focused" and e["detail1"] == 1
                      and e.get("name") == "Dato 1", 10)
    check(bool(onto), "a Tab onto data field 1 is told as a focus event named \"Dato 1\"")
    focus_events = [e for e in heard if e["type"] == "object:state-changed:focused"
                    and e["detail1"] == 1]
    zombies = [e for e in focus_events if e.get("index", -1) < 0]
    check(not zombies, f"every focus event's source is in the tree ({zombies!r})")
    if onto:
        e = onto[-1]
        check(e["role"] == "text" and e["parent"] == TITLE and e["parent_role"] == "frame",
              f"its source is the field, a child of the window ({e['role']}, {e['parent']!r})")
        check(e["index"] >= 0, f"its index in the window is {e['index']}")

    def received_length():
        try:
            return received.queryText().characterCount
        except Exception:  # the field asked as it changes: asked again
            return 0

    # The first decode comes after 104 characters, about 3.5 s at 300 bit/s.
    started_reception = time.monotonic()
    received_before = received_length()
    onset = wait_heard(lambda e: e["type"] == "object:state-changed:showing"
                       and e["detail1"] == 1 and e.get("role") == "notification"
                       and e.get("name") == "Allarme 1", 20)
    check(bool(onset), "alarm 1's onset is a notification that shows, named \"Allarme 1\"")
    if onset:
        e = onset[0]
        check(e["description"] == "in allarme" and e["parent"] == "Allarme 1"
              and e["index"] >= 0,
              f"it says \"in allarme\", from under the lamp in the tree ({e!r})")
    described = [e for e in heard if e["type"] == "object:property-change:accessible-description"
                 and e.get("name") == "Allarme 1" and e.get("role") == "image"]
    check(bool(described) and described[-1]["description"] == "in allarme",
          "the lamp's own description changed to \"in allarme\"")
    readings = wait_heard(lambda e: e["type"].startswith("object:text-changed:insert")
                          and e.get("name") == "Dato 1", 10)
    check(bool(readings) and readings[-1].get("text") == "39.2",
          "the focused data field told its new reading, 39.2")
    # Two frames' worth of characters more (a frame is 104), the focus on data field 1.
    check(wait_state(lambda: received_length() >= received_before + 2 * 104, 20) is not None,
          f"two frames' worth of characters received ({received_before} -> "
          f"{received_length()})")
    text_events = [e for e in heard if e["type"].startswith("object:text-changed")]
    from_received = [e for e in text_events if e.get("name") == "Dati ricevuti"]
    check(not from_received, f"no text event from the unfocused \"Dati ricevuti\" "
          f"({len(from_received)} of {len(text_events)})")
    from_count = [e for e in text_events if e.get("name") == "N° caratteri entrati"]
    check(not from_count, f"no text event from the unfocused read count ({len(from_count)})")
    orphans = [e for e in text_events if e.get("index", -1) < 0]
    print(f"     {len(heard)} events in {time.monotonic() - started_reception:.1f} s, "
          f"{len(text_events)} text, {len(orphans)} from outside the tree", flush=True)

    # On the received data, its characters are told as they come.
    heard.clear()
    onto = None
    for _ in range(8):
        xdotool(env, "key", "Tab")
        onto = wait_heard(lambda e: e["type"] == "object:state-changed:focused"
                          and e["detail1"] == 1 and e.get("name") == "Dati ricevuti", 2)
        if onto:
            break
    check(bool(onto) and onto[-1]["index"] >= 0,
          "Tab reaches \"Dati ricevuti\", told from the tree")
    chars = wait_heard(lambda e: e["type"] == "object:text-changed:insert"
                       and e.get("name") == "Dati ricevuti", 5)
    check(bool(chars), "focused, \"Dati ricevuti\" tells the characters that arrive")
    check(receiver.poll() is None, "the receiver is still running")
finally:
    stop_children(procs)
    shutil.rmtree(work, ignore_errors=True)

finish()
