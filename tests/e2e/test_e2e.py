#!/usr/bin/env python3
"""Black-box test of the built receiver: the real window on an X server of its own, the real
serial link on pseudo-terminals fed by the transmitter simulator, and the operator's clicks.
Fields are read as an operator would (select all, copy, paste from the clipboard) and lamp
colours off a screenshot."""

import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

RECEIVER, SIMULATOR = sys.argv[1], sys.argv[2]

from e2e_support import (Children, check, close_window, exit_status, find_window, finish,
                         free_display, skip_unless, stop_children, wait_for, window_geometry)
import e2e_support

# Without an X server or a way to drive it this test cannot run.
skip_unless(("Xvfb", "xdotool", "xclip", "import"))
TWIP = 15.0


def twips_centre(x, y, w, h):
    return round((x + w / 2) / TWIP), round((y + h / 2) / TWIP)


COMMAND1 = twips_centre(480, 2280, 1572, 492)   # Blocca  la ricezione
COMMAND2 = twips_centre(4320, 2280, 1572, 492)  # Ricevi i dati
COMMAND3 = twips_centre(7200, 2280, 1572, 492)  # Esci
OPTION2 = (round((1080 + 200) / TWIP), round((4440 + 186) / TWIP))
SHAPE1 = twips_centre(2760, 2160, 732, 732)
FIELDS = {
    "Text1": twips_centre(840, 960, 732, 288),
    "Text2": twips_centre(3120, 960, 732, 288),
    "Text6": twips_centre(3120, 1560, 732, 288),
    "Text9": twips_centre(240, 480, 8772, 288),
    "Text11": twips_centre(4200, 3240, 372, 288),
}
ALARM = [twips_centre(2640 + 840 * n, 4440, 252, 252) for n in range(8)]

RED, GREEN, BLUE, ORANGE = (255, 0, 0), (0, 192, 0), (0, 0, 255), (255, 128, 0)

def xdotool(*args):
    return e2e_support.xdotool(ENV, *args)


def click(window, point):
    # The window takes its input in order: what a test looks at after a click, it waits for.
    xdotool("mousemove", "--window", window, str(point[0]), str(point[1]), "click", "1")


SENTINEL = "<nothing copied>"


def set_clipboard(text):
    # xclip forks and keeps serving the selection: detach it from our pipes. It has the
    # clipboard once the clipboard gives its text.
    p = subprocess.Popen(["xclip", "-i", "-selection", "clipboard"], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=ENV)
    p.communicate(text.encode(), timeout=10)
    wait_for(lambda: clipboard() == text, 10)


def clipboard():
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                         env=ENV, timeout=10, stdin=subprocess.DEVNULL)
    return out.stdout.decode("utf-8", "replace") if out.returncode == 0 else ""


def copy_field(window, name):
    click(window, FIELDS[name])
    xdotool("key", "ctrl+a")
    xdotool("key", "ctrl+c")


def read_field(window, name, tries=10):
    """The text of a field that holds some, copied as an operator would ("" when it copied
    nothing `tries` times). A field rewritten between select-all and copy copies nothing: it
    is copied again."""
    for _ in range(tries):
        set_clipboard(SENTINEL)
        copy_field(window, name)
        copied = []
        if wait_for(lambda: copied.append(clipboard()) or copied[-1] not in ("", SENTINEL), 3):
            return copied[-1]
    return ""


class ClipboardTakes:
    """How many times a client took the clipboard since the last count, as the X server
    tells it (XFixes): every copy of a text takes it, a copy of nothing does not."""

    def __init__(self, display_name):
        from Xlib import display as xdisplay
        from Xlib.ext import xfixes
        self.d = xdisplay.Display(display_name)
        self.d.xfixes_query_version()
        self.selection = self.d.intern_atom("CLIPBOARD")
        self.d.xfixes_select_selection_input(self.d.screen().root, self.selection,
                                             xfixes.XFixesSetSelectionOwnerNotifyMask)
        self.d.sync()

    def count(self):
        self.d.sync()
        n = 0
        while self.d.pending_events():
            event = self.d.next_event()
            n += getattr(event, "selection", None) == self.selection
        return n


