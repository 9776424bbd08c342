#!/usr/bin/env python3
"""Start-up time of a GUI program: from just before it is started to the
moment the X server maps its top-level window of the given title.

    startup_probe.py --title TITLE [--runs N] -- PROGRAM [ARGS...]

Needs DISPLAY (an Xvfb without a window manager: a top-level map then
reaches the root window directly).  Listens for MapNotify on the root
window through libX11 (ctypes only), so the moment is the server's, not a
polling interval.  After the window is seen the program is left to end by
itself (killed after --grace seconds).  Prints one line per run and a
summary line: "startup_ms min=.. median=.. max=..".
"""
import argparse
import ctypes
import ctypes.util
import os
import select
import statistics
import subprocess
import sys
import time

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", XMapEvent), ("pad", ctypes.c_long * 24)]


def load_x11():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    return x11


def window_name(x11, display, window):
    name = ctypes.c_char_p()
    if not x11.XFetchName(display, window, ctypes.byref(name)) or not name.value:
        return None
    text = name.value.decode("latin-1")
    x11.XFree(name)
    return text


def one_run(x11, display, title, command, timeout, grace):
    fd = x11.XConnectionNumber(display)
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = None
    event = XEvent()
    while seen is None and time.monotonic() - start < timeout:
        while x11.XPending(display):
            x11.XNextEvent(display, ctypes.byref(event))
            if event.type == MAP_NOTIFY and window_name(x11, display, event.xmap.window) == title:
                seen = time.monotonic()
                break
        if seen is None:
            select.select([fd], [], [], 0.05)
    try:
        child.wait(grace)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
    return None if seen is None else (seen - start) * 1000.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--grace", type=float, default=10.0)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    x11 = load_x11()
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("startup_probe: cannot open the display")
    x11.XSelectInput(display, x11.XDefaultRootWindow(display), SUBSTRUCTURE_NOTIFY_MASK)
    x11.XFlush(display)
    times = []
    for i in range(args.runs):
        ms = one_run(x11, display, args.title, command, args.timeout, args.grace)
        if ms is None:
            sys.exit("startup_probe: run %d: no window titled '%s' within %.0f s" % (i + 1, args.title, args.timeout))
        times.append(ms)
        print("run %d: %.1f ms" % (i + 1, ms), flush=True)
    print("startup_ms min=%.1f median=%.1f max=%.1f" % (min(times), statistics.median(times), max(times)))


if __name__ == "__main__":
    main()
