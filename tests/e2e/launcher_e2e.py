#!/usr/bin/env python3
"""End-to-end runs of the real launcher program.

    launcher_e2e.py --launcher PROGRAM --fake-client PROGRAM --servers DIR SCENARIO
    launcher_e2e.py ... --screenshot OUT.png screenshot

Each scenario runs in private network and mount namespaces of its own (so
that the update server can listen on 127.0.0.1:80, the port the launcher is
built to use, and its Xvfb display is its own), with a temporary HOME and
stand-in client builds
(copies of the fake client program that record their argv and pid).  The
launcher must have been built with LAUNCHER_UPDATE_HOST=127.0.0.1.

Exit status: 0 passed, 1 failed, 77 skipped (not root, or no namespaces).
"""

import argparse
import gzip
import hashlib
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import window_manager

SKIP = 77
X_SOCKET_DIR = "/tmp/.X11-unix"
VERSION = "1.096-mac-rc4"
ROOT_PATH = "downloads/tolvin_v3"
REMOTE_LIST = "manifest_macos_executables.txt.gz"
LOCAL_MANIFEST_HEADER = (
    "# This is an automatically generated file - do not modify\n"
    "# It contains a list of the files currently managed by the\n"
    "# updater.  Changing or deleting it may cause your next\n"
    "# update to download far more things than it needs.\n"
    "\n"
)
SCREEN = (1024, 768)
# A display two pixels smaller than the window each way.
NARROW_SCREEN = (478, 298)
WINDOW = (480, 300)
# How many times longer than in a normal build this build's programs may
# take to get somewhere: CMake hands the sanitizer builds' factor to the
# runs (1 when run by hand).  Every timeout here is what a normal build
# needs, and the waits scale it with patient(); a time that is itself the
# behaviour under test (the launcher's three seconds of ticks before it
# gives up a held lock) is never scaled.
TIME_FACTOR = float(os.environ.get("TARQ_TEST_TIME_FACTOR", "1"))
# A launcher run that boots takes a little over one second of ticks; a run
# that waits on a held lock gives up after three.
RUN_TIMEOUT_S = 20.0
SERVER_START_TIMEOUT_S = 10.0
XVFB_START_TIMEOUT_S = 10.0
# A desktop's display, for the runs under a window manager.
DESKTOP_SCREEN = (1280, 1024)
# How long the splash may take to appear under a window manager.
SPLASH_SHOWN_S = 5.0
# How long a launcher whose update run has ended is watched for the boot
# that keyboard mode holds: a free one boots at its next tick.
BOOT_WATCH_S = 1.0
POLL_S = 0.05

OLDER = "tolvin_client_1.101"
NEWER = "tolvin_client_1.102"
BETA = "tolvin_client_1.103_beta"
OLDER_BETA = "tolvin_client_1.100_beta"


class Failure(Exception):
    pass


class Skipped(Exception):
    """The scenario cannot run here (exit status 77)."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def log(text):
    print(text, flush=True)


def patient(seconds):
    """How long to wait in this build for what a normal build does within
    `seconds`: an upper bound, never a time that is checked."""
    return seconds * TIME_FACTOR


def line_within(fd, timeout):
    """The first line that the descriptor gives within `timeout` (patient),
    or what came of it before its end or the time's."""
    deadline = time.monotonic() + patient(timeout)
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 1)
        if not chunk:
            break
        line += chunk
    return line


# ---------------------------------------------------------------- namespace and display

def enter_private_network():
    """Re-runs this script in a private network namespace with the loopback
    up, and a private mount namespace whose X socket directory is its own:
    Xvfb servers of scenarios running side by side can then neither take
    each other's display numbers nor receive each other's clients."""
    if os.environ.get("LAUNCHER_E2E_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        os.makedirs(X_SOCKET_DIR, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", X_SOCKET_DIR], check=True)
        return None
    if os.geteuid() != 0:
        log("SKIP: needs root for private network and mount namespaces")
        return SKIP
    if subprocess.run(["unshare", "-n", "-m", "true"], capture_output=True).returncode != 0:
        log("SKIP: unshare -n -m is not available here")
        return SKIP
    env = dict(os.environ, LAUNCHER_E2E_NETNS="1")
    return subprocess.run(["unshare", "-n", "-m", sys.executable] + sys.argv, env=env).returncode


class Xvfb:
    """A display of the scenario's own: no lock files (the socket directory
    is private to the scenario) and no TCP.  Its number comes from this
    process's id, so that servers running side by side also compile their
    keymaps into files of their own (/tmp/server-N.xkm).  It never resets:
    a server resets whenever its last client leaves, and a client that
    connects meanwhile (the second launcher of a scenario, xdotool) can be
    refused."""

    def __init__(self, base, screen=SCREEN):
        read_end, write_end = os.pipe()
        errors = open(os.path.join(base, "xvfb.log"), "wb")
        self.proc = subprocess.Popen(
            ["Xvfb", ":%d" % (100 + os.getpid() % 30000), "-displayfd", str(write_end), "-nolock",
             "-nolisten", "tcp", "-noreset", "-screen", "0", "%dx%dx24" % screen],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=errors)
        errors.close()
        os.close(write_end)
        number = line_within(read_end, XVFB_START_TIMEOUT_S)
        os.close(read_end)
        if not number.strip():
            self.proc.kill()
            self.proc.wait()
            raise Failure("Xvfb did not start: " + read(os.path.join(base, "xvfb.log"), "r"))
        self.display = ":" + number.decode().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


# ---------------------------------------------------------------- files

def build_bytes(fake_client, name, pad):
    """A runnable client build: the fake client with a distinct tail, so that
    every build has its own size and content."""
    with open(fake_client, "rb") as f:
        return f.read() + b"\0" * pad + name.encode()


def hash_word(data):
    return hashlib.sha1(data).hexdigest()


def manifest_text(builds):
    return "".join("%s %d %s\n" % (hash_word(data), len(data), name) for name, data in builds)


