#!/usr/bin/env python3
"""The window managers the splash is tried under, on a display of the run's own.

    window_manager.py NAME COMMAND [ARGS...]

runs COMMAND on $DISPLAY under the window manager NAME (one of
WINDOW_MANAGERS) once it is ready, and exits with COMMAND's status.  The
end-to-end runs use the WindowManager class directly.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

# The program and its options, for each manager.
WINDOW_MANAGERS = {
    "openbox": ["openbox", "--sm-disable"],
    "metacity": ["metacity", "--sm-disable"],
    "xfwm4": ["xfwm4", "--sm-client-disable"],
    "fluxbox": ["fluxbox"],
    "icewm": ["icewm"],
    "twm": ["twm"],
}
# Files a manager finds in its HOME: icewm with its taskbar at the top, as a
# desktop with a top panel has it, so that the work area does not start at
# the screen's corner.
WINDOW_MANAGER_FILES = {
    "icewm": {".icewm/preferences": "TaskBarAtTop=1\n"},
}
# Those that need a D-Bus session bus to start.
WINDOW_MANAGERS_ON_DBUS = {"xfwm4"}
# Those that speak none of the desktop's window-manager protocol (EWMH): no
# announcement, no work area, no active window; they read only the ICCCM's
# hints.
WINDOW_MANAGERS_WITHOUT_EWMH = {"twm"}
# A manager is ready once it manages the screen (it holds the redirection of
# the root window's children) and, when it speaks EWMH, has announced itself
# and the work area on the root window.
READY_TIMEOUT_S = 10.0
# How long one of the X utilities may take to answer.
X_TOOL_TIMEOUT_S = 15.0
POLL_S = 0.05


class WindowManagerError(Exception):
    pass


def x_tool(display, *argv, timeout=X_TOOL_TIMEOUT_S):
    """The output of one of the X utilities on the display."""
    return subprocess.run(list(argv), env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                          timeout=timeout).stdout


def work_area(display):
    """(x, y, width, height) of the screen's work area as the window manager
    announced it (a panel takes its part, at any edge), or None before it
    did."""
    words = x_tool(display, "xprop", "-root", "_NET_WORKAREA").split("=", 1)
    return tuple(int(v) for v in words[1].split(",")[0:4]) if len(words) == 2 else None


def manages_the_screen(display):
    """Whether a client holds the redirection of the root window's children,
    which only a window manager takes (and only one at a time)."""
    return "SubstructureRedirect" in x_tool(display, "xwininfo", "-root", "-events")


def is_ready(display, name):
    if not manages_the_screen(display):
        return False
    if name in WINDOW_MANAGERS_WITHOUT_EWMH:
        return True
    return "window id #" in x_tool(display, "xprop", "-root", "_NET_SUPPORTING_WM_CHECK") and work_area(display)


class WindowManager:
    """A window manager on the display, ready when this returns; its files
    (a HOME of its own, its output) go to `base`.  patience(seconds) is how
    long to wait in this build for what takes `seconds` in a normal one
    (the end-to-end harness gives its own)."""

    def __init__(self, display, name, base, patience=lambda seconds: seconds):
        if not shutil.which(WINDOW_MANAGERS[name][0]):
            raise WindowManagerError(name + " is not installed (scripts/install_deps.sh)")
        home = os.path.join(base, name + "_home")
        os.makedirs(home)
        for path, text in WINDOW_MANAGER_FILES.get(name, {}).items():
            os.makedirs(os.path.dirname(os.path.join(home, path)), exist_ok=True)
            with open(os.path.join(home, path), "w") as out:
                out.write(text)
        env = {"DISPLAY": display, "HOME": home, "PATH": os.environ["PATH"]}
        self.bus_pid = None
        self.proc = None
        if name in WINDOW_MANAGERS_ON_DBUS:
            env.update(self.start_session_bus(env, patience(READY_TIMEOUT_S)))
        self.log = os.path.join(base, name + ".log")
        with open(self.log, "wb") as out:
            self.proc = subprocess.Popen(WINDOW_MANAGERS[name], env=env, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + patience(READY_TIMEOUT_S)
        while not (self.proc.poll() is None and is_ready(display, name)):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.stop()
                with open(self.log, errors="replace") as said:
                    raise WindowManagerError("%s did not start; it said:\n%s" % (name, said.read()))
            time.sleep(POLL_S)

    def start_session_bus(self, env, timeout):
        """A session bus of the manager's own (dbus-launch leaves its daemon
        running in the background): the variable that names it."""
        result = subprocess.run(["dbus-launch"], env=env, capture_output=True, text=True, timeout=timeout)
        found = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)
        if result.returncode != 0 or "DBUS_SESSION_BUS_PID" not in found:
            raise WindowManagerError("dbus-launch did not start a bus: %s%s" % (result.stdout, result.stderr))
        self.bus_pid = int(found["DBUS_SESSION_BUS_PID"])
        return {"DBUS_SESSION_BUS_ADDRESS": found["DBUS_SESSION_BUS_ADDRESS"]}

    def stop(self):
        # Killed: its own shutdown is nothing the runs look at, and fluxbox
        # may hang in it for good (its SIGTERM handler can wait on a lock
        # that the code it interrupted holds).
        if self.proc:
            self.proc.kill()
            self.proc.wait()
        if self.bus_pid:
            os.kill(self.bus_pid, 15)
            self.bus_pid = None


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in WINDOW_MANAGERS:
        sys.exit(__doc__)
    base = tempfile.mkdtemp(prefix="window_manager_")
    try:
        try:
            wm = WindowManager(os.environ["DISPLAY"], sys.argv[1], base)
        except WindowManagerError as error:
            print(error, file=sys.stderr)
            return 1
        try:
            return subprocess.run(sys.argv[2:]).returncode
        finally:
            wm.stop()
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