def copies_nothing(window, name, marker):
    """Whether the field copies nothing (it is empty). The copy of `marker`, a field that
    holds some text, follows it in the window's input: once its text is in the clipboard, the
    field's copy is done too, and took the clipboard once more if it had any text."""
    set_clipboard(SENTINEL)
    takes = ClipboardTakes(display)
    takes.count()
    copy_field(window, name)
    copy_field(window, marker)
    marked = wait_for(lambda: clipboard() not in ("", SENTINEL), 10)
    return bool(marked) and takes.count() == 1


def pixel(window_origin, point):
    x, y = window_origin[0] + point[0], window_origin[1] + point[1]
    ppm = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8",
                          "ppm:-"], capture_output=True, env=ENV, timeout=20).stdout
    return tuple(ppm[-3:])


def line_gives(link, count, timeout):
    """Whether `count` bytes come out of the serial line `link` within `timeout` seconds, from
    now on: what was waiting on it is dropped first."""
    fd = os.open(link, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        tty.setraw(fd)
        termios.tcflush(fd, termios.TCIFLUSH)
        got, end = 0, time.time() + timeout
        while got < count and time.time() < end:
            ready, _, _ = select.select([fd], [], [], max(0.0, end - time.time()))
            if ready:
                try:
                    got += len(os.read(fd, count - got))
                except BlockingIOError:
                    pass
        return got >= count
    finally:
        os.close(fd)


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def picture(window_origin, point, reach):
    """The screen's pixels within `reach` of a point of the window."""
    x, y = window_origin[0] + point[0] - reach, window_origin[1] + point[1] - reach
    side = 2 * reach + 1
    return subprocess.run(["import", "-window", "root", "-crop", f"{side}x{side}+{x}+{y}",
                           "-depth", "8", "ppm:-"], capture_output=True, env=ENV,
                          timeout=20).stdout


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def retained(port, topic):
    """The retained message on `topic`, as a fresh subscriber gets it ("" for none)."""
    got = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t", topic,
                          "-C", "1", "-W", "3"], capture_output=True, text=True)
    return got.stdout.strip()


