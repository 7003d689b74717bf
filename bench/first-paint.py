#!/usr/bin/python3
"""Times a program's first painted frames on the X server.

    first-paint.py WINDOWS CMD...

Runs CMD and prints, for each of the first WINDOWS windows it paints, "ms WIDTHxHEIGHT": the
milliseconds from the start of CMD to the X server's first damage of that window, which is the
program's first frame put into it (Qt's windows have no background the server would paint
at the map, so nothing else damages them). A Damage object is made on every window the
program creates, from the CreateNotify on, before the program can have drawn in it. Then CMD
is ended. Exit status 77 without the DAMAGE extension.
"""
import signal
import subprocess
import sys
import time

from Xlib import X, display
from Xlib.ext import damage


def main():
    windows = int(sys.argv[1])
    command = sys.argv[2:]
    d = display.Display()
    if not d.has_extension("DAMAGE"):
        print("no DAMAGE extension", file=sys.stderr)
        return 77
    d.damage_query_version()
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.sync()
    start = time.monotonic_ns()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    painted = {}
    def give_up(*_):
        raise TimeoutError

    signal.signal(signal.SIGALRM, give_up)
    signal.alarm(30)
    try:
        while len(painted) < windows:
            event = d.next_event()
            if event.type == X.CreateNotify:
                # A window gone before this reaches the server only draws an error.
                event.window.damage_create(damage.DamageReportNonEmpty)
                d.flush()
            elif type(event).__name__ == "DamageNotify":  # a copy of the class, made per display
                drawable = event.drawable.id
                if drawable not in painted:
                    g = event.drawable_geometry
                    painted[drawable] = ((time.monotonic_ns() - start) / 1e6, g.width, g.height)
    except TimeoutError:
        pass
    finally:
        signal.alarm(0)
        if child.poll() is None:
            child.send_signal(signal.SIGTERM)
        try:
            child.wait(10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
    for ms, width, height in sorted(painted.values()):
        print(f"{ms:.1f} {width}x{height}")
    return 0 if len(painted) == windows else 1


if __name__ == "__main__":
    sys.exit(main())
