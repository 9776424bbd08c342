#!/usr/bin/env python3
"""Runs a command with an exFAT file system mounted for it.

    exfat_fixture.py [--size-mb N] [--mount-options OPTIONS] -- COMMAND [ARG...]

An image made with mkfs.exfat is attached to a loop device (losetup -f
--show) and mounted with mount.exfat-fuse (by default umask 022: the
directories are root's and no one else may write them; --mount-options
gives other masks) in a private mount namespace; the
command runs with TARQ_EXFAT_DIR naming the mounted directory, and its exit
status is the script's.  exFAT ignores letter case, as the drives and SD
cards players keep games on do.

Everything is undone whatever happens: the file system is unmounted, the
loop device detached (it is marked for detaching as soon as it is mounted,
so that the kernel frees it when the file system lets go of it, even if
this script is killed) and the image removed.  The file system's process
runs in the foreground as this script's child and is killed with it.

Exit status 77 (skipped): not root, or exfatprogs, exfat-fuse or losetup
missing, or no private mount namespace here.
"""

import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The factor of the build's waits, from the end-to-end harness.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from launcher_e2e import patient  # noqa: E402

SKIP = 77
VARIABLE = "TARQ_EXFAT_DIR"
MOUNT_TIMEOUT_S = 10.0
UNMOUNT_TIMEOUT_S = 10.0
PR_SET_PDEATHSIG = 1
TOOLS = ("mkfs.exfat", "mount.exfat-fuse", "losetup", "umount", "unshare")


def log(text):
    print("exfat_fixture: " + text, file=sys.stderr, flush=True)


def die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def mounted(path):
    with open("/proc/self/mountinfo") as table:
        return any(line.split()[4] == path for line in table)


def run_mounted(size_mb, mount_options, command):
    base = tempfile.mkdtemp(prefix="tarq_exfat_")
    image = os.path.join(base, "exfat.img")
    mount_point = os.path.join(base, "mnt")
    os.mkdir(mount_point, 0o700)
    device = None
    fs = None
    try:
        with open(image, "wb") as f:
            f.truncate(size_mb * 1024 * 1024)
        subprocess.run(["mkfs.exfat", image], check=True, capture_output=True)
        device = subprocess.run(["losetup", "-f", "--show", image], check=True, capture_output=True,
                                text=True).stdout.strip()
        fs = subprocess.Popen(["mount.exfat-fuse", "-d", "-o", mount_options, device, mount_point],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        deadline = time.monotonic() + patient(MOUNT_TIMEOUT_S)
        while not mounted(mount_point):
            if fs.poll() is not None or time.monotonic() > deadline:
                log("mount.exfat-fuse did not mount %s" % device)
                return 1
            time.sleep(0.02)
        # Busy now: the kernel detaches it once the file system closes it.
        subprocess.run(["losetup", "-d", device], check=True)
        device = None
        env = dict(os.environ)
        env[VARIABLE] = mount_point
        return subprocess.run(command, env=env).returncode
    finally:
        if fs is not None:
            if mounted(mount_point):
                subprocess.run(["umount", mount_point], capture_output=True)
            try:
                fs.wait(patient(UNMOUNT_TIMEOUT_S))
            except subprocess.TimeoutExpired:
                fs.kill()
                fs.wait()
        if device:
            subprocess.run(["losetup", "-d", device], capture_output=True)
        shutil.rmtree(base, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=int, default=32)
    parser.add_argument("--mount-options", default="umask=0022")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    if os.geteuid() != 0:
        log("SKIP: needs root for the loop device and the mount")
        return SKIP
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        log("SKIP: missing " + " ".join(missing))
        return SKIP
    if os.environ.get("TARQ_EXFAT_NAMESPACE") != "1":
        if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
            log("SKIP: unshare -m is not available here")
            return SKIP
        env = dict(os.environ, TARQ_EXFAT_NAMESPACE="1")
        return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv,
                              env=env).returncode
    # A SIGTERM (a test's time-out) unwinds through the clean-up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    return run_mounted(args.size_mb, args.mount_options, command)


if __name__ == "__main__":
    sys.exit(main())
