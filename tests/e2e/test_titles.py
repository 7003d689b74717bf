#!/usr/bin/env python3
"""The titles of the built receiver's windows as a window manager reads them (_NET_WM_NAME), on
an X server of its own under openbox where it is installed: the main window's, and those of the
boxes of a failing port, which end the program on Enter."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

RECEIVER, SIMULATOR = sys.argv[1], sys.argv[2]

from e2e_support import (Children, check, exit_status, finish, signal_child, skip_unless,
                         start_xvfb, stop_children, wait_for)
import e2e_support

skip_unless(("Xvfb", "xdotool"), (("Xlib", "python3-xlib"),))

from Xlib import X, display as xdisplay  # noqa: E402

MAIN_TITLE = "Ricevitore 300 bit/s con allarmi"
BOX_TITLE = "Ricevitore - errore"
TWIP = 15.0


def twips_centre(x, y, w, h):
    return round((x + w / 2) / TWIP), round((y + h / 2) / TWIP)


COMMAND2 = twips_centre(4320, 2280, 1572, 492)  # Ricevi i dati
OPTION1 = (round((1080 + 200) / TWIP), round((3960 + 186) / TWIP))
OPTION2 = (round((1080 + 200) / TWIP), round((4440 + 186) / TWIP))


def xdotool(*args):
    return e2e_support.xdotool(ENV, *args)


def title_of(window):
    """The window's _NET_WM_NAME, as a window manager reads it ("" where it has none)."""
    target = xd.create_resource_object("window", int(window))
    name = target.get_full_property(xd.intern_atom("_NET_WM_NAME"), xd.intern_atom("UTF8_STRING"))
    return name.value.decode("utf-8") if name else ""


def shown_titles(pid):
    """The titles of the receiver's windows that show, by window."""
    found = xdotool("search", "--onlyvisible", "--pid", str(pid)).split("\n")
    titles = {}
    for window in (w for w in found if w):
        title = title_of(window)
        if title:
            titles[window] = title
    return titles


def window_titled(pid, title):
    return next((w for w, t in shown_titles(pid).items() if t == title), None)


def holds(pid, device):
    """Whether process `pid` has `device` open."""
    folder = f"/proc/{pid}/fd"
    try:
        return any(os.path.realpath(os.path.join(folder, fd)) == device
                   for fd in os.listdir(folder))
    except OSError:
        return False


work = tempfile.mkdtemp(prefix="ricevitore-titles-")
procs = Children()
try:
    display = start_xvfb(procs)
    ENV = dict(os.environ, DISPLAY=display, LC_ALL="C.UTF-8", LANG="C.UTF-8",
               XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_CONFIG_DIRS=os.path.join(work, "site"),
               DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
    ENV.pop("QT_QPA_PLATFORM", None)
    xd = xdisplay.Display(display)
    root = xd.screen().root

    # A window manager, as on a desktop: it reads the titles the program sets. Without one
    # the property the program sets is what is read.
    if shutil.which("openbox"):
        procs.start(["openbox", "--sm-disable"], env=ENV, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
        managed = wait_for(lambda: root.get_full_property(
            xd.intern_atom("_NET_SUPPORTING_WM_CHECK"), X.AnyPropertyType), 10)
        check(bool(managed), "openbox manages the screen")
    else:
        print("no window manager: openbox missing", flush=True)

    com1 = os.path.join(work, "com1")
    simulator = procs.start([SIMULATOR, "--link", com1], stdout=subprocess.DEVNULL)
    check(wait_for(lambda: os.path.exists(com1), 10), "the simulator made its pseudo-terminal")
    env = dict(ENV, RICEVITORE_COM1=com1,
               RICEVITORE_COM2=os.path.join(work, "no-such-device"))

    # A port that does not open: its box, and Enter ends the program.
    receiver = procs.start([RECEIVER], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    main = wait_for(lambda: window_titled(receiver.pid, MAIN_TITLE), 15)
    check(bool(main), f"the main window's title is exactly {MAIN_TITLE!r} "
                      f"({list(shown_titles(receiver.pid).values())})")
    if main:
        xdotool("mousemove", "--window", main, str(OPTION2[0]), str(OPTION2[1]), "click", "1")
        xdotool("mousemove", "--window", main, str(COMMAND2[0]), str(COMMAND2[1]), "click", "1")
        box = wait_for(lambda: window_titled(receiver.pid, BOX_TITLE), 10)
        check(bool(box), f"the failing port's box is titled exactly {BOX_TITLE!r} "
                         f"({list(shown_titles(receiver.pid).values())})")
        if box:
            # The key goes to the window with the focus, as the operator's would.
            xdotool("windowactivate", "--sync", box)
            wait_for(lambda: xdotool("getactivewindow") == box or not shutil.which("openbox"),
                     5)
            xdotool("key", "Return")
    status = exit_status(receiver, 10)
    check(status == 1, f"Enter on the failing port's box ends the program with status 1 "
                       f"(got {status})")

    # A line lost while receiving: the box of a failure, with the same title.
    receiver = procs.start([RECEIVER], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    main = wait_for(lambda: window_titled(receiver.pid, MAIN_TITLE), 15)
    check(bool(main), "the main window shows again")
    if main:
        # COM 2 was chosen when the program last ended: back to COM 1.
        xdotool("mousemove", "--window", main, str(OPTION1[0]), str(OPTION1[1]), "click", "1")
        xdotool("mousemove", "--window", main, str(COMMAND2[0]), str(COMMAND2[1]), "click", "1")
        # Receiving on COM 1 once the program holds the simulator's far end; then the line
        # goes.
        check(wait_for(lambda: holds(receiver.pid, os.path.realpath(com1)), 10),
              "the program opened COM 1")
        signal_child(simulator, signal.SIGTERM)
        box = wait_for(lambda: window_titled(receiver.pid, BOX_TITLE), 10)
        check(bool(box), f"the lost line's box is titled exactly {BOX_TITLE!r} "
                         f"({list(shown_titles(receiver.pid).values())})")
        if box:
            xdotool("windowactivate", "--sync", box)
            xdotool("key", "Return")
    status = exit_status(receiver, 10)
    check(status == 1, f"the lost line ends the program with status 1 (got {status})")
finally:
    stop_children(procs)
    shutil.rmtree(work, ignore_errors=True)

finish()
