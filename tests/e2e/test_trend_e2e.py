#!/usr/bin/env python3
"""Black-box test of "Andamento" in the built receiver, on an X server of its own: the window
opens from the context menu of the main window's background, beside it and not over it; its
being open is kept in the settings and it opens by itself at the next start; closed, it stays
closed."""

import os
import shutil
import subprocess
import sys
import tempfile

RECEIVER = sys.argv[1]

from e2e_support import (Children, check, close_window, exit_status, finish, free_display,
                         skip_unless, stop_children, wait_for, window_geometry)
import e2e_support

# python3-xlib closes a window.
skip_unless(("Xvfb", "xdotool"), (("Xlib", "python3-xlib"),))

MAIN_TITLE = "Ricevitore 300 bit/s con allarmi"
# A point of the window's background: above Text9 (480 twips down), left of Label12.
BACKGROUND = (200, 13)
ESCI = (round((7200 + 1572 / 2) / 15), round((2280 + 492 / 2) / 15))


def xdotool(*args):
    return e2e_support.xdotool(ENV, *args)


def find_window(title):
    # Only windows that show: a hidden Qt window keeps its X window.
    return e2e_support.find_window(ENV, f"^{title}$", "--onlyvisible")


def geometry(window):
    return window_geometry(ENV, window)


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def shown_windows(receiver):
    """The receiver's windows that show, its menus among them."""
    return [w for w in xdotool("search", "--onlyvisible", "--pid", str(receiver.pid)).split("\n")
            if w]


def settings():
    path = os.path.join(work, "config", "ricevitore", "ricevitore.conf")
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def start():
    p = procs.start([RECEIVER], env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return p, wait_for(lambda: find_window(MAIN_TITLE), 15)


def esci(receiver, window):
    xdotool("mousemove", "--window", window, str(ESCI[0]), str(ESCI[1]), "click", "1")
    return exit_status(receiver, 5)


work = tempfile.mkdtemp(prefix="ricevitore-trend-e2e-")
display = free_display(200, 260)
ENV = dict(os.environ, DISPLAY=display, LC_ALL="C.UTF-8", LANG="C.UTF-8",
           XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_CONFIG_DIRS=os.path.join(work, "site"),
           RICEVITORE_COM1=os.path.join(work, "no-such-device"))
ENV.pop("QT_QPA_PLATFORM", None)
procs = Children()
try:
    # As wide as an operator's screen, so that there is room beside the main window.
    procs.start(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"), 10)

    receiver, main = start()
    check(bool(main), "main window shown")
    check(not find_window("Andamento"), "Andamento is not open at the first start")
    # A right click on the background opens its menu; its second entry is "Andamento…".
    before = len(shown_windows(receiver))
    xdotool("mousemove", "--window", main, str(BACKGROUND[0]), str(BACKGROUND[1]), "click", "3")
    check(bool(wait_for(lambda: len(shown_windows(receiver)) > before, 10)), "the menu shows")
    xdotool("key", "Down", "Down", "Return")
    trend = wait_for(lambda: find_window("Andamento"), 10)
    check(bool(trend), "Andamento opens from the background's menu")
    if trend:
        # Placed once it shows; a window that lands over the main window never gets beside it.
        wait_for(lambda: not overlap(geometry(trend), geometry(main)), 5)
        check(not overlap(geometry(trend), geometry(main)),
              f"Andamento {geometry(trend)} is beside the main window {geometry(main)}")
    check(esci(receiver, main) == 0, "Esci ends the program")
    check("trend-open=true" in settings(), "the settings keep Andamento open")

    receiver, main = start()
    trend = wait_for(lambda: find_window("Andamento"), 10)
    check(bool(trend), "Andamento opens by itself at the next start")
    if trend:
        # Closed as early as a person could: the moment it shows (its place read first, the
        # one look at it a person would have had).
        placed = geometry(trend)
        close_window(display, trend)
        check(wait_for(lambda: not find_window("Andamento"), 5), "Andamento closes")
        check(not overlap(placed, geometry(main)), "it was again beside the main window")
        check(bool(find_window(MAIN_TITLE)), "closing Andamento leaves the main window")
    check(esci(receiver, main) == 0, "Esci ends the program")
    check("trend-open=false" in settings(), "the settings keep Andamento closed")
finally:
    stop_children(procs)
    shutil.rmtree(work, ignore_errors=True)

finish()
