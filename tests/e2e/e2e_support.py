"""What the black-box tests share: what they need to run, their checks and summary, waiting, the
X server, the buses and the environment of their own, the X server's tools, and the children
they start, which only ever get a signal while they run."""

import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import time

# Where at-spi2-core puts the accessibility bus launcher, by Debian release.
AT_SPI_BUS_LAUNCHERS = ("/usr/libexec/at-spi-bus-launcher",
                        "/usr/lib/at-spi2-core/at-spi-bus-launcher")

failures = []


def at_spi_bus_launcher():
    """The accessibility bus launcher, or None where at-spi2-core is not installed."""
    return next((path for path in AT_SPI_BUS_LAUNCHERS if os.access(path, os.X_OK)), None)


def skip_unless(tools=(), modules=(), accessibility_bus=False):
    """Ends the test as skipped (status 77), not failed, where something it cannot run
    without is not installed: a program of `tools` not on the PATH, the accessibility bus
    launcher where `accessibility_bus`, a Python module of `modules` ((module, package that
    brings it) pairs) that cannot be imported. Says what is missing."""
    missing = [tool for tool in tools if not shutil.which(tool)]
    if accessibility_bus and at_spi_bus_launcher() is None:
        missing.append("at-spi2-core")
    for module, package in modules:
        if importlib.util.find_spec(module) is None and package not in missing:
            missing.append(package)
    if missing:
        print("skipped: missing " + ", ".join(missing))
        sys.exit(77)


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


def start_xvfb(children, screen="1024x768x24"):
    """Starts an X server on a display it picks free itself and returns that display (":"
    when the server said none) once it takes connections."""
    read_display, write_display = os.pipe()
    children.start(["Xvfb", "-displayfd", str(write_display), "-screen", "0", screen,
                    "-nolisten", "tcp"], pass_fds=(write_display,), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    os.close(write_display)
    with os.fdopen(read_display) as lines:
        return ":" + lines.readline().strip()


def base_env(work, display, **more):
    """The environment of the programs a test starts on `display`: a home, a runtime folder
    (made here) and settings under `work`, a fixed locale, and nothing of the caller's
    platform plugin, session bus or accessibility bus; `more` is added."""
    run = os.path.join(work, "run")
    os.mkdir(run, 0o700)
    env = dict(os.environ, DISPLAY=display, HOME=work, XDG_RUNTIME_DIR=run,
               XDG_CONFIG_HOME=os.path.join(work, "config"), LC_ALL="C.UTF-8", LANG="C.UTF-8",
               **more)
    for inherited in ("QT_QPA_PLATFORM", "AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(inherited, None)
    return env


def private_session_bus(children, env):
    """Starts a session bus of the test's own, kept in the foreground so that it stays a
    child, and puts its address in `env`. Returns the address ("" when it gave none)."""
    bus = children.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    return env["DBUS_SESSION_BUS_ADDRESS"]


def bus_has(env, name):
    """Whether `name` has an owner on the session bus of `env`."""
    answer = subprocess.run(["dbus-send", "--session", "--print-reply",
                             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                            env=env, capture_output=True, text=True, timeout=10)
    return answer.returncode == 0 and "boolean true" in answer.stdout


def accessibility_bus(children, env):
    """Starts at-spi2-core's accessibility bus on the session bus of `env`. Returns whether
    it is there within ten seconds."""
    children.start([at_spi_bus_launcher(), "--launch-immediately"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return bool(wait_for(lambda: bus_has(env, "org.a11y.Bus"), 10))


def accessible_desktop(children, work):
    """A desktop as a screen reader meets it: an X server, a session bus of the test's own and
    the accessibility bus on it, each checked as it comes up. Returns the environment of the
    programs started there, its settings all under `work`."""
    display = start_xvfb(children)
    check(display != ":", f"X server on {display}")
    env = base_env(work, display, XDG_CONFIG_DIRS=os.path.join(work, "site"))
    check(private_session_bus(children, env) != "", "private session bus")
    check(accessibility_bus(children, env), "accessibility bus on the session bus")
    return env


def start_simulator(children, simulator, link, *options):
    """Starts the transmitter simulator with `options` on the pseudo-terminal it makes at
    `link`, and checks that it made it. Returns the simulator."""
    child = children.start([simulator, "--link", link, *options], stdout=subprocess.DEVNULL)
    check(wait_for(lambda: os.path.exists(link), 10), "simulator made its pseudo-terminal")
    return child


def start_accessible_receiver(children, receiver, env, com1):
    """Starts the receiver with COM 1 on `com1` and Qt's bridge to the accessibility bus on,
    as an assistive technology meets it. Returns the receiver."""
    return children.start([receiver], env=dict(env, RICEVITORE_COM1=com1,
                                                QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def at_spi_client(env):
    """Points this process's own AT-SPI client (pyatspi, imported after this) at the buses of
    `env`, as a screen reader on that desktop finds them."""
    os.environ.update({key: env[key] for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                                  "XDG_RUNTIME_DIR")})
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)


def find_accessible(root, role, name):
    """The first object under `root` (itself included) of this role and name, depth first,
    or None."""
    if root is None:
        return None
    try:
        if root.getRoleName() == role and root.name == name:
            return root
        children = [root.getChildAtIndex(i) for i in range(root.childCount)]
    except Exception:  # an object gone while walked: not there
        return None
    for child in children:
        found = find_accessible(child, role, name)
        if found is not None:
            return found
    return None


def accessible_frame(title):
    """The window titled `title` among the applications on the accessibility bus at_spi_client
    pointed at, or None."""
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        found = find_accessible(app, "frame", title) if app is not None else None
        if found is not None:
            return found
    return None


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10,
                          env=env).stdout.strip()


def find_window(env, name, *options):
    """The first X window whose name matches `name` (a regular expression, as xdotool takes
    it) among those `options` (as "--onlyvisible") let through, "" when there is none."""
    return xdotool(env, "search", *options, "--name", name).split("\n")[0]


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
    pid, through a descriptor of the process itself: poll() reaps a child that has ended, after
    which its pid may be another process's, and a signal through the descriptor of a reaped
    child fails instead of reaching that other process. Returns whether the signal went."""
    if child.pid <= 0 or child.poll() is not None:
        return False
    try:
        process = os.pidfd_open(child.pid)
    except ProcessLookupError:
        return False
    try:
        if child.poll() is not None:
            return False
        signal.pidfd_send_signal(process, signum)
        return True
    except ProcessLookupError:
        return False
    finally:
        os.close(process)


class Children(list):
    """The children a test started, in the order it started them, for stop_children."""

    def start(self, args, **kwargs):
        child = subprocess.Popen(args, **kwargs)
        self.append(child)
        return child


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
