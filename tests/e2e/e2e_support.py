"""What the black-box tests share: their checks and summary, waiting, the X server's tools and
the children they start, which only ever get a signal while they run."""

import os
import signal
import subprocess
import sys
import time

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def finish():
    """Ends the test with its summary: status 1 when a check failed."""
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)
    print("all checks passed")


def wait_for(predicate, timeout, step=0.2):
    end = time.time() + timeout
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def exit_status(child, timeout):
    """The child's exit status once it has ended, or None when it still runs after `timeout`
    seconds."""
    try:
        return child.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def free_display(first, last):
    for n in range(first, last):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return f":{n}"
    raise RuntimeError("no free X display")


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10,
                          env=env).stdout.strip()


def window_geometry(env, window):
    """x, y, width and height of an X window, as xdotool gives them."""
    values = dict(line.split("=") for line in
                  xdotool(env, "getwindowgeometry", "--shell", window).split("\n") if "=" in line)
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def close_window(display, window):
    """Closes a window as its frame's close button would; without a window manager that is a
    WM_DELETE_WINDOW message."""
    from Xlib import X, display as xdisplay, protocol
    d = xdisplay.Display(display)
    target = d.create_resource_object("window", int(window))
    delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=target, client_type=d.intern_atom("WM_PROTOCOLS"),
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    target.send_event(event, event_mask=X.NoEventMask)
    # A round trip before closing, as Xlib's XCloseDisplay makes one: a connection closed right
    # after its last request is written may be torn down by a busy X server before that request
    # is carried out, and the window then never hears of the close.
    d.sync()
    d.close()


def signal_child(child, signum):
    """Sends `signum` to the child process `child` only while it runs, by its own positive
    pid: poll() reaps a child that has ended, after which its pid may be another process's.
    Returns whether the signal went."""
    if child.pid <= 0 or child.poll() is not None:
        return False
    child.send_signal(signum)
    return True


def stop_children(children):
    """Ends every child still running, the last started first: asked to end, then killed if
    it has not within a few seconds."""
    for child in reversed(children):
        if not signal_child(child, signal.SIGTERM):
            continue
        try:
            child.wait(timeout=5)
        except subprocess.TimeoutExpired:
            if signal_child(child, signal.SIGKILL):
                child.wait(timeout=5)