def write(path, data, mode="wb"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(data)


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


class Home:
    """A temporary HOME and the launcher's configuration directory in it."""
    made = []

    def __init__(self, base, name="home"):
        self.path = os.path.join(base, name)
        self.config = os.path.join(self.path, "Library", "Brennock")
        self.executables = os.path.join(self.config, "executables")
        self.log = os.path.join(self.config, "tolvin_launcher_log.txt")
        self.record = os.path.join(base, "client_record.txt")
        os.makedirs(self.path)
        Home.made.append(self)

    def install(self, builds):
        """Leaves builds as an earlier run would have: files and local manifest."""
        for name, data in builds:
            write(os.path.join(self.executables, name), data)
        write(os.path.join(self.executables, "update_manifest.lst"),
              LOCAL_MANIFEST_HEADER + "".join("%s %10d %s\n" % (hash_word(d), len(d), n) for n, d in builds), "w")

    def log_text(self):
        return read(self.log, "r") if os.path.exists(self.log) else ""

    def records(self):
        """The fake client's record lines: [(pid, [argv...]), ...]."""
        if not os.path.exists(self.record):
            return []
        result = []
        for line in read(self.record, "r").splitlines():
            words = line.split(" ")
            pid = int(words[0].split("=")[1])
            argv = [w.split("=", 1)[1] for w in words[2:]]
            result.append((pid, argv))
        return result

    def build_environment(self):
        """The environment of the last build started, as a dict."""
        lines = read(self.record + ".env", "r").splitlines()
        return dict(line.split("=", 1) for line in lines)

    def bootname(self):
        path = os.path.join(self.config, "bootname.txt")
        return read(path, "r") if os.path.exists(path) else None

    def config_file(self):
        return read(os.path.join(self.config, "launcher.cfg"), "r")

    def write_config(self, beta):
        """launcher.cfg as this launcher version writes it."""
        write(os.path.join(self.config, "launcher.cfg"),
              '<?xml version="1.0" encoding="ISO-8859-1"?>\n<launcher_config>\n'
              '  <launcher_version>%s</launcher_version>\n  <beta_test_enable>%d</beta_test_enable>\n'
              '</launcher_config>\n' % (VERSION, beta), "w")


def server_root(base, builds, listed=None):
    """A document root holding the builds and the gzip manifest listing
    `listed` (default: the builds) in the server's order."""
    root = os.path.join(base, "srv")
    for name, data in builds:
        write(os.path.join(root, ROOT_PATH, name), data)
    text = manifest_text(listed if listed is not None else builds)
    write(os.path.join(root, ROOT_PATH, REMOTE_LIST), gzip.compress(text.encode()))
    return root


# ---------------------------------------------------------------- processes

class Server:
    def __init__(self, argv):
        self.proc = subprocess.Popen([sys.executable] + argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = line_within(self.proc.stdout.fileno(), SERVER_START_TIMEOUT_S).decode()
        if line.strip() != "port 80":
            self.proc.kill()
            self.proc.wait()
            raise Failure("update server did not start on port 80: %r" % line)

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(patient(SERVER_START_TIMEOUT_S))
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def nginx(servers, root):
    return Server([os.path.join(servers, "nginx_server.py"), "--root", root, "--port", "80",
                   "--exit-on-stdin-eof"])


def scripted(servers, base, routes):
    scenario = os.path.join(base, "scenario.json")
    write(scenario, json.dumps(routes), "w")
    return Server([os.path.join(servers, "scripted_server.py"), "--scenario", scenario, "--port", "80",
                   "--exit-on-stdin-eof"])


class Launcher:
    def __init__(self, ctx, home, args=(), without_home=False, extra_env=None, argv0=None):
        """extra_env adds to the environment, and takes out what it maps to
        None; argv0 replaces the program's own path as argument zero."""
        env = {
            "HOME": home.path,
            "DISPLAY": ctx.display,
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "FAKE_CLIENT_RECORD": home.record,
            # No desktop session: keep GTK from looking for one.
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        }
        # The sanitizer builds' settings: without them a ThreadSanitizer
        # report would only be printed, and the run would still pass.
        env.update((name, value) for name, value in os.environ.items() if name.endswith("SAN_OPTIONS"))
        env.update(extra_env or {})
        env = {name: value for name, value in env.items() if value is not None}
        if without_home:
            del env["HOME"]
        self.home = home
        self.env = env
        self.proc = subprocess.Popen([ctx.launcher if argv0 is None else argv0] + list(args),
                                     executable=ctx.launcher, env=env, cwd=home.path,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.pid = self.proc.pid

    def wait(self, timeout=RUN_TIMEOUT_S):
        """The launcher's status once it ended, within `timeout` (patient)."""
        timeout = patient(timeout)
        try:
            out, _ = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            if shutil.which("ps"):
                log(subprocess.run(["ps", "-o", "pid,ppid,stat,wchan:32,args", "--ppid", str(self.pid), "-p",
                                    str(self.pid)], capture_output=True, text=True).stdout)
            # LAUNCHER_E2E_GDB=1 adds the stacks of the stuck launcher.
            if os.environ.get("LAUNCHER_E2E_GDB"):
                log(subprocess.run(["gdb", "-p", str(self.pid), "-batch", "-ex", "thread apply all bt"],
                                   capture_output=True, text=True).stdout[-6000:])
            self.proc.kill()
            out, _ = self.proc.communicate()
            raise Failure("launcher still running after %.0f s; output:\n%s"
                          % (timeout, out.decode(errors="replace")))
        self.raw_output = out
        self.output = out.decode(errors="replace")
        return self.proc.returncode

    def wait_peak_memory(self, timeout=RUN_TIMEOUT_S):
        """wait(), returning the process's peak resident size in KiB as wait4
        gives it (ru_maxrss), which Linux carries across execv: it covers
        the launcher even after it became a build.  It covers the image of
        the process that started it too (a child begins as its copy), so it
        is an upper bound while this script stays smaller than the
        launcher."""
        timeout = patient(timeout)
        chunks = []
        reader = threading.Thread(target=lambda: chunks.append(self.proc.stdout.read()))
        reader.start()
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(self.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                os.wait4(self.pid, 0)
                self.proc.returncode = -signal.SIGKILL
                raise Failure("launcher still running after %.0f s" % timeout)
            time.sleep(POLL_S)
        # Reaped here, so Popen must not wait for it again.
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        reader.join()
        self.output = b"".join(chunks).decode(errors="replace")
        return usage.ru_maxrss

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def xdotool(ctx, *args):
    timeout = patient(window_manager.X_TOOL_TIMEOUT_S)
    try:
        return subprocess.run(["xdotool"] + list(args), env=dict(os.environ, DISPLAY=ctx.display),
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure("xdotool %s did not end within %.0f s" % (" ".join(args), timeout))


def find_window(ctx):
    result = xdotool(ctx, "search", "--sync", "--onlyvisible", "--name", "Brennock Launcher")
    check(result.returncode == 0 and result.stdout.split(), "the splash window did not appear")
    return result.stdout.split()[0]


def press(ctx, window, key, ends_launcher=False):
    xdotool(ctx, "windowfocus", "--sync", window)
    result = xdotool(ctx, "key", "--window", window, key)
    # A key that ends the launcher on its press leaves the release without
    # a window to go to, and the display then holds the key down: its
    # auto-repeat would press it again in the next launcher that gets the
    # focus.  Release it on the display itself.
    if ends_launcher:
        xdotool(ctx, "keyup", key)
    check(result.returncode == 0 or ends_launcher, "xdotool key %s failed: %s" % (key, result.stderr))


def click(ctx, window, x, y):
    """A real press and release of the first mouse button at (x, y) of the
    window, as the player's click arrives."""
    result = xdotool(ctx, "mousemove", "--window", window, str(x), str(y), "click", "1")
    check(result.returncode == 0, "xdotool click at %d,%d failed: %s" % (x, y, result.stderr))


def wait_for(condition, timeout, what):
    """Returns once the condition holds, failing after `timeout` (patient)."""
    deadline = time.monotonic() + patient(timeout)
    while not condition():
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(POLL_S)


def updater_lock_held(home):
    """Whether some process holds the updater lock (lock.tmp), as
    /proc/locks tells without taking it: the launcher holds it from its
    start to the end of its update run."""
    try:
        found = os.stat(os.path.join(home.executables, "lock.tmp"))
    except FileNotFoundError:
        return False
    wanted = (os.major(found.st_dev), os.minor(found.st_dev), found.st_ino)
    with open("/proc/locks") as locks:
        for line in locks:
            for word in line.split():
                parts = word.split(":")
                if len(parts) == 3 and all(parts) and (int(parts[0], 16), int(parts[1], 16), int(parts[2])) == wanted:
                    return True
    return False


def check_boot_held(run, home):
    """Keyboard mode holds the boot: the launcher's update run ends (it gives
    back the updater lock, last of all), and then the launcher goes on
    running without starting a build for as long as a free one would take
    to boot."""
    wait_for(lambda: not updater_lock_held(home), RUN_TIMEOUT_S, "the update run to end")
    deadline = time.monotonic() + patient(BOOT_WATCH_S)
    while time.monotonic() < deadline and run.proc.poll() is None and not home.records():
        time.sleep(POLL_S)
    check(run.proc.poll() is None and not home.records(), "the boot was not held in keyboard mode")


# ---------------------------------------------------------------- checks

def check_booted(home, launcher, name):
    """The launcher's own process became the build, started as the launcher
    starts every build."""
    records = home.records()
    check(records, "no client build was started; log:\n" + home.log_text())
    pid, argv = records[-1]
    check(argv == [name, "-l", VERSION], "started %r, expected %r" % (argv, [name, "-l", VERSION]))
    check(pid == launcher.pid, "the build ran as pid %d, not in the launcher's process %d" % (pid, launcher.pid))
    check(home.bootname() == name + "\n", "bootname.txt holds %r" % home.bootname())
    # The launcher keeps its own toolkit off GL; the build gets the player's
    # setting, or none.
    gl = home.build_environment().get("GDK_GL")
    check(gl == launcher.env.get("GDK_GL"), "the build was started with GDK_GL=%r" % gl)


def log_shown(text):
    """The text as the debug log shows what a message quotes: printable
    ASCII but the backslash as it is, every other byte as \\x and two hex
    digits."""
    data = text.encode() if isinstance(text, str) else text
    return "".join(chr(b) if 32 <= b <= 126 and b != 0x5c else "\\x%02x" % b for b in data)


def check_log(home, *pieces):
    text = home.log_text()
    for piece in pieces:
        check(piece in text, "the log lacks %r; log:\n%s" % (piece, text))


# ---------------------------------------------------------------- scenarios

def scenario_first_and_second_run(ctx):
    """A first run downloads the first plain build (and a stale local copy of
    an older one) and boots the newest; the next run, finding that build
    still recorded as being started, boots the older one."""
    builds = [(BETA, build_bytes(ctx.fake_client, BETA, 300)),
              (NEWER, build_bytes(ctx.fake_client, NEWER, 200)),
              (OLDER, build_bytes(ctx.fake_client, OLDER, 100))]
    server = nginx(ctx.servers, server_root(ctx.base, builds))
    home = Home(ctx.base)
    # An interrupted earlier install left a copy of the older build of the
    # wrong size: the size rule fetches it again.
    write(os.path.join(home.executables, OLDER), b"partial")
    try:
        first = Launcher(ctx, home)
        check(first.wait() == 0, "first run ended with status %s" % first.proc.returncode)
        check_booted(home, first, NEWER)
        for name, data in builds[1:]:
            check(read(os.path.join(home.executables, name)) == data, name + " was not downloaded whole")
        check(not os.path.exists(os.path.join(home.executables, BETA)), "a beta build was downloaded")
        check_log(home, "--------------------------- LAUNCHER START --------------------------",
                  "File '%s' had different expected size, forcing update." % OLDER,
                  "Found first file '%s'." % NEWER, "2 files to update.")

        second = Launcher(ctx, home, extra_env={"GDK_GL": "always"})
        check(second.wait() == 0, "second run ended with status %s" % second.proc.returncode)
        check_booted(home, second, OLDER)
        check_log(home, "Everything appears to be up to date already.",
                  "Previous boot of image '%s' failed." % NEWER, "Skipping, will try older images.")
    finally:
        server.stop()


def scenario_beta_mode(ctx):
    """-b saves beta-test mode and fetches and boots the first beta build."""
    builds = [(BETA, build_bytes(ctx.fake_client, BETA, 300)),
              (NEWER, build_bytes(ctx.fake_client, NEWER, 200)),
              (OLDER_BETA, build_bytes(ctx.fake_client, OLDER_BETA, 50))]
    server = nginx(ctx.servers, server_root(ctx.base, builds))
    home = Home(ctx.base)
    try:
        run = Launcher(ctx, home, ["-b"])
        check(run.wait() == 0, "beta run ended with status %s" % run.proc.returncode)
        check_booted(home, run, BETA)
        check("<beta_test_enable>1</beta_test_enable>" in home.config_file(), "launcher.cfg:\n" + home.config_file())
        check(not os.path.exists(os.path.join(home.executables, OLDER_BETA)), "a second beta build was downloaded")
        check_log(home, "Forcing beta test mode.", "Found first beta file '%s'." % BETA)
    finally:
        server.stop()


def scenario_switches(ctx):
    """-h writes the help to the log and ends with 0; an unknown switch ends
    with 1; neither opens the window or starts a build.  Without HOME there
    is no configuration directory: a line on standard output and 1."""
    home = Home(ctx.base)
    run = Launcher(ctx, home, ["-H"])
    check(run.wait() == 0, "-H ended with status %s" % run.proc.returncode)
    check_log(home, "Syntax:\n'%s' [-h] [-b] [-u] [-v]\n" % log_shown(ctx.launcher),
              "  -b   - switch to beta test mode\n")
    run = Launcher(ctx, home, ["-v", "--bogus"])
    check(run.wait() == 1, "--bogus ended with status %s" % run.proc.returncode)
    check_log(home, "Setting verbose printing mode.",
              "Sorry, unknown command line option '--bogus'.  Use '-h' for a list.")
    check(not home.records(), "a build was started")
    run = Launcher(ctx, home, without_home=True)
    check(run.wait() == 1, "without HOME ended with status %s" % run.proc.returncode)
    check("Boot failed, unable to get at system config directory.\n" in run.output,
          "without HOME printed:\n" + run.output)


def scenario_lock_held(ctx):
    """With another process holding the updater lock the launcher gives up
    after three seconds of ticks, with status 0."""
    import fcntl
    home = Home(ctx.base)
    os.makedirs(home.executables)
    holder = os.open(os.path.join(home.executables, "lock.tmp"), os.O_RDWR | os.O_CREAT, 0o600)
    fcntl.lockf(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
    try:
        started = time.monotonic()
        run = Launcher(ctx, home)
        check(run.wait() == 0, "ended with status %s" % run.proc.returncode)
        check(time.monotonic() - started >= 3.0, "gave up before three seconds")
        check_log(home, "OnInit(), unable to get updater file lock.",
                  "Sorry, it looks like there's another version of the launcher downloading\n"
                  "updates right now.  Please try again when it's finished.\n")
        check(not home.records(), "a build was started")
    finally:
        os.close(holder)


def scenario_narrow_display(ctx):
    """On a display smaller than the window the window goes to the screen's
    corner, not where the halved difference would put it (one pixel up and
    left of the corner, off the screen).  The toolkit limits its size to the
    display's (a window shown at once takes its size from its content, which
    the toolkit fits to the work area)."""
    import fcntl
    home = Home(ctx.base)
    os.makedirs(home.executables)
    # A held lock keeps the launcher waiting, with its window up, until it
    # gives up with status 0.
    holder = os.open(os.path.join(home.executables, "lock.tmp"), os.O_RDWR | os.O_CREAT, 0o600)
    fcntl.lockf(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
    run = Launcher(ctx, home)
    try:
        window = find_window(ctx)
        geometry = xdotool(ctx, "getwindowgeometry", window).stdout
        check("Position: 0,0 " in geometry and "Geometry: %dx%d" % NARROW_SCREEN in geometry,
              "window placed as:\n" + geometry)
        # The place the window manager reads is the same, whole.
        hints = x_tool(ctx, "xprop", "-id", window, "WM_NORMAL_HINTS")
        check("user specified location: 0, 0\n" in hints and "program specified location: 0, 0\n" in hints,
              "the window's place reads:\n" + hints)
        check(run.wait() == 0, "ended with status %s" % run.proc.returncode)
        check_log(home, "OnInit(), got screen/display size of 478, 298.")
    finally:
        run.kill()
        os.close(holder)


def scenario_lock_released_late(ctx):
    """A lock that the other process gives up within three seconds lets the
    update start late, and the launcher boots as usual."""
    import fcntl
    build = build_bytes(ctx.fake_client, NEWER, 100)
    server = nginx(ctx.servers, server_root(ctx.base, [(NEWER, build)]))
    home = Home(ctx.base)
    os.makedirs(home.executables)
    holder = os.open(os.path.join(home.executables, "lock.tmp"), os.O_RDWR | os.O_CREAT, 0o600)
    fcntl.lockf(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
    try:
        run = Launcher(ctx, home)
        wait_for(lambda: "OnInit(), unable to get updater file lock." in home.log_text(), 10, "the start-up")
        time.sleep(0.5)
        os.close(holder)
        holder = None
        check(run.wait() == 0, "ended with status %s" % run.proc.returncode)
        check_booted(home, run, NEWER)
        check_log(home, "OnTimer(), late start of updater thread.", "One file to update.")
    finally:
        if holder is not None:
            os.close(holder)
        server.stop()


def scenario_server_down(ctx):
    """No server: the run is abandoned and the build already there boots."""
    home = Home(ctx.base)
    home.install([(OLDER, build_bytes(ctx.fake_client, OLDER, 100))])
    run = Launcher(ctx, home)
    check(run.wait() == 0, "ended with status %s" % run.proc.returncode)
    check_booted(home, run, OLDER)
    check_log(home, "Error fetching update file '%s' from remote server, aborting update." % REMOTE_LIST)


def boot_with_damaged_manifest(ctx, home, builds, damage, *logged):
    """With the local manifest of `builds` (installed in `home`) damaged by
    damage(text): a start without a server boots the newest build, changes
    nothing on disk and logs `logged`; then a start that reaches the server
    boots it too and writes the manifest whole again.  Returns the whole
    manifest's text."""
    manifest = os.path.join(home.executables, "update_manifest.lst")
    whole = read(manifest, "r")
    damaged = damage(whole)
    write(manifest, damaged, "w")

    run = Launcher(ctx, home)
    check(run.wait() == 0, "the start without a server ended with status %s" % run.proc.returncode)
    check_booted(home, run, NEWER)
    check(read(manifest, "r") == damaged, "the local manifest changed without a server")
    check_log(home, *logged)

    # The build started well: a real build clears its record.
    os.remove(os.path.join(home.config, "bootname.txt"))
    server = nginx(ctx.servers, server_root(ctx.base, builds))
    try:
        run = Launcher(ctx, home)
        check(run.wait() == 0, "the start with the server ended with status %s" % run.proc.returncode)
    finally:
        server.stop()
    check_booted(home, run, NEWER)
    check(read(manifest, "r") == whole, "the local manifest was not rewritten whole:\n" + read(manifest, "r"))
    check_log(home, "Skipped 1 damaged line(s) of current manifest file '%s'; it will be rewritten." % manifest,
              "Everything appears to be up to date already.")
    return whole


def scenario_damaged_local_manifest(ctx):
    """A torn line in the local manifest costs only its own entry: the next
    start boots the newest build that the other lines list, with the server
    down (and nothing on disk changes) and with it up (and that run, which
    reaches the server, writes the manifest whole again).  So do lines that
    still parse: a line the reader cut, and a last line torn inside the
    name."""
    builds = [(NEWER, build_bytes(ctx.fake_client, NEWER, 200)),
              (OLDER, build_bytes(ctx.fake_client, OLDER, 100))]
    home = Home(ctx.base)
    home.install(builds)
    manifest = os.path.join(home.executables, "update_manifest.lst")
    bootname = os.path.join(home.config, "bootname.txt")
    whole = boot_with_damaged_manifest(
        ctx, home, builds, lambda text: text.replace(LOCAL_MANIFEST_HEADER, LOCAL_MANIFEST_HEADER + "torn line\n"),
        "Syntax error in file manifest - bad or missing hash field for line: 'torn line'\n")

    # Damaged lines that still parse: one longer than the reader's line (it
    # comes back cut), and a last line torn inside the name (its file does
    # not exist).  The first run that reaches the server repairs each.
    long_line = "%s %10d %s\n" % (hash_word(b"long"), 5, "n" * 1100)
    torn = "%s %10d %s" % (hash_word(b"torn"), 5, NEWER[:8])
    server = nginx(ctx.servers, server_root(ctx.base, builds))
    try:
        for damaged in (whole.replace(LOCAL_MANIFEST_HEADER, LOCAL_MANIFEST_HEADER + long_line), whole + torn):
            write(manifest, damaged, "w")
            os.remove(bootname)
            run = Launcher(ctx, home)
            check(run.wait() == 0, "the repairing start ended with status %s" % run.proc.returncode)
            check_booted(home, run, NEWER)
            check(read(manifest, "r") == whole, "the local manifest still holds a damaged line:\n"
                  + read(manifest, "r"))
    finally:
        server.stop()


def recording_server(ctx, routes):
    """The scripted server with `routes` (request target: answer), recording
    each request; returns the server and a function giving the targets
    asked for so far."""
    record = tempfile.mkdtemp(prefix="requests_", dir=ctx.base)
    scenario = os.path.join(record, "scenario.json")
    write(scenario, json.dumps(routes), "w")
    server = Server([os.path.join(ctx.servers, "scripted_server.py"), "--scenario", scenario, "--port", "80",
                     "--exit-on-stdin-eof", "--record-dir", record])

    def targets():
        path = os.path.join(record, "requests.log")
        return [line.split(" ")[2] for line in read(path, "r").splitlines()] if os.path.exists(path) else []
    return server, targets


def serve_manifest(ctx, lines, builds):
    """Routes for a gzip manifest of `lines` (name as listed, data) and for
    each build of `builds` under its name."""
    handle, manifest = tempfile.mkstemp(suffix=".gz", dir=ctx.base)
    os.close(handle)
    # Bytes that are not UTF-8 come as surrogate escapes ("\udcc0").
    write(manifest, gzip.compress("".join("%s %d %s\n" % (hash_word(data), len(data), name)
                                          for name, data in lines).encode("utf-8", "surrogateescape")))
    routes = {"/%s/%s" % (ROOT_PATH, REMOTE_LIST): {"body_file": manifest}}
    for name, data in builds:
        body = os.path.join(ctx.base, "body_" + hash_word(data))
        write(body, data)
        routes["/%s/%s" % (ROOT_PATH, name)] = {"body_file": body}
    return routes


def check_plain_record(home, name, data):
    """The local manifest records the build once, under its plain name."""
    saved = read(os.path.join(home.executables, "update_manifest.lst"), "r")
    line = "%s %10d %s\n" % (hash_word(data), len(data), name)
    check(saved.count(line) == 1 and saved.count(" " + name + "\n") == 1, "the local manifest:\n" + saved)


def scenario_find_style_manifest(ctx):
    """A manifest written by `find . -type f` lists ./NAME: the newest build is
    asked for, recorded and booted under its plain name, ahead of the older
    build already there."""
    older = build_bytes(ctx.fake_client, OLDER, 100)
    newer = build_bytes(ctx.fake_client, NEWER, 200)
    home = Home(ctx.base)
    home.install([(OLDER, older)])
    server, targets = recording_server(ctx, serve_manifest(
        ctx, [("./" + NEWER, newer), ("./" + OLDER, older)], [(NEWER, newer), (OLDER, older)]))
    try:
        run = Launcher(ctx, home)
        check(run.wait() == 0, "ended with status %s" % run.proc.returncode)
    finally:
        server.stop()
    check_booted(home, run, NEWER)
    check(read(os.path.join(home.executables, NEWER)) == newer, "the new build did not arrive whole")
    check(targets()[1:] == ["/%s/%s" % (ROOT_PATH, NEWER)], "asked for %r" % targets())
    check_plain_record(home, NEWER, newer)


def scenario_directory_spellings(ctx):
    """Spellings of the newest build that name a directory (NAME/, NAME\\,
    NAME/.) listed before it are skipped with a report, and nothing is made
    for them: the build itself arrives and boots, and so it does at the next
    start, with a clean manifest.  The build's place stays a file."""
    older = build_bytes(ctx.fake_client, OLDER, 100)
    newer = build_bytes(ctx.fake_client, NEWER, 200)
    spellings = [NEWER + "/", NEWER + "\\", NEWER + "/."]
    home = Home(ctx.base)
    home.install([(OLDER, older)])
    build = os.path.join(home.executables, NEWER)
    manifests = [[(spelling, newer) for spelling in spellings] + [(NEWER, newer), (OLDER, older)],
                 [(NEWER, newer), (OLDER, older)]]
    for start, lines in enumerate(manifests):
        server, targets = recording_server(ctx, serve_manifest(ctx, lines, [(NEWER, newer), (OLDER, older)]))
        try:
            run = Launcher(ctx, home)
            check(run.wait() == 0, "start %d ended with status %s" % (start, run.proc.returncode))
        finally:
            server.stop()
        check(os.path.isfile(build) and read(build) == newer, "start %d: the build's place is not the build" % start)
        check_booted(home, run, NEWER)
        check_plain_record(home, NEWER, newer)
        # The build started well: a real build clears its record.
        os.remove(os.path.join(home.config, "bootname.txt"))
    check(targets() == ["/%s/%s" % (ROOT_PATH, REMOTE_LIST)], "the second start asked for %r" % targets())
    for spelling in spellings:
        check_log(home, "Entry skipped in downloaded data - file name of a directory for line: '%s'\n"
                  % log_shown("%s %d %s" % (hash_word(newer), len(newer), spelling)))
    check("cannot write new version" not in home.log_text(), "a build could not be put in place:\n"
          + home.log_text())


# The most a start may log for the manifest below.
REPEATED_LOG_LIMIT = 1024 * 1024


def scenario_repeated_spellings_log(ctx):
    """The newest build under a long spelling, then listed again under its
    plain name as often as a manifest may list entries: every repeat is
    skipped, the first few with a report and the rest counted in one line,
    so that a start writes well under 1 MiB of log.  The build arrives and
    boots, at this start and the next."""
    newer = build_bytes(ctx.fake_client, NEWER, 200)
    long_spelling = "./" * 475 + NEWER
    repeats = 200000 - 1
    home = Home(ctx.base)
    manifest = os.path.join(ctx.base, "manifest.gz")
    line = "%s %d %s\n" % (hash_word(newer), len(newer), NEWER)
    write(manifest, gzip.compress(("%s %d %s\n" % (hash_word(newer), len(newer), long_spelling)
                                   + line * repeats).encode()))
    body = os.path.join(ctx.base, "build")
    write(body, newer)
    server = scripted(ctx.servers, ctx.base, {
        "/%s/%s" % (ROOT_PATH, REMOTE_LIST): {"body_file": manifest},
        "/%s/%s" % (ROOT_PATH, NEWER): {"body_file": body},
    })
    summary = ("%d more reports of the kind \"Entry skipped - the file of an earlier entry\" were not written.\n"
               % (repeats - 20))
    try:
        for start in range(2):
            before = os.path.getsize(home.log) if os.path.exists(home.log) else 0
            run = Launcher(ctx, home)
            check(run.wait() == 0, "start %d ended with status %s" % (start, run.proc.returncode))
            logged = os.path.getsize(home.log) - before
            check(logged < REPEATED_LOG_LIMIT, "start %d logged %d bytes" % (start, logged))
            check_booted(home, run, NEWER)
            check(home.log_text().count(summary) == start + 1, "the log lacks %r" % summary)
            os.remove(os.path.join(home.config, "bootname.txt"))
    finally:
        server.stop()
    check_plain_record(home, NEWER, newer)


def scenario_duplicated_local_line(ctx):
    """The local manifest lists the only build twice, and its last start
    failed: the boot sees it once and starts it again ("No other images,
    retrying"), without a server; the next start that reaches the server
    writes the manifest with the one line."""
    builds = [(NEWER, build_bytes(ctx.fake_client, NEWER, 200))]
    home = Home(ctx.base)
    home.install(builds)
    write(os.path.join(home.config, "bootname.txt"), NEWER + "\n", "w")
    line = "%s %10d %s\n" % (hash_word(builds[0][1]), len(builds[0][1]), NEWER)
    boot_with_damaged_manifest(ctx, home, builds, lambda text: text + line,
                               "Previous boot of image '%s' failed.\nNo other images, retrying.\n" % NEWER)


def scenario_case_blind_executables(ctx):
    """The configuration directory on an exFAT drive, which ignores letter
    case (run under tests/support/exfat_fixture.py).  The newest build is
    installed; the server lists case variants of its name, each at another
    size, and look-alikes of the lock and of the local manifest that a
    case-blind file system takes for them.  The first variant is fetched,
    once, over the build, and the local manifest keeps one entry for it; the
    look-alikes, and names that exfat-fuse reads as the own files or the
    build because they are not UTF-8 (an encoded NUL ends a name there), are
    never asked for, and the own files stay.  At the next
    start that build's last start counts as failed: the older build boots,
    not the failed one under another spelling."""
    exfat = os.environ.get("TARQ_EXFAT_DIR")
    if not exfat:
        raise Skipped("needs the exFAT fixture (tests/support/exfat_fixture.py)")
    older = build_bytes(ctx.fake_client, OLDER, 100)
    newer = build_bytes(ctx.fake_client, NEWER, 200)
    variants = [NEWER.upper(), NEWER.capitalize(), NEWER.replace("client", "CLIENT"),
                NEWER.replace("i", "\u0131")]
    listed = [(name, build_bytes(ctx.fake_client, name, 300 + 10 * i)) for i, name in enumerate(variants)]
    evil = build_bytes(ctx.fake_client, "evil", 10)
    look_alikes = ["loc\u212a.tmp", "update_manife\u017ft.lst"]
    not_utf8 = [name + "\udcc0\udc80x" for name in ("lock.tmp", "update_manifest.lst", "download.tmp", NEWER)]
    home = Home(exfat)
    home.install([(NEWER, newer), (OLDER, older)])
    lock = os.path.join(home.executables, "lock.tmp")
    manifest = os.path.join(home.executables, "update_manifest.lst")
    server, targets = recording_server(ctx, serve_manifest(
        ctx, [(name, evil) for name in look_alikes + not_utf8] + listed + [(OLDER, older)],
        listed + [(name, evil) for name in look_alikes]))
    try:
        for start, booted in enumerate([NEWER, OLDER]):
            run = Launcher(ctx, home)
            check(run.wait() == 0, "start %d ended with status %s" % (start, run.proc.returncode))
            check_booted(home, run, booted)
    finally:
        server.stop()
    asked = targets()
    check(asked == ["/%s/%s" % (ROOT_PATH, REMOTE_LIST), "/%s/%s" % (ROOT_PATH, variants[0]),
                    "/%s/%s" % (ROOT_PATH, REMOTE_LIST)], "asked for %r" % asked)
    check(read(os.path.join(home.executables, NEWER)) == listed[0][1], "the build is not the first variant")
    saved = read(manifest, "r")
    lines = [line for line in saved.splitlines() if line and not line.startswith("#")]
    check(len(lines) == 2 and lines[0].endswith(" " + NEWER) and "%10d" % len(listed[0][1]) in lines[0]
          and lines[1].endswith(" " + OLDER), "the local manifest:\n" + saved)
    check(os.path.getsize(lock) == 0, "the lock was written over")
    check(home.log_text().count("Entry skipped - '") == 2 * (len(variants) - 1), "the log:\n" + home.log_text())
    check(home.log_text().count("file name of one of the updater's own files") == 2 * len(look_alikes),
          "the log:\n" + home.log_text())
    check(home.log_text().count("file name that is not well-formed UTF-8") == 2 * len(not_utf8),
          "the log:\n" + home.log_text())


def scenario_truncated_download(ctx):
    """A new build whose download is cut short never replaces the old one,
    and the old one still boots."""
    home = Home(ctx.base)
    old = build_bytes(ctx.fake_client, NEWER, 10)
    home.install([(NEWER, old)])
    new = build_bytes(ctx.fake_client, NEWER, 5000)
    body = os.path.join(ctx.base, "new_build")
    write(body, new)
    manifest = os.path.join(ctx.base, "manifest.gz")
    write(manifest, gzip.compress(manifest_text([(NEWER, new)]).encode()))
    server = scripted(ctx.servers, ctx.base, {
        "/%s/%s" % (ROOT_PATH, REMOTE_LIST): {"body_file": manifest},
        "/%s/%s" % (ROOT_PATH, NEWER): {"body_file": body, "send_bytes": len(new) // 2, "end": "close"},
    })
    try:
        run = Launcher(ctx, home)
        check(run.wait() == 0, "ended with status %s" % run.proc.returncode)
        check(read(os.path.join(home.executables, NEWER)) == old, "the old build was replaced")
        check_booted(home, run, NEWER)
        check_log(home, "One file to update.")
    finally:
        server.stop()


def slow_update_server(ctx, home):
    """A server whose manifest takes 2.5 s to arrive, so that keys reach the
    launcher while its update run is still going."""
    build = build_bytes(ctx.fake_client, NEWER, 100)
    manifest = os.path.join(ctx.base, "manifest.gz")
    write(manifest, gzip.compress(manifest_text([(NEWER, build)]).encode()))
    body = os.path.join(ctx.base, "build")
    write(body, build)
    return scripted(ctx.servers, ctx.base, {
        "/%s/%s" % (ROOT_PATH, REMOTE_LIST): {"body_file": manifest, "pause_at": 0, "pause_ms": 2500},
        "/%s/%s" % (ROOT_PATH, NEWER): {"body_file": body},
    })


def scenario_keys(ctx):
    """Escape holds the boot after the run has ended, B toggles beta-test mode,
    saves launcher.cfg and starts a second run, Q ends the launcher with
    status 0 while that run is still going."""
    home = Home(ctx.base)
    server = slow_update_server(ctx, home)
    run = Launcher(ctx, home)
    try:
        window = find_window(ctx)
        geometry = xdotool(ctx, "getwindowgeometry", window).stdout
        expected = "%d,%d" % ((SCREEN[0] - WINDOW[0]) // 2, (SCREEN[1] - WINDOW[1]) // 2)
        check("Position: " + expected in geometry and "Geometry: 480x300" in geometry,
              "window placed as:\n" + geometry)
        press(ctx, window, "Escape")
        wait_for(lambda: "One file to update." in home.log_text(), 10, "the update run")
        wait_for(lambda: os.path.exists(os.path.join(home.executables, NEWER)), 10, "the download")
        check_boot_held(run, home)
        press(ctx, window, "b")
        wait_for(lambda: "<beta_test_enable>1</beta_test_enable>" in home.config_file(), 5, "launcher.cfg with beta")
        # After a finished run B runs the update again, in the new mode.
        wait_for(lambda: "OnTimer(), late start of updater thread." in home.log_text(), 5, "the second run")
        press(ctx, window, "q", ends_launcher=True)
        check(run.wait(5) == 0, "Q ended the launcher with status %s" % run.proc.returncode)
        check(not home.records(), "a build was started")
    finally:
        run.kill()
        server.stop()


def scenario_escape_twice_boots(ctx):
    """Leaving keyboard mode lets the held boot go ahead."""
    home = Home(ctx.base)
    server = slow_update_server(ctx, home)
    run = Launcher(ctx, home)
    try:
        window = find_window(ctx)
        press(ctx, window, "Escape")
        wait_for(lambda: "One file to update." in home.log_text(), 10, "the update run")
        check_boot_held(run, home)
        # The boot may replace the launcher before the key's release arrives.
        press(ctx, window, "Escape", ends_launcher=True)
        check(run.wait() == 0, "ended with status %s" % run.proc.returncode)
        check_booted(home, run, NEWER)
    finally:
        run.kill()
        server.stop()


def scenario_keys_after_clicking_the_bar(ctx):
    """Whatever the player clicked in the window, the keys still work: Q
    then ends the launcher at once with status 0, and, after a click on the
    progress bar, Escape holds the boot."""
    home = Home(ctx.base)
    server = slow_update_server(ctx, home)
    bar = (WINDOW[0] // 2, 285)
    spots = {"the progress bar": bar, "a status line": (WINDOW[0] // 2, 267), "the splash": (WINDOW[0] // 2, 100)}
    try:
        for what, spot in spots.items():
            run = Launcher(ctx, home)
            try:
                window = find_window(ctx)
                click(ctx, window, *spot)
                press(ctx, window, "q", ends_launcher=True)
                # The manifest takes 2.5 s to arrive: a launcher that ends
                # without having started a build ended on the key.
                check(run.wait(5) == 0, "Q after a click on %s: status %s" % (what, run.proc.returncode))
                check(not home.records(), "Q after a click on %s: a build was started" % what)
            finally:
                run.kill()

        run = Launcher(ctx, home)
        try:
            window = find_window(ctx)
            click(ctx, window, *bar)
            press(ctx, window, "Escape")
            wait_for(lambda: os.path.exists(os.path.join(home.executables, NEWER)), 10, "the download")
            check_boot_held(run, home)
        finally:
            run.kill()
    finally:
        server.stop()


def x_tool(ctx, *argv):
    """The output of one of the X utilities on the scenario's display."""
    return window_manager.x_tool(ctx.display, *argv, timeout=patient(window_manager.X_TOOL_TIMEOUT_S))


def window_geometry(ctx, window):
    """(x, y, width, height) of the window on the screen, as the X server has it."""
    info = x_tool(ctx, "xwininfo", "-id", str(window))
    fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    return tuple(int(fields[name]) for name in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def toplevel_of(ctx, window):
    """The child of the root window that holds the window: the window
    manager's frame around it, or the window itself."""
    window = int(window)
    while True:
        tree = x_tool(ctx, "xwininfo", "-children", "-id", str(window))
        ids = dict(line.strip().split(":", 1) for line in tree.splitlines()
                   if line.strip().startswith(("Root window id", "Parent window id")))
        root = int(ids["Root window id"].split()[0], 16)
        parent = int(ids["Parent window id"].split()[0], 16)
        if parent == root:
            return window
        window = parent


def silent_update_server():
    """An update server that takes the connection and never answers: the
    update run waits, so the launcher stays until a key ends it."""
    import socket
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 80))
    listener.listen(8)
    return listener


def splash_shown_within(ctx, timeout):
    """The splash's window once it is on the screen, or None after `timeout`
    (patient).  A window manager that holds the display (twm while the
    player places a window by hand) stalls every other client's call: those
    are cut short."""
    deadline = time.monotonic() + patient(timeout)
    while time.monotonic() < deadline:
        try:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Brennock Launcher"],
                                   env=dict(os.environ, DISPLAY=ctx.display), capture_output=True, text=True,
                                   timeout=max(deadline - time.monotonic(), POLL_S)).stdout.split()
        except subprocess.TimeoutExpired:
            found = []
        if found:
            return found[0]
        time.sleep(POLL_S)
    return None


def under_window_manager(name):
    ewmh = name not in window_manager.WINDOW_MANAGERS_WITHOUT_EWMH

    def scenario(ctx):
        """Under the window manager the splash appears at once (it asks for
        a user-specified position, which even twm takes as it is) and shows
        all of its 480 x 300 pixels at the centre of the work area, the
        area's origin counted (icewm's taskbar is at the top).  Under a
        manager that speaks EWMH it is undecorated and off the taskbar, and
        asks for the keys at start.  Once another window has taken the keys,
        a click on the picture gives them back, so that Q ends the launcher
        with status 0."""
        try:
            wm = window_manager.WindowManager(ctx.display, name, ctx.base, patient)
        except window_manager.WindowManagerError as error:
            raise Failure(str(error))
        server = silent_update_server()
        home = Home(ctx.base)
        run = Launcher(ctx, home)
        other = None
        try:
            window = splash_shown_within(ctx, SPLASH_SHOWN_S)
            check(window, "the splash did not appear within %.0f s under %s" % (patient(SPLASH_SHOWN_S), name))
            wait_for(lambda: "OnInit(), got screen/display size" in home.log_text(), 10, "the start-up")
            # A manager without EWMH leaves the whole screen to the windows.
            area = window_manager.work_area(ctx.display) if ewmh else (0, 0) + DESKTOP_SCREEN
            check_log(home, "OnInit(), got screen/display size of %d, %d." % area[2:])
            expected = (area[0] + (area[2] - WINDOW[0]) // 2, area[1] + (area[3] - WINDOW[1]) // 2) + WINDOW
            hints = x_tool(ctx, "xprop", "-id", window, "WM_NORMAL_HINTS")
            check("user specified location" in hints, "the splash's place is not user-specified:\n" + hints)
            geometry = window_geometry(ctx, window)
            frame = window_geometry(ctx, toplevel_of(ctx, window))
            if ewmh:
                # Nothing of the manager's around it either: the outermost
                # window is the splash's own size, in the same place.
                places = (("the splash", geometry, expected), ("its frame", frame, expected))
            else:
                # twm reads no request against decorations: its frame, title
                # bar included, goes where the splash asked to be.
                places = (("the splash", geometry[2:], WINDOW), ("its frame", frame[:2], expected[:2]))
            for what, shown, wanted in places:
                check(shown == wanted, "%s under %s is at or of %r, expected %r" % (what, name, shown, wanted))

            active = lambda: x_tool(ctx, "xdotool", "getactivewindow").strip()
            if ewmh:
                state = x_tool(ctx, "xprop", "-id", window, "_NET_WM_STATE")
                check("_NET_WM_STATE_SKIP_TASKBAR" in state,
                      "the splash under %s is on the taskbar: %s" % (name, state))
                wait_for(lambda: active() == window, 5, "the splash to get the keys at start under " + name)
            # Another program takes the keys; a click on the splash brings
            # them back (under twm the keys follow the pointer, which the
            # click brings over the splash).
            other = subprocess.Popen(["xlogo", "-geometry", "100x100+0+0"], env=dict(os.environ, DISPLAY=ctx.display))
            logo = x_tool(ctx, "xdotool", "search", "--sync", "--onlyvisible", "--class", "xlogo").split()
            check(logo, "xlogo did not appear")
            if ewmh:
                xdotool(ctx, "windowactivate", "--sync", logo[0])
                wait_for(lambda: active() == logo[0], 5, "the other window to take the keys")
            click(ctx, window, WINDOW[0] // 2, 100)
            result = xdotool(ctx, "key", "q")
            check(result.returncode == 0, "xdotool key q failed: " + result.stderr)
            check(run.wait(5) == 0, "Q after a click under %s: status %s" % (name, run.proc.returncode))
            check(not home.records(), "a build was started")
        finally:
            run.kill()
            if other:
                other.kill()
                other.wait()
            server.close()
            wm.stop()
    return scenario


def scenario_toolkit_options(ctx):
    """The toolkit's own options are arguments like any other: the launcher
    refuses each with status 1, though the toolkit would have taken them out
    of the command line."""
    cases = [
        (["--name", "foo"], "--name"),
        (["--class=bar"], "--class=bar"),
        (["--display=" + ctx.display], "--display=" + ctx.display),
        (["--g-fatal-warnings"], "--g-fatal-warnings"),
        (["--gtk-module=x"], "--gtk-module=x"),
        # Taken out by the toolkit as well: the end of its options.
        (["-v", "--"], "--"),
        # No text in a UTF-8 locale: the toolkit drops it.
        ([b"Caf\xe9"], "Caf\\xe9"),
    ]
    home = Home(ctx.base)
    for args, refused in cases:
        run = Launcher(ctx, home, args, extra_env={"LANG": "C.UTF-8"})
        status = run.wait()
        check(status == 1, "%s ended with status %s; output:\n%s" % (args, status, run.output))
        check_log(home, "Sorry, unknown command line option '%s'.  Use '-h' for a list.\n" % refused)
    check(not home.records(), "a build was started")


# Arguments that read as switches once rendered in ASCII, or whose first
# word is one: each with the switch it resembles and the form the log shows,
# its bytes as typed.
SWITCH_LOOK_ALIKES = [
    # A switch is the whole argument, not its first word.
    (b"-b x", "-b", "-b x"),
    (b"-b\tx", "-b", r"-b\x09x"),
    (b"-b ", "-b", "-b "),
    (b"--beta ignored", "--beta", "--beta ignored"),
    (b"-U now", "-u", "-U now"),
    (b"-h --uninstall-everything", "-h", "-h --uninstall-everything"),
    (b"\x96b", "-b", r"\x96b"),  # an en dash in Windows-1252
    (b"-\xfa", "-u", r"-\xfa"),  # the same, a u with an acute accent
    (b"\x97\x97beta", "--beta", r"\x97\x97beta"),
    ("\u2014b".encode(), "-b", r"\xe2\x80\x94b"),  # em dash
    ("\u2010h".encode(), "-h", r"\xe2\x80\x90h"),  # hyphen
    ("\u2013-unbeta".encode(), "--unbeta", r"\xe2\x80\x93-unbeta"),  # en dash
    ("-\u0125".encode(), "-h", r"-\xc4\xa5"),  # h with a circumflex
    ("--\u0180eta".encode(), "--beta", r"--\xc6\x80eta"),  # b with a stroke
    ("-b\u00adx".encode(), "-b x", r"-b\xc2\xadx"),  # a soft hyphen
    ("-V\u00a0".encode(), "-V ", r"-V\xc2\xa0"),  # a no-break space
    (b"-b\xa0now", "-b now", r"-b\xa0now"),  # the same in Latin-1
    # A line feed: once it would have forged a line claiming beta-test mode.
    (b"-x'.  Use '-h' for a list.\nForcing beta test mode.", "",
     r"-x'.  Use '-h' for a list.\x0aForcing beta test mode."),
]


def scenario_switches_as_typed(ctx):
    """Switches are matched as the bytes that were typed: an argument that
    only reads as one in the log is refused with status 1, saving nothing and
    starting nothing, while the real switches, in either form and any letter
    case, still act."""
    # (arguments, beta-test mode before, status, beta-test mode after, logged)
    cases = [([arg], int("u" in resembled), 1, int("u" in resembled),
              "Sorry, unknown command line option '%s'.  Use '-h' for a list.\n" % shown)
             for arg, resembled, shown in SWITCH_LOOK_ALIKES]
    cases += [
        (["-b", "-H"], 0, 0, 1, "Forcing beta test mode.\n"),
        (["--BETA", "-h"], 0, 0, 1, "Forcing beta test mode.\n"),
        (["-u", "--help"], 1, 0, 0, "Forcing non-beta test mode.\n"),
        (["--Unbeta", "-V", "--verbose", "bogus"], 1, 1, 0,
         "Setting verbose printing mode.\nSetting verbose printing mode.\n"
         "Sorry, unknown command line option 'bogus'.  Use '-h' for a list.\n"),
    ]
    runs = []
    for number, (args, before, _, _, _) in enumerate(cases):
        home = Home(ctx.base, "home%d" % number)
        home.write_config(before)
        runs.append(Launcher(ctx, home, args, extra_env={"LANG": "C.UTF-8"}))
    for (args, before, status, after, logged), run in zip(cases, runs):
        check(run.wait() == status, "%r ended with status %s; output:\n%s" % (args, run.proc.returncode, run.output))
        check_log(run.home, logged)
        # One argument, one line: no line of the log comes from an argument.
        forced = "Forcing beta test mode." in run.home.log_text().splitlines()
        check(forced == (after and not before), "the log of %r says %s beta-test mode:\n%s"
              % (args, "it forced" if forced else "nothing of", run.home.log_text()))
        check("<beta_test_enable>%d</beta_test_enable>" % after in run.home.config_file(),
              "after %r launcher.cfg reads:\n%s" % (args, run.home.config_file()))
        check(not run.home.records(), "%r started a build" % args)
        check("got screen/display size" not in run.home.log_text(), "%r opened the window" % args)


# Root window properties and environment variables that another client of
# the display, or whoever starts the launcher, sets to put a line of their
# own on the player's terminal through the toolkit's messages.
FORGED_LINES = [b"Forcing beta test mode.", b"Setting verbose printing mode."]
FORGED_AT_SPI_BUS = "unix:path=/x%0aSetting%20verbose%20printing%20mode.%0aFORGED"
FORGED_GTK_MODULES = "x\nFORGED Forcing beta test mode.\ny"


def scenario_program_name_on_stderr(ctx):
    """GLib begins every warning it prints with the program name.  The
    toolkit is given a fixed one, so an argv[0] holding line feeds or bytes
    that are not UTF-8 puts none of its bytes on the terminal, while the log
    shows it escaped.  What the messages quote is shown escaped too, one line
    a message: a dead accessibility bus named on the root window (with the
    toolkit's accessibility left on), whose address decodes to a path with
    line feeds, and a module list with line feeds in it."""
    x_tool(ctx, "xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", FORGED_AT_SPI_BUS)
    accessible = {"NO_AT_BRIDGE": None, "GTK_A11Y": None}
    # (argv[0], environment, what the output must show)
    cases = [
        (b"/x/launcher\nForcing beta test mode.\n(y", accessible,
         [b"(brennock_launcher:", b"accessibility bus", b"/x\\x0aSetting verbose printing mode.\\x0aFORGED"]),
        (b"/x/la\xff\xfeuncher", accessible, [b"(brennock_launcher:", b"accessibility bus"]),
        (None, {"GTK_MODULES": FORGED_GTK_MODULES},
         [b"(brennock_launcher:", b"Gtk-Message **: Failed to load module \"x\\x0aFORGED Forcing beta test mode."]),
    ]
    runs = [Launcher(ctx, Home(ctx.base, "home%d" % number), argv0=name, extra_env=env)
            for number, (name, env, _) in enumerate(cases)]
    for (name, _, shown), run in zip(cases, runs):
        check(run.wait() == 0, "%r ended with status %s; output:\n%s" % (name, run.proc.returncode, run.output))
        for piece in shown:
            check(piece in run.raw_output, "the output lacks %r:\n%r" % (piece, run.raw_output))
        for line in run.raw_output.split(b"\n"):
            check(line not in FORGED_LINES and not line.startswith(b"FORGED") and all(32 <= c < 127 for c in line),
                  "a line of the output is not the toolkit's own: %r in\n%r" % (line, run.raw_output))
        if name is not None:
            for piece in name.split(b"\n") + [b"\xff"]:
                check(piece not in run.raw_output, "%r reached the terminal:\n%r" % (piece, run.raw_output))
            check_log(run.home, "Executable name '%s'.\n" % log_shown(name))


def scenario_screenshot(ctx):
    """Takes a picture of the splash window while a build is downloading."""
    home = Home(ctx.base)
    build = build_bytes(ctx.fake_client, NEWER, 400000)
    manifest = os.path.join(ctx.base, "manifest.gz")
    write(manifest, gzip.compress(manifest_text([(NEWER, build)]).encode()))
    body = os.path.join(ctx.base, "build")
    write(body, build)
    server = scripted(ctx.servers, ctx.base, {
        "/%s/%s" % (ROOT_PATH, REMOTE_LIST): {"body_file": manifest},
        "/%s/%s" % (ROOT_PATH, NEWER): {"body_file": body, "write_size": 8192, "write_delay_ms": 60},
    })
    run = Launcher(ctx, home)
    try:
        window = find_window(ctx)
        wait_for(lambda: "One file to update." in home.log_text(), 10, "the download to start")
        time.sleep(2.0)
        xwd = os.path.join(ctx.base, "window.xwd")
        subprocess.run(["xwd", "-silent", "-id", window, "-out", xwd],
                       env=dict(os.environ, DISPLAY=ctx.display), check=True)
        subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "xwd_to_png.py"), xwd,
                        ctx.screenshot], check=True)
        log("wrote " + ctx.screenshot)
    finally:
        run.kill()
        server.stop()


# Scenarios that need a display of another size than SCREEN.
SCREENS = {
    "narrow_display": NARROW_SCREEN,
}
SCREENS.update(("under_" + name, DESKTOP_SCREEN) for name in window_manager.WINDOW_MANAGERS)

SCENARIOS = {
    "first_and_second_run": scenario_first_and_second_run,
    "beta_mode": scenario_beta_mode,
    "switches": scenario_switches,
    "lock_held": scenario_lock_held,
    "lock_released_late": scenario_lock_released_late,
    "narrow_display": scenario_narrow_display,
    "server_down": scenario_server_down,
    "truncated_download": scenario_truncated_download,
    "damaged_local_manifest": scenario_damaged_local_manifest,
    "duplicated_local_line": scenario_duplicated_local_line,
    "find_style_manifest": scenario_find_style_manifest,
    "directory_spellings": scenario_directory_spellings,
    "repeated_spellings_log": scenario_repeated_spellings_log,
    "case_blind_executables": scenario_case_blind_executables,
    "keys": scenario_keys,
    "escape_twice_boots": scenario_escape_twice_boots,
    "keys_after_clicking_the_bar": scenario_keys_after_clicking_the_bar,
    "toolkit_options": scenario_toolkit_options,
    "switches_as_typed": scenario_switches_as_typed,
    "program_name_on_stderr": scenario_program_name_on_stderr,
    "screenshot": scenario_screenshot,
}
SCENARIOS.update(("under_" + name, under_window_manager(name)) for name in window_manager.WINDOW_MANAGERS)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--launcher", required=True)
    # The launcher with a short low-speed window, for the stall scenarios.
    parser.add_argument("--short-window-launcher")
    parser.add_argument("--fake-client", required=True)
    parser.add_argument("--servers", required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    ctx = parser.parse_args()
    ctx.launcher = os.path.abspath(ctx.launcher)
    if ctx.short_window_launcher:
        ctx.short_window_launcher = os.path.abspath(ctx.short_window_launcher)
    ctx.fake_client = os.path.abspath(ctx.fake_client)
    ctx.servers = os.path.abspath(ctx.servers)
    if ctx.screenshot:
        ctx.screenshot = os.path.abspath(ctx.screenshot)

    status = enter_private_network()
    if status is not None:
        return status

    ctx.base = tempfile.mkdtemp(prefix="launcher_e2e_")
    xvfb = None
    try:
        xvfb = Xvfb(ctx.base, SCREENS.get(ctx.scenario, SCREEN))
        ctx.display = xvfb.display
        SCENARIOS[ctx.scenario](ctx)
        log("PASS " + ctx.scenario)
        return 0
    except Skipped as why:
        log("SKIP %s: %s" % (ctx.scenario, why))
        return SKIP
    except Failure as failure:
        log("FAIL %s: %s" % (ctx.scenario, failure))
        for home in Home.made:
            log("--- debug log of the launcher in %s:\n%s" % (home.path, home.log_text()))
        return 1
    finally:
        if xvfb:
            xvfb.stop()
        shutil.rmtree(ctx.base, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