class Relay:
    """A TCP relay from 127.0.0.1:`port` to the broker: cut() is a network outage (every
    connection dropped, nobody listening), start() the network back. Any number of connections,
    so that a look at the port by the receiver does not use it up."""

    def __init__(self, port, target):
        self.port, self.target = port, target
        self.listener, self.sockets, self.lock = None, [], threading.Lock()

    def start(self):
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.port))
        listener.listen()
        self.listener = listener
        threading.Thread(target=self._accept, args=(listener,), daemon=True).start()

    def cut(self):
        with self.lock:
            listener, self.listener = self.listener, None
            sockets, self.sockets = self.sockets, []
        for s in ([listener] if listener else []) + sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def _accept(self, listener):
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.target))
            except OSError:
                client.close()
                continue
            with self.lock:
                self.sockets += [client, server]
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    @staticmethod
    def _pump(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


work = tempfile.mkdtemp(prefix="ricevitore-e2e-")
display = free_display(140, 200)
# Settings of its own: the port chosen at "Esci" is kept there, not in the user's home.
ENV = dict(os.environ, DISPLAY=display, LC_ALL="C.UTF-8", LANG="C.UTF-8",
           XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_CONFIG_DIRS=os.path.join(work, "site"))
ENV.pop("QT_QPA_PLATFORM", None)
procs = Children()
try:
    procs.start(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"), 10)

    com1, com2 = os.path.join(work, "com1"), os.path.join(work, "com2")
    # COM 1: known readings, alarms "n" on odd lamps and "x" on even ones.
    procs.start([SIMULATOR, "--link", com1, "--readings", "0,51,128,255,2,100,200,10",
                 "--alarms", "nxnxnxnx"], stdout=subprocess.DEVNULL)
    # COM 2: a second transmitter with other readings and a wrong check letter.
    procs.start([SIMULATOR, "--link", com2, "--readings", "255,1,1,1,1,40,1,1", "--alarms",
                 "xxxxxxxx", "--wrong-letter", "q"], stdout=subprocess.DEVNULL)
    check(wait_for(lambda: os.path.exists(com1) and os.path.exists(com2), 10),
          "simulators made their pseudo-terminals")

    env = dict(ENV, RICEVITORE_COM1=com1, RICEVITORE_COM2=com2)
    receiver = procs.start([RECEIVER], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
    window = wait_for(lambda: find_window(ENV, "Ricevitore 300 bit/s con allarmi"), 15)
    check(bool(window), "window shown")
    # Docks tie the window to its menu entry by the window's class.
    desktop = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                           "it.ricevitore.Ricevitore.desktop")
    with open(desktop, encoding="utf-8") as entry:
        wm_class = [line.split("=", 1)[1].strip() for line in entry
                    if line.startswith("StartupWMClass=")]
    shown_class = subprocess.run(["xprop", "-id", window, "WM_CLASS"], env=ENV,
                                 capture_output=True, text=True).stdout
    check(wm_class and f'"{wm_class[0]}"' in shown_class,
          f"StartupWMClass {wm_class} is the window's class ({shown_class.strip()})")
    origin = window_geometry(ENV, window)[:2]
    check(wait_for(lambda: pixel(origin, SHAPE1) == RED, 10), "port lamp red at start")
    check(pixel(origin, ALARM[0]) == ORANGE, "alarm lamps show only their outline at start")

    click(window, COMMAND2)
    check(wait_for(lambda: pixel(origin, SHAPE1) == GREEN, 5), "port lamp green on COM 1")
    # The operator turns to another window before the first frame: its alarms ("n" on lamp 1)
    # must reach them there. The program asks the window manager to mark its window as
    # demanding attention (the urgency hint); with no window manager on this server, the
    # request itself is what is seen, on the root window.
    from Xlib import X, display as xdisplay
    xd = xdisplay.Display(display)
    root = xd.screen().root
    root.change_attributes(event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask)
    other = root.create_window(700, 600, 100, 100, 0, xd.screen().root_depth)
    other.map()
    xd.sync()
    wait_for(lambda: other.get_attributes().map_state == X.IsViewable, 10)
    other.set_input_focus(X.RevertToParent, X.CurrentTime)
    xd.sync()
    wm_state = xd.intern_atom("_NET_WM_STATE")
    attention = xd.intern_atom("_NET_WM_STATE_DEMANDS_ATTENTION")
    asked = []

    def attention_asked():
        while xd.pending_events():
            event = xd.next_event()
            if event.type == X.ClientMessage and event.client_type == wm_state and \
                    event.window.id == int(window):
                _, values = event.data
                if values[0] == 1 and attention in values[1:3]:
                    asked.append(event)
        return bool(asked)

    check(not attention_asked(), "no urgency hint before an alarm")
    check(wait_for(attention_asked, 15),
          "an alarm's onset asks for the urgency hint on the window behind another")
    other.destroy()
    xd.sync()
    # The first decode comes after 104 characters, about 3.5 s at 300 bit/s.
    check(wait_for(lambda: read_field(window, "Text1", tries=1) == "0.0", 15),
          "Text1 shows reading 0 as 0.0")
    check(read_field(window, "Text2") == "20.0", "Text2 shows reading 51 as 20.0")
    check(read_field(window, "Text6") == "39.2", "Text6 shows reading 100 as 39.2")
    check(copies_nothing(window, "Text11", marker="Text2"),
          "Text11 empty: the check letters are right")
    check(pixel(origin, ALARM[0]) in (RED, BLUE), "alarm lamp 1 (code n) lit")
    check(pixel(origin, ALARM[1]) == ORANGE, "alarm lamp 2 (code x) shows only its outline")
    seen = {pixel(origin, ALARM[0])}
    wait_for(lambda: seen.add(pixel(origin, ALARM[0])) or {RED, BLUE} <= seen, 6)
    check({RED, BLUE} <= seen, "alarm lamp 1 blinks red and blue")

    click(window, COMMAND1)
    check(wait_for(lambda: pixel(origin, SHAPE1) == RED, 5), "Blocca  la ricezione: port lamp red")
    stopped = read_field(window, "Text9")
    # What the receiver would have read while stopped: COM 1's next bytes, taken off the line
    # here once the port is closed, the older ones dropped.
    check(line_gives(com1, 45, 15), "COM 1's transmitter went on sending while stopped")
    check(read_field(window, "Text9") == stopped and stopped, "nothing received while stopped")

    unchosen = picture(origin, OPTION2, 12)
    click(window, OPTION2)
    check(wait_for(lambda: picture(origin, OPTION2, 12) != unchosen, 5), "COM 2's option chosen")
    check(pixel(origin, SHAPE1) == RED, "COM 2 chosen: port lamp red")
    click(window, COMMAND2)
    check(wait_for(lambda: pixel(origin, SHAPE1) == GREEN, 5), "port lamp green on COM 2")
    check(wait_for(lambda: read_field(window, "Text11", tries=1) == "q", 15),
          "COM 2's wrong check letter shows in Text11")
    check(read_field(window, "Text1") == "100.0", "Text1 shows COM 2's reading 255 as 100.0")
    check(read_field(window, "Text6") == "15.7", "Text6 shows COM 2's reading 40 as 15.7")

    click(window, COMMAND3)
    status = exit_status(receiver, 3)
    check(status == 0, f"Esci ends the program with status 0 (got {status})")

    # Closing the window through its frame ends the program as "Esci" does, also while
    # receiving. Without a window manager that is a WM_DELETE_WINDOW message.
    receiver = procs.start([RECEIVER], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    window = wait_for(lambda: find_window(ENV, "Ricevitore 300 bit/s con allarmi"), 15)
    origin = window_geometry(ENV, window)[:2]
    # Painted, the window takes clicks.
    check(wait_for(lambda: pixel(origin, SHAPE1) == RED, 10), "shown again")
    click(window, COMMAND2)
    check(wait_for(lambda: pixel(origin, SHAPE1) == GREEN, 5), "receiving again")
    close_window(display, window)
    status = exit_status(receiver, 3)
    check(status == 0, f"closing the window ends the program with status 0 (got {status})")

    # A broker outage, twice, with no notification server: the notice is a box beside the
    # window, gone once the broker is back, and "Esci" still ends the program with one click.
    # The broker is reached through a relay of the test's own, so that the outage is the
    # network's: the broker itself stays up and keeps the station's last will.
    if shutil.which("mosquitto") and shutil.which("mosquitto_sub"):
        broker_port, relay_port = free_port(), free_port()
        conf = os.path.join(work, "mosquitto.conf")
        with open(conf, "w", encoding="utf-8") as f:
            f.write(f"listener {broker_port} 127.0.0.1\nallow_anonymous true\n"
                    "max_queued_messages 0\n")
        procs.start(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)

        link = Relay(relay_port, broker_port)

        def notice_boxes():
            """The boxes telling that the broker is away; their title is the notice's summary,
            which changes once the broker is back."""
            found = xdotool("search", "--onlyvisible", "--name",
                            "^Broker MQTT non raggiungibile")
            return [w for w in found.split("\n") if w]

        check(wait_for(lambda: accepts(broker_port), 10), "the broker listens")
        link.start()
        station_status = "ricevitore/e2e-outage/status"
        no_bus = dict(env, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        receiver = procs.start([RECEIVER, "--mqtt", f"mqtt://127.0.0.1:{relay_port}",
                                "--station", "e2e-outage", "--mqtt-store",
                                os.path.join(work, "store")],
                               env=no_bus, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = wait_for(lambda: find_window(ENV, "Ricevitore 300 bit/s con allarmi"), 15)
        main_x, main_y, main_w, main_h = window_geometry(ENV, window)
        check(wait_for(lambda: pixel((main_x, main_y), SHAPE1) == RED, 10),
              "shown with the broker")
        click(window, COMMAND2)
        check(wait_for(lambda: retained(broker_port, station_status) == "online", 10),
              "the station is online on the broker")
        for outage in (1, 2):
            link.cut()
            boxes = wait_for(notice_boxes, 10)
            check(len(boxes) == 1, f"outage {outage}: one notice box ({len(boxes)})")
            if boxes:
                x, y, w, h = window_geometry(ENV, boxes[0])
                apart = x >= main_x + main_w or x + w <= main_x or y >= main_y + main_h \
                    or y + h <= main_y
                check(apart, f"outage {outage}: the box ({x},{y} {w}x{h}) is beside the window "
                             f"({main_x},{main_y} {main_w}x{main_h}), over none of its buttons")
            if outage == 2:
                break
            link.start()
            check(wait_for(lambda: boxes and boxes[0] not in notice_boxes(), 15),
                  f"outage {outage}: its box is withdrawn when the broker is back")
            check(wait_for(lambda: retained(broker_port, station_status) == "online", 10),
                  "the station is online again")
        # During the second outage: one click.
        click(window, COMMAND3)
        status = exit_status(receiver, 10)
        check(status == 0, f"Esci during an outage ends the program (status {status})")
        check(retained(broker_port, station_status) == "offline",
              "the station's retained status is offline")
        link.cut()
    else:
        print("skipped the broker outage: mosquitto missing", flush=True)
finally:
    stop_children(procs)
    shutil.rmtree(work, ignore_errors=True)

finish()
