#!/usr/bin/env python3
"""Fault runs of the real launcher against a real server on 127.0.0.1:80.

    launcher_faults.py --launcher PROGRAM --short-window-launcher PROGRAM --fake-client PROGRAM
                       --servers DIR SCENARIO

Each scenario breaks one thing in the middle of an update (the launcher is
killed, the disk fills up, a second launcher starts at the same moment, the
server misbehaves) and then shows two things: nothing that was good on disk
is lost (the old build and the local manifest are intact), and the next
start recovers (the old build still boots, and with the fault gone the new
build arrives and boots).  Runs in the end-to-end harness of tests/e2e: a
private network and mount namespace, its own Xvfb, a temporary HOME, and
stand-in client builds.  The small file systems of the full-disk scenarios
are tmpfs mounts inside that private mount namespace.

Exit status: 0 passed, 1 failed, 77 skipped (not root, or no namespaces).
"""

import argparse
import gzip
import json
import os
import resource
import signal
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import launcher_e2e as e2e  # noqa: E402
from launcher_e2e import (LOCAL_MANIFEST_HEADER, NEWER, OLDER, REMOTE_LIST, ROOT_PATH, Failure, Home,  # noqa: E402
                          Launcher, Server, build_bytes, check, check_booted, check_log, hash_word, log,
                          manifest_text, nginx, read, server_root, wait_for, write)

PAGE = 4096
BIG_PAD = 3 * 1024 * 1024  # a new build large enough to be caught half-way


def pages(size):
    return (size + PAGE - 1) // PAGE


def manifest_path(home):
    return os.path.join(home.executables, "update_manifest.lst")


def build_path(home, name):
    return os.path.join(home.executables, name)


class Snapshot:
    """What was good on disk before a fault: the builds and the local
    manifest, byte for byte."""

    def __init__(self, home, builds):
        self.home = home
        self.builds = list(builds)
        self.manifest = read(manifest_path(home))

    def check_intact(self, what):
        for name, data in self.builds:
            path = build_path(self.home, name)
            check(os.path.exists(path) and read(path) == data, "%s: the build %s was damaged" % (what, name))
        check(read(manifest_path(self.home)) == self.manifest,
              "%s: the local manifest changed:\n%s" % (what, read(manifest_path(self.home)).decode(errors="replace")))


def update_server(ctx, builds, routes=None, record_dir=None):
    """The scripted server serving the gzip manifest of `builds` and each
    build whole; `routes` replaces the answer for some paths."""
    scenario = {}
    manifest = os.path.join(ctx.base, "manifest.gz")
    write(manifest, gzip.compress(manifest_text(builds).encode()))
    scenario["/%s/%s" % (ROOT_PATH, REMOTE_LIST)] = {"body_file": manifest}
    for name, data in builds:
        body = os.path.join(ctx.base, "body_" + hash_word(name.encode()))
        write(body, data)
        scenario["/%s/%s" % (ROOT_PATH, name)] = {"body_file": body}
    for path, answer in (routes or {}).items():
        scenario["/%s/%s" % (ROOT_PATH, path)] = dict(scenario.get("/%s/%s" % (ROOT_PATH, path), {}), **answer)
    path = os.path.join(ctx.base, "scenario.json")
    write(path, json.dumps(scenario), "w")
    argv = [os.path.join(ctx.servers, "scripted_server.py"), "--scenario", path, "--port", "80",
            "--exit-on-stdin-eof"]
    if record_dir:
        argv += ["--record-dir", record_dir]
    return Server(argv)


def run_to_end(ctx, home, status=0, args=()):
    run = Launcher(ctx, home, args)
    check(run.wait() == status, "ended with status %s, expected %d; output:\n%s"
          % (run.proc.returncode, status, run.output))
    return run


def check_recovers(ctx, home, old_name, new_name, new_data):
    """The old build boots with the server gone; then, with a working
    server, the new build arrives whole and boots."""
    run = run_to_end(ctx, home)
    check_booted(home, run, old_name)
    server = nginx(ctx.servers, server_root(ctx.base, [(new_name, new_data)]))
    try:
        run = run_to_end(ctx, home)
    finally:
        server.stop()
    check(read(build_path(home, new_name)) == new_data, "the new build did not arrive whole")
    check_booted(home, run, new_name)
    check("%s %10d %s\n" % (hash_word(new_data), len(new_data), new_name) in read(manifest_path(home), "r"),
          "the new build is not recorded:\n" + read(manifest_path(home), "r"))


def old_and_new(ctx):
    old = [(OLDER, build_bytes(ctx.fake_client, OLDER, 100))]
    new = (NEWER, build_bytes(ctx.fake_client, NEWER, BIG_PAD))
    return old, new


# ---------------------------------------------------------------- the launcher killed

def scenario_killed_mid_download(ctx):
    """SIGKILL while a build is half downloaded: the old build and the
    manifest stay as they were, the partial download.tmp is left behind,
    and it harms nothing at the next starts."""
    old, new = old_and_new(ctx)
    home = Home(ctx.base)
    home.install(old)
    before = Snapshot(home, old)
    server = update_server(ctx, [new], {NEWER: {"write_size": 65536, "write_delay_ms": 100}})
    run = Launcher(ctx, home)
    try:
        tmp = build_path(home, "download.tmp")
        wait_for(lambda: os.path.exists(tmp) and os.path.getsize(tmp) > 0, 20, "the download to be under way")
        run.proc.send_signal(signal.SIGKILL)
        run.proc.wait()
    finally:
        run.kill()
        server.stop()
    size = os.path.getsize(tmp)
    check(0 < size < len(new[1]), "download.tmp holds %d of %d bytes" % (size, len(new[1])))
    check(not os.path.exists(build_path(home, NEWER)), "a partial new build is in place")
    before.check_intact("after the kill")
    check_recovers(ctx, home, OLDER, *new)


def launcher_pid_under(tracer_pid):
    """The launcher started by strace (its one child)."""
    for task in os.listdir("/proc/%d/task" % tracer_pid):
        children = read("/proc/%d/task/%s/children" % (tracer_pid, task), "r").split()
        if children:
            return int(children[0])
    return None


def scenario_killed_mid_manifest_save(ctx):
    """SIGKILL in the middle of the local manifest's save, at its worst
    moment: the new build is already in place and the new manifest written
    beside the old one but not yet renamed over it (strace holds that
    rename for four seconds).  The old manifest stays whole, so the old build
    still boots; the next run downloads the unrecorded build again."""
    old, new = old_and_new(ctx)
    home = Home(ctx.base)
    home.install(old)
    before = Snapshot(home, old)
    temp = manifest_path(home) + ".tmp"
    wrapper = os.path.join(ctx.base, "launcher_under_strace")
    write(wrapper, "#!/bin/sh\nexec strace -f -o /dev/null --seccomp-bpf -e trace=rename,renameat,renameat2 "
                   "-P '%s' -e inject=rename,renameat,renameat2:delay_enter=4000000 '%s' \"$@\"\n"
                   % (temp, ctx.launcher), "w")
    os.chmod(wrapper, 0o755)
    traced = argparse.Namespace(**vars(ctx))
    traced.launcher = wrapper
    server = update_server(ctx, [new])
    run = Launcher(traced, home)
    # The save writes the file in one flush: once the new build's line is
    # in it, the rename is next.
    recorded = ("%s %10d %s\n" % (hash_word(new[1]), len(new[1]), NEWER)).encode()
    try:
        wait_for(lambda: "Saving file manifest due to completion." in home.log_text() and os.path.exists(temp)
                 and recorded in read(temp), 20, "the manifest save")
        pid = launcher_pid_under(run.pid)
        check(pid is not None, "no launcher under strace")
        os.kill(pid, signal.SIGKILL)
        run.wait()
    finally:
        run.kill()
        server.stop()
    check(read(build_path(home, NEWER)) == new[1], "the new build was not in place before the save")
    before.check_intact("after the kill")
    check_recovers(ctx, home, OLDER, *new)


# ---------------------------------------------------------------- a full disk

def mount_executables(home, size):
    os.makedirs(home.executables, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0700" % size, "tmpfs", home.executables],
                   check=True)


def grow_executables(home):
    subprocess.run(["mount", "-o", "remount,size=64m", home.executables], check=True)


def scenario_disk_full_mid_download(ctx):
    """The disk fills up half-way through a download: the download fails,
    the old build and the manifest are untouched and the old build boots;
    with room again the new build arrives."""
    old, new = old_and_new(ctx)
    home = Home(ctx.base)
    # The old build and the manifest, and half of the new build.
    mount_executables(home, PAGE * (pages(len(old[0][1])) + 1 + pages(len(new[1])) // 2))
    home.install(old)
    before = Snapshot(home, old)
    server = update_server(ctx, [new])
    try:
        run = run_to_end(ctx, home)
    finally:
        server.stop()
    check_booted(home, run, OLDER)
    check_log(home, "Unable to update file '%s' - download failed." % NEWER)
    check(not os.path.exists(build_path(home, NEWER)), "a partial new build is in place")
    before.check_intact("after the full disk")
    grow_executables(home)
    check_recovers(ctx, home, OLDER, *new)


def scenario_disk_full_mid_manifest_save(ctx):
    """The new build fills the disk to the last page, so the manifest that
    would record it cannot be written: the launcher ends with status 1 as
    it must, the old manifest is whole, and the old build still boots, also
    while the disk stays full."""
    old, new = old_and_new(ctx)
    home = Home(ctx.base)
    mount_executables(home, PAGE * (pages(len(old[0][1])) + 1 + pages(len(new[1]))))
    home.install(old)
    before = Snapshot(home, old)
    server = update_server(ctx, [new])
    try:
        run_to_end(ctx, home, status=1)
        check_log(home, "Error - unable to save manifest file.  Bailing out.")
        before.check_intact("after the failed save")
        check(not os.path.exists(manifest_path(home) + ".tmp"), "the failed save left its temporary file")
        # Still full: the new build is downloaded again and fails for room,
        # and the old one boots.
        run = run_to_end(ctx, home)
        check_booted(home, run, OLDER)
        before.check_intact("after a start on the full disk")
    finally:
        server.stop()
    grow_executables(home)
    check_recovers(ctx, home, OLDER, *new)


# ---------------------------------------------------------------- two launchers at once

def two_launchers(ctx, released_after):
    """Starts two launchers on one HOME at the same moment against a server
    that holds the new build's body half-way until the log holds
    `released_after` (what the launcher that found the lock taken does
    next), however long either takes to get there; returns the home, both
    runs (ended) and the server's request log."""
    old, new = old_and_new(ctx)
    home = Home(ctx.base)
    home.install(old)
    record = os.path.join(ctx.base, "requests")
    os.makedirs(record)
    release = os.path.join(ctx.base, "release_the_body")
    server = update_server(ctx, [new], {NEWER: {"pause_at": len(new[1]) // 2, "pause_until": release}}, record)
    runs = []
    try:
        runs = [Launcher(ctx, home), Launcher(ctx, home)]
        wait_for(lambda: released_after in home.log_text(), e2e.RUN_TIMEOUT_S, repr(released_after))
        write(release, b"")
        for run in runs:
            run.wait()
    finally:
        for run in runs:
            run.kill()
        server.stop()
    # Both took the same configuration directory (the first candidate).
    check(not os.path.exists(os.path.join(home.path, ".Brennock")), "a launcher settled on ./.Brennock")
    requests = read(os.path.join(record, "requests.log"), "r").splitlines()
    build_gets = [r for r in requests if r.endswith("/%s/%s" % (ROOT_PATH, NEWER))]
    check(len(build_gets) == 1, "the build was requested %d times:\n%s" % (len(build_gets), "\n".join(requests)))
    check(read(build_path(home, NEWER)) == new[1], "the new build did not arrive whole")
    check(home.log_text().count("OnInit(), unable to get updater file lock.") == 1,
          "not exactly one launcher found the lock taken")
    return home, runs, new


def scenario_two_launchers_late_start(ctx):
    """The launcher that finds the lock taken waits; once the other has
    updated it starts its own run late, finds everything up to date, and
    both boot."""
    home, runs, new = two_launchers(ctx, "OnInit(), unable to get updater file lock.")
    for run in runs:
        check(run.proc.returncode == 0, "a launcher ended with status %s" % run.proc.returncode)
    text = home.log_text()
    check(text.count("OnTimer(), late start of updater thread.") == 1, "no late start:\n" + text)
    check(text.count("One file to update.") == 1 and text.count("Everything appears to be up to date already.") == 1,
          "expected one update and one up-to-date run:\n" + text)
    records = home.records()
    check(sorted(pid for pid, _ in records) == sorted(run.pid for run in runs),
          "not both launchers booted: %r" % records)
    for _, argv in records:
        check(argv[0] in (NEWER, OLDER), "started %r" % argv)


def scenario_two_launchers_give_up(ctx):
    """The launcher that finds the lock taken gives up after three seconds
    of ticks with status 0 and starts nothing; the other finishes its
    update and boots the new build."""
    home, runs, new = two_launchers(ctx, "Sorry, it looks like there's another version of the launcher")
    for run in runs:
        check(run.proc.returncode == 0, "a launcher ended with status %s" % run.proc.returncode)
    check_log(home, "Sorry, it looks like there's another version of the launcher downloading\n"
                    "updates right now.  Please try again when it's finished.\n")
    records = home.records()
    check(len(records) == 1 and records[0][1][0] == NEWER, "expected one boot of the new build: %r" % records)
    check(records[0][0] in [run.pid for run in runs], "the boot ran in neither launcher's process")


# ---------------------------------------------------------------- a misbehaving server

BAD_SERVER = {
    # The connection is reset half-way through the body.
    "reset": ({"send_bytes": BIG_PAD // 2, "end": "reset"}, "Unable to update file '%s' - download failed."),
    # A body longer than the manifest says.
    "longer_body": ({"body": None, "extra": 1000}, "Unable to update file '%s' - download failed."),
    # A whole body, but shorter than the manifest says.
    "shorter_body": ({"body": None, "cut": 1000}, "Unable to update file '%s' - download failed."),
}


def bad_server_case(ctx, case):
    old, new = old_and_new(ctx)
    answer, message = BAD_SERVER[case]
    answer = dict(answer)
    if "extra" in answer or "cut" in answer:
        served = new[1] + b"x" * answer.pop("extra", 0)
        served = served[:len(served) - answer.pop("cut", 0)]
        answer.pop("body")
        body = os.path.join(ctx.base, "served_body")
        write(body, served)
        answer["body_file"] = body
    home = check_old_build_kept(ctx, old, new, {NEWER: answer}, message % NEWER)
    check_recovers(ctx, home, OLDER, *new)


def check_old_build_kept(ctx, old, new, routes, *messages):
    """One start with `old` installed, against the update server of `new`
    whose answers `routes` replaces: the new build is not put in place, the
    old build and the local manifest stay as they were, the old build boots
    and the log holds the messages.  Returns the HOME."""
    home = Home(ctx.base)
    home.install(old)
    before = Snapshot(home, old)
    server = update_server(ctx, [new], routes)
    try:
        run = run_to_end(ctx, home)
    finally:
        server.stop()
    check_booted(home, run, OLDER)
    check_log(home, *messages)
    check(not os.path.exists(build_path(home, NEWER)), "a wrong new build is in place")
    before.check_intact("after the fault")
    return home


def case_contexts(ctx, cases):
    """Each case's name with a context of its own, so that every case has a
    HOME and a server of its own."""
    for case in sorted(cases):
        log("case " + case)
        case_ctx = argparse.Namespace(**vars(ctx))
        case_ctx.base = os.path.join(ctx.base, case)
        os.makedirs(case_ctx.base)
        yield case, case_ctx


def scenario_bad_server(ctx):
    """A reset in the middle of the body, a body longer and one shorter than
    the manifest says: each leaves the old build and the manifest alone."""
    for case, case_ctx in case_contexts(ctx, BAD_SERVER):
        bad_server_case(case_ctx, case)


def scenario_server_stalls(ctx):
    """A server that stalls in the middle of the body for longer than one read
    wait, though well within the low-speed window, and then goes on: the
    download is waited out and arrives whole."""
    old, new = old_and_new(ctx)
    home = Home(ctx.base)
    home.install(old)
    server = update_server(ctx, [new], {NEWER: {"pause_at": len(new[1]) // 2, "pause_ms": 6000}})
    try:
        run = Launcher(ctx, home)
        check(run.wait(e2e.RUN_TIMEOUT_S + 6) == 0, "ended with status %s" % run.proc.returncode)
    finally:
        server.stop()
    check(read(build_path(home, NEWER)) == new[1], "the new build did not arrive whole")
    check_booted(home, run, NEWER)


# The low-speed window of the short-window launcher, and its report.
SHORT_WINDOW_MS = 2000
TOO_SLOW = "fewer than 1024 bytes moved within %d ms, below the low-speed limit.  Aborting download." % SHORT_WINDOW_MS

STALLS = {
    # The manifest request is taken and never answered.
    "manifest_never_answered": (REMOTE_LIST, {"head": "", "send_bytes": 0, "end": "hold"},
                                "Error fetching update file '%s' from remote server, aborting update." % REMOTE_LIST),
    # The new build's body stops after a few KB; the connection stays open.
    "body_stops": (NEWER, {"send_bytes": 4096, "end": "hold"}, "Unable to update file '%s' - download failed." % NEWER),
    # The new build's body drips a byte every 250 ms: never quite silent.
    "body_drips": (NEWER, {"write_size": 1, "write_delay_ms": 250},
                   "Unable to update file '%s' - download failed." % NEWER),
}


def scenario_server_too_slow(ctx):
    """A server that never answers the manifest request, one whose build body
    stops after a few KB with the connection open, and one that drips the body:
    each download is given up at the low-speed limit (the launcher built with
    a short window), the old build and the manifest stay as they were, and the
    old build boots.  One build listed under five spellings costs one window,
    not five."""
    for case, case_ctx in case_contexts(ctx, STALLS):
        case_ctx.launcher = ctx.short_window_launcher
        path, answer, message = STALLS[case]
        old, new = old_and_new(case_ctx)
        check_old_build_kept(case_ctx, old, new, {path: answer}, TOO_SLOW, message)
    for _, case_ctx in case_contexts(ctx, ["one_build_five_spellings"]):
        case_ctx.launcher = ctx.short_window_launcher
        spellings_stall_case(case_ctx)


# One name under five spellings that all name the same file.
SPELLINGS = ["./%s", ".//%s", "././%s", "/%s", "//./%s"]


def spellings_stall_case(ctx):
    """The old build on disk, listed under five spellings with another size,
    with a server that takes each request and never answers: the build is
    asked for once, under its plain name, the other spellings are skipped
    with a report each, and the old build boots within one low-speed
    window."""
    old, _ = old_and_new(ctx)
    home = Home(ctx.base)
    home.install(old)
    before = Snapshot(home, old)
    name, data = old[0]
    other = data + b"x" * 1000
    spellings = [spelling % name for spelling in SPELLINGS]
    manifest = os.path.join(ctx.base, "manifest.gz")
    write(manifest, gzip.compress("".join("%s %d %s\n" % (hash_word(other), len(other), spelling)
                                          for spelling in spellings).encode()))
    routes = {remote_target(REMOTE_LIST): {"body_file": manifest}}
    for spelling in spellings + [name]:
        routes[remote_target(spelling)] = {"head": "", "send_bytes": 0, "end": "hold"}
    path = os.path.join(ctx.base, "scenario.json")
    write(path, json.dumps(routes), "w")
    record = os.path.join(ctx.base, "requests")
    os.makedirs(record)
    server = Server([os.path.join(ctx.servers, "scripted_server.py"), "--scenario", path, "--port", "80",
                     "--exit-on-stdin-eof", "--record-dir", record])
    started = time.monotonic()
    try:
        run = run_to_end(ctx, home)
    finally:
        server.stop()
    took = time.monotonic() - started
    check_booted(home, run, OLDER)
    check_log(home, TOO_SLOW, "Unable to update file '%s' - download failed." % name)
    repeated = "Entry skipped - '%s' is the file of an earlier entry.\n" % name
    check(home.log_text().count(repeated) == len(spellings) - 1, "the log lacks %r four times" % repeated)
    requests = read(os.path.join(record, "requests.log"), "r").splitlines()
    asked = [r for r in requests if not r.endswith("/" + REMOTE_LIST)]
    check(len(asked) == 1 and asked[0].endswith(" " + remote_target(name)),
          "asked for other than the plain name:\n" + "\n".join(requests))
    # One window, and the start-up and the boot's second of ticks around it;
    # a window for each spelling would take five.
    check(took < 4 * SHORT_WINDOW_MS / 1000.0, "the boot took %.1f s" % took)
    before.check_intact("after the stalled spellings")


# Each with why the line that lists it is skipped.
UNSAFE_NAMES = {
    "../evil": "file name with a '..' component",
    "../../evil": "file name with a '..' component",
    "/../evil": "file name with a '..' component",
    "sub/../../evil": "file name with a '..' component",
    "..\\evil": "file name with a '..' component",
    "..": "file name with a '..' component",
    "/": "file name of a directory",
    ".": "file name of a directory",
}


def remote_target(name):
    """The request target of a name, as the updater forms it."""
    return "/%s%s%s" % (ROOT_PATH, "" if name.startswith("/") else "/", name)


def scenario_unsafe_names(ctx):
    """A manifest whose names would leave the executables directory (or name
    the directory itself), with a server that serves a build for every one
    of them: nothing is written outside the directory, the old build and
    the manifest stay, and the old build boots."""
    old, _ = old_and_new(ctx)
    home = Home(ctx.base)
    home.install(old)
    before = Snapshot(home, old)
    evil = build_bytes(ctx.fake_client, "evil", 10)
    manifest = os.path.join(ctx.base, "manifest.gz")
    write(manifest, gzip.compress(manifest_text([(name, evil) for name in UNSAFE_NAMES]).encode()))
    body = os.path.join(ctx.base, "evil_body")
    write(body, evil)
    routes = {remote_target(REMOTE_LIST): {"body_file": manifest}}
    for name in UNSAFE_NAMES:
        routes[remote_target(name)] = {"body_file": body}
    path = os.path.join(ctx.base, "scenario.json")
    write(path, json.dumps(routes), "w")
    server = Server([os.path.join(ctx.servers, "scripted_server.py"), "--scenario", path, "--port", "80",
                     "--exit-on-stdin-eof"])
    try:
        run = run_to_end(ctx, home)
    finally:
        server.stop()
    check_booted(home, run, OLDER)
    for name, why in UNSAFE_NAMES.items():
        check_log(home, "Entry skipped in downloaded data - %s for line: '%s'\n"
                  % (why, e2e.log_shown("%s %d %s" % (hash_word(evil), len(evil), name))))
    before.check_intact("after the unsafe names")
    for top, _, files in os.walk(ctx.base):
        for name in files:
            full = os.path.join(top, name)
            if full == body or full.startswith(home.executables + os.sep):
                continue
            check(os.path.getsize(full) != len(evil) or read(full) != evil,
                  "a build from an unsafe name was written at " + full)


OWN_NAMES = ["update_manifest.lst.tmp/x", "update_manifest.lst.tmp", "update_manifest.lst", "download.tmp",
             "lock.tmp", "Update_Manifest.LST.tmp/x", "./download.tmp/y", "LOCK.TMP", "lock.tmp.", "UPDATE~1.LST",
             "loc\u212a.tmp", "update_manife\u017ft.lst"]


def scenario_own_names(ctx):
    """A manifest listing the launcher's own files (the local manifest, the
    temporary file of its saves, the download file, the lock), names under
    them and other spellings of them (in other cases, with a trailing dot,
    FAT's short name, look-alikes that a file system ignoring case takes for
    them), before a good build, with a server that serves a body for every
    name: none of them is asked for, the own files stay files, and the good
    build arrives and boots on this run and the next."""
    good = (NEWER, build_bytes(ctx.fake_client, NEWER, 200))
    evil = build_bytes(ctx.fake_client, "evil", 10)
    record = os.path.join(ctx.base, "requests")
    os.makedirs(record)
    home = Home(ctx.base)
    server = update_server(ctx, [(name, evil) for name in OWN_NAMES] + [good], record_dir=record)
    try:
        for start in range(2):
            run = run_to_end(ctx, home)
            check_booted(home, run, NEWER)
    finally:
        server.stop()
    check(read(build_path(home, NEWER)) == good[1], "the good build did not arrive whole")
    # Each start reports each name once.
    report = "Entry skipped in downloaded data - file name of one of the updater's own files for line: "
    check(home.log_text().count(report) == 2 * len(OWN_NAMES), "the log:\n" + home.log_text())
    for name in OWN_NAMES:
        check_log(home, report + "'%s'\n" % e2e.log_shown("%s %d %s" % (hash_word(evil), len(evil), name)))
    requests = read(os.path.join(record, "requests.log"), "r").splitlines()
    asked = [r for r in requests if not r.endswith("/" + REMOTE_LIST)]
    check(len(asked) == 1 and asked[0].endswith("/%s/%s" % (ROOT_PATH, NEWER)),
          "asked for other than the good build:\n" + "\n".join(requests))
    for own in ("update_manifest.lst", "download.tmp", "lock.tmp"):
        check(os.path.isfile(build_path(home, own)), own + " is not a file")
    check(not os.path.exists(manifest_path(home) + ".tmp"), "update_manifest.lst.tmp was left behind")


def scenario_long_hash(ctx):
    """The newest build is listed with a hash word of 1100 characters, too
    long for a line of the local manifest: it is skipped with a report and
    never fetched, the build after it is fetched instead, and each of three
    starts boots that build (the first fetches it, the other two read the
    manifest that the first saved)."""
    newest = "tolvin_client_1.104"
    builds = [(newest, build_bytes(ctx.fake_client, newest, 300)), (NEWER, build_bytes(ctx.fake_client, NEWER, 200))]
    long_hash = hash_word(builds[0][1]) + "f" * (1100 - 40)
    root = server_root(ctx.base, builds)
    write(os.path.join(root, ROOT_PATH, REMOTE_LIST), gzip.compress(
        ("%s %d %s\n" % (long_hash, len(builds[0][1]), newest) + manifest_text(builds[1:])).encode()))
    home = Home(ctx.base)
    server = nginx(ctx.servers, root)
    try:
        for start in range(3):
            run = run_to_end(ctx, home)
            check_booted(home, run, NEWER)
            check(long_hash not in read(manifest_path(home), "r"), "start %d recorded the long hash" % start)
    finally:
        server.stop()
    check(not os.path.exists(build_path(home, newest)), "the build with the long hash was fetched")
    check_log(home, "Entry skipped in downloaded data - saved line longer than 1022 characters for line: '"
              + long_hash)


def update_from_answers(ctx, home, new, text, manifest_answer, build_answer=lambda size: {}):
    """One start against a scripted server that serves `text`, gzipped (or,
    given as bytes, as it is), as the remote manifest and the build `new`,
    each answer with the keys that its function gives for the body's size:
    the build arrives whole and boots."""
    manifest = os.path.join(ctx.base, "manifest.gz")
    write(manifest, text if isinstance(text, bytes) else gzip.compress(text.encode()))
    body = os.path.join(ctx.base, "new_build")
    write(body, new[1])
    server = e2e.scripted(ctx.servers, ctx.base, {
        remote_target(REMOTE_LIST): dict(manifest_answer(os.path.getsize(manifest)), body_file=manifest),
        remote_target(NEWER): dict(build_answer(len(new[1])), body_file=body),
    })
    try:
        run = run_to_end(ctx, home)
    finally:
        server.stop()
    check(read(build_path(home, NEWER)) == new[1], "the new build did not arrive whole")
    check_booted(home, run, NEWER)


TRAILING = ("Warning in http_fetch_remote_manifest_data::fetch(), bytes follow the end of the compressed "
            "manifest; they are not read.")


def scenario_crlf_manifest_endless_tail(ctx):
    """A manifest with CR LF line ends, its gzip data followed by junk without
    end on a body that only the close would end: reading stops where the gzip
    data ends, the manifest is used as usual, the new build arrives and
    boots, and the local manifest holds no CR."""
    old, new = old_and_new(ctx)
    home = Home(ctx.base)
    home.install(old)
    text = "# builds\r\n\r\n" + manifest_text([new]).replace("\n", "\r\n")
    update_from_answers(ctx, home, new, text, lambda size: {"framing": "close", "endless": "junk"})
    # Another member might follow the gzip data, so the junk is read up to
    # its first bytes, and reported once.
    check(home.log_text().count(TRAILING) == 1, "the log does not have %r once" % TRAILING)
    saved = read(manifest_path(home), "r")
    check("\r" not in saved and "%s %10d %s\n" % (hash_word(new[1]), len(new[1]), NEWER) in saved,
          "the local manifest:\n%r" % saved)


def scenario_two_member_manifest(ctx):
    """A gzip manifest of two members, as `cat a.gz b.gz` makes it, whose
    second member lists the new build: every member is read, so the new
    build arrives and boots, and nothing is reported as trailing."""
    beta = (e2e.BETA, build_bytes(ctx.fake_client, e2e.BETA, 50))

    old, new = old_and_new(ctx)
    home = Home(ctx.base)
    home.install(old)
    manifest = (gzip.compress(("# client builds\n" + manifest_text([beta])).encode())
                + gzip.compress(manifest_text([new]).encode()))
    update_from_answers(ctx, home, new, manifest, lambda size: {})
    check_log(home, "Retrieved 2 records from remote server.")
    check(TRAILING not in home.log_text(), "the second member was taken for trailing bytes")


# The manifest fetch's wire budget: its body limit and the framing
# allowance (http_downloader_wire_budget), and its report.
MANIFEST_WIRE_BUDGET = 17055744 + 17055744 // 64 + 2 * 65536
OVER_BUDGET = ("Warning in tarq_http_downloader::download(), response longer than the %d bytes expected on the "
               "wire.  Aborting download." % MANIFEST_WIRE_BUDGET)
# What the server may have handed to the connection beyond what the launcher
# read: the loopback socket buffers of both ends (at most 4 and 6 MiB).
SOCKET_BUFFER_SLACK = 16 * 1024 * 1024

# Each byte of the body in a chunk of its own, under a size line of some
# 6000 bytes: an extension of 5990 bytes, or 5990 leading zeros.
FLOODS = {
    "extensions": lambda byte: b"1;" + b"x" * 5990 + b"\r\n" + byte + b"\r\n",
    "leading_zeros": lambda byte: b"0" * 5990 + b"1\r\n" + byte + b"\r\n",
}


def scenario_chunk_flood(ctx):
    """A manifest body of 1-byte chunks, each under some 6000 bytes of size
    line, without end: gzip data that never ends (empty stored blocks), so
    no limit on the body, its text or its entries is ever reached.  The
    fetch is given up once the bytes read pass the manifest's wire budget,
    within one run, with the server having sent no more than that budget
    and the socket buffers; the old build boots."""
    for case, case_ctx in case_contexts(ctx, FLOODS):
        frame = FLOODS[case]
        old, _ = old_and_new(case_ctx)
        home = Home(case_ctx.base)
        home.install(old)
        before = Snapshot(home, old)
        header = b"".join(frame(bytes([b])) for b in GZIP_HEADER)
        blocks = b"".join(frame(bytes([b])) for b in EMPTY_STORED_BLOCK.encode("latin-1"))
        body = os.path.join(case_ctx.base, "flood_head")
        write(body, header)
        record = os.path.join(case_ctx.base, "requests")
        os.makedirs(record)
        scenario = os.path.join(case_ctx.base, "scenario.json")
        write(scenario, json.dumps({remote_target(REMOTE_LIST): {
            "head": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "body_file": body,
            "endless": blocks.decode("latin-1")}}), "w")
        server = Server([os.path.join(case_ctx.servers, "scripted_server.py"), "--scenario", scenario, "--port",
                         "80", "--exit-on-stdin-eof", "--record-dir", record])
        try:
            run = run_to_end(case_ctx, home)
        finally:
            server.stop()
        check_booted(home, run, OLDER)
        check_log(home, OVER_BUDGET,
                  "Error fetching update file '%s' from remote server, aborting update." % REMOTE_LIST)
        sent = int(read(os.path.join(record, "sent-1.txt"), "r"))
        log("the server sent %d bytes" % sent)
        check(sent <= MANIFEST_WIRE_BUDGET + SOCKET_BUFFER_SLACK,
              "the server sent %d bytes, past the budget of %d" % (sent, MANIFEST_WIRE_BUDGET))
        before.check_intact("after the flood")


# The debug log's limit (debug_log_max_file_bytes).
LOG_LIMIT = 16 * 1024 * 1024


def scenario_large_log(ctx):
    """A start that finds a log of 57 MiB moves it whole beside it, as
    tolvin_launcher_log.txt.old, and begins a new one, which stays within
    the limit; the build boots."""
    old, _ = old_and_new(ctx)
    home = Home(ctx.base)
    home.install(old)
    first_words = b"the log of many earlier starts\n"
    write(home.log, first_words)
    os.truncate(home.log, 57 * 1024 * 1024)
    kept = os.stat(home.log)
    aside = home.log + ".old"
    run = run_to_end(ctx, home)
    check_booted(home, run, OLDER)
    size = os.path.getsize(home.log)
    check(0 < size <= LOG_LIMIT, "the start left a log of %d bytes" % size)
    moved = os.stat(aside)
    check((moved.st_ino, moved.st_size) == (kept.st_ino, kept.st_size), "the large log is not what lies beside it")
    with open(aside, "rb") as f:
        check(f.read(len(first_words)) == first_words, "the large log's first words are gone")
    check_log(home, "--------------------------- LAUNCHER START --------------------------",
              "tarq_client_try_open_debug_logfile() - moved logfile '%s' of %d bytes to '%s' and began a new one."
              % (home.log, kept.st_size, aside))
# ---------------------------------------------------------------- another user's hand in the home

OTHER_USER = 65533
PRIVATE_PLACE = "/srv"


def scenario_others_writeable_home(ctx):
    """The attack on a home that another user may write through a group they
    share (mode 2775): that user moved Library aside and planted their own
    Library/Brennock: its log a link to the player's ~/.bashrc, its
    bootname.txt a link to ~/.profile, and a listed build named "#!" and
    their program, a link to .profile too.  Followed, the launcher would
    append its log to .bashrc, write that name into .profile, make it
    executable and start it: their program as the player.  The launcher
    passes the home over for ./.Brennock in the working directory and boots
    the build it holds there; the player's files, the planted files and the
    links stay as they were and their program never runs.  The home lies outside /tmp, in a tmpfs on /srv private to the
    scenario's mount namespace, where no directory on the way is one that
    all users may write."""
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", PRIVATE_PLACE], check=True)
    home = Home(PRIVATE_PLACE)
    os.chown(home.path, 0, OTHER_USER)
    os.chmod(home.path, 0o2775)
    profile, bashrc = os.path.join(home.path, ".profile"), os.path.join(home.path, ".bashrc")
    for own in (profile, bashrc):
        write(own, b"# the player's own\n")
        os.chmod(own, 0o644)
    mark = os.path.join(PRIVATE_PLACE, "their_program_ran")
    program = os.path.join(PRIVATE_PLACE, "theirs", "program")
    write(program, "#!/bin/sh\ntouch '%s'\n" % mark, "w")
    os.chmod(program, 0o755)
    name = "#!" + program
    planted_build = os.path.join(home.executables, *name.split("/"))
    os.makedirs(os.path.dirname(planted_build))
    write(os.path.join(home.executables, "update_manifest.lst"),
          LOCAL_MANIFEST_HEADER + "%s %10d %s\n" % ("ab" * 20, len(read(profile)), name), "w")
    links = {home.log: bashrc, os.path.join(home.config, "bootname.txt"): profile, planted_build: profile}
    for link, target in links.items():
        os.symlink(target, link)
    for root, dirs, files in os.walk(os.path.join(home.path, "Library")):
        os.chown(root, OTHER_USER, OTHER_USER)
        os.chmod(root, 0o2775)
        for entry in files:
            os.lchown(os.path.join(root, entry), OTHER_USER, OTHER_USER)
    planted = sorted((root, sorted(dirs), sorted(files)) for root, dirs, files in os.walk(home.config))

    # The player's own place: the working directory, with a build in it.
    work = Home(ctx.base, "work")
    work.config = os.path.join(work.path, ".Brennock")
    work.executables = os.path.join(work.config, "executables")
    work.log = os.path.join(work.config, "tolvin_launcher_log.txt")
    old, _ = old_and_new(ctx)
    work.install(old)
    # No server: the run ends in the boot of what is on disk.
    run = Launcher(ctx, work, extra_env={"HOME": home.path})
    check(run.wait() == 0, "ended with status %s; output:\n%s" % (run.proc.returncode, run.output))
    log("OUTPUT " + run.output + " PROFILE " + repr(read(profile)) + " WORKLOG " + work.log_text()[-3000:])
    check(not os.path.exists(mark), "their program ran")
    check_booted(work, run, OLDER)
    for own in (profile, bashrc):
        check(read(own) == b"# the player's own\n" and os.stat(own).st_mode & 0o7777 == 0o644,
              "%s was changed: %r, mode %o" % (own, read(own), os.stat(own).st_mode))
    now = sorted((root, sorted(dirs), sorted(files)) for root, dirs, files in os.walk(home.config))
    check(now == planted, "the planted directory changed:\n%r\n%r" % (planted, now))
    check(all(os.readlink(link) == target for link, target in links.items()), "a planted link was replaced")


def grant_by_acl(path, user):
    """Grants the user rwx through a POSIX access ACL, as "setfacl -m
    u:USER:rwx" does: the kernel's form, the entries sorted by tag."""
    no_id = 0xffffffff
    entries = [(0x01, 7, no_id), (0x02, 7, user), (0x04, 0, no_id), (0x10, 7, no_id), (0x20, 0, no_id)]
    os.setxattr(path, "system.posix_acl_access",
                struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *entry) for entry in entries))


def scenario_others_writeable_executables(ctx):
    """The configuration directory is the player's, but another user may
    write its executables/ (a group they share, an ACL, or it is theirs
    from an earlier break-in).  They planted links in the middle of build
    names and listed those names alone: "s/home/.bashrc", through a link to
    the player's home, and "#!<dir>/bootname.txt", through a link up to the
    configuration directory, so that this build is the crash-detect file,
    which the launcher fills with the build's name: a script whose
    interpreter is their program <dir>/bootname.txt.  Followed, the launcher
    made ~/.bashrc executable and tried to start it, then started their
    program.  The launcher refuses the directory at once and says so;
    nothing of the player's changes.  Last, executables/ is the player's
    but a subdirectory of a listed build is theirs, open to all, and holds
    their program in the build's place: that build is not listed, and the
    player's own build boots."""
    mark = os.path.join(ctx.base, "their_program_ran")
    their_dir = os.path.join(ctx.base, "t")
    program = os.path.join(their_dir, "bootname.txt")
    script = "#!/bin/sh\ntouch '%s'\n" % mark
    write(program, script, "w")
    os.chmod(program, 0o755)
    old, _ = old_and_new(ctx)

    def install(home, listed):
        home.install(old)
        bashrc = os.path.join(home.path, ".bashrc")
        write(bashrc, b"# the player's own\n")
        os.chmod(bashrc, 0o644)
        write(os.path.join(home.config, "bootname.txt"), OLDER + "\n", "w")
        write(manifest_path(home), LOCAL_MANIFEST_HEADER + "".join("%s %10d %s\n" % ("ab" * 20, size, name)
                                                                   for name, size in listed), "w")
        return bashrc

    def check_untouched(home, bashrc):
        check(not os.path.exists(mark), "their program ran")
        check(read(bashrc) == b"# the player's own\n" and os.stat(bashrc).st_mode & 0o7777 == 0o644,
              "~/.bashrc was changed: mode %o" % os.stat(bashrc).st_mode)

    for kind in ("group", "acl", "owner"):
        home = Home(ctx.base, "home_" + kind)
        bashrc = install(home, [("s/home/.bashrc", 19), ("#!" + program, len(OLDER) + 1)])
        up = os.path.join(home.executables, "#!" + os.path.dirname(their_dir))
        os.makedirs(up)
        os.symlink("/".join([".."] * (their_dir.count("/") + 1)), os.path.join(up, os.path.basename(their_dir)))
        os.makedirs(os.path.join(home.executables, "s"))
        os.symlink(home.path, os.path.join(home.executables, "s", "home"))
        if kind == "group":
            os.chown(home.executables, 0, OTHER_USER)
            os.chmod(home.executables, 0o2770)
        elif kind == "acl":
            grant_by_acl(home.executables, OTHER_USER)
        else:
            os.chown(home.executables, OTHER_USER, OTHER_USER)
            os.chmod(home.executables, 0o777)
        run_to_end(ctx, home, status=1)
        check_untouched(home, bashrc)
        check_log(home, "Boot failed, executables directory '%s' cannot be made, or other users may change it.\n"
                  % home.executables)

    home = Home(ctx.base, "home_subdirectory")
    theirs = os.path.join(home.executables, "zz")
    bashrc = install(home, [(OLDER, len(old[0][1])), ("zz/client", len(script))])
    os.makedirs(theirs)
    write(os.path.join(theirs, "client"), script, "w")
    for path in (theirs, os.path.join(theirs, "client")):
        os.chown(path, OTHER_USER, OTHER_USER)
    os.chmod(theirs, 0o777)
    run = run_to_end(ctx, home)
    check_untouched(home, bashrc)
    check_booted(home, run, OLDER)


def scenario_group_shared_with_others(ctx):
    """The player's umask is 002 and their group holds another user.  Every
    file the launcher makes is the player's alone (0600; a build 0700 once
    started, the log 0644), and the crash-detect file that an earlier
    launcher left writable by the group (0664) is so no longer once it is
    written.  A member of the group could still have filled a build left
    so: at the next start, with the server out of reach, the newest build,
    writable by the group, is refused and reported, and the older one
    boots."""
    home = Home(ctx.base)
    old, _ = old_and_new(ctx)
    new = (NEWER, build_bytes(ctx.fake_client, NEWER, 200))
    home.install(old)
    bootname = os.path.join(home.config, "bootname.txt")
    write(bootname, b"")
    os.chmod(bootname, 0o664)
    server = nginx(ctx.servers, server_root(ctx.base, [new]))
    saved = os.umask(0o002)
    try:
        try:
            run = run_to_end(ctx, home)
            check_booted(home, run, NEWER)
            made = {home.log: 0o644, bootname: 0o600,
                    os.path.join(home.config, "launcher.cfg"): 0o600, manifest_path(home): 0o600,
                    os.path.join(home.executables, "lock.tmp"): 0o600, build_path(home, NEWER): 0o700}
            modes = {path: os.stat(path).st_mode & 0o7777 for path in made}
            check(modes == made, "modes %s" % {path: oct(mode) for path, mode in modes.items()})
        finally:
            server.stop()
        # The build started well and cleared its record; then a member of
        # the group got at it.  (With the server in reach, it would be
        # fetched anew.)
        write(bootname, b"")
        os.chmod(build_path(home, NEWER), 0o770)
        run = run_to_end(ctx, home)
    finally:
        os.umask(saved)
    check_booted(home, run, OLDER)
    check_log(home, "Error in tarq_boot_exec(), others may change the image.  Owner %d, mode 0770. Filename: %s\n"
              % (os.geteuid(), build_path(home, NEWER)))


def scenario_builds_open_to_the_group(ctx):
    """Builds an earlier launcher left 0664 under a umask of 002, their
    sizes and hashes still those the server lists.  The boot refuses such a
    build, so the updater fetches each anew, whatever its place, into a new
    file of the player's alone: the newest starts when nothing failed, and
    the older one when the newest failed its last start.  With the server
    out of reach they stay as they are, refused, and the log says once why
    and what the player can do."""
    builds = [(NEWER, build_bytes(ctx.fake_client, NEWER, 200)), (OLDER, build_bytes(ctx.fake_client, OLDER, 100))]
    cases = [("nothing_failed", None, NEWER, True), ("newest_failed", NEWER, OLDER, True),
             ("server_down", None, None, False)]
    for what, recorded, booted, reachable in cases:
        log("case %s" % what)
        home = Home(ctx.base, "home_" + what)
        home.install(builds)
        for name, _ in builds:
            os.chmod(build_path(home, name), 0o664)
        before = {name: os.stat(build_path(home, name)).st_ino for name, _ in builds}
        if recorded:
            write(os.path.join(home.config, "bootname.txt"), recorded + "\n", "w")
        server = nginx(ctx.servers, server_root(ctx.base, builds)) if reachable else None
        try:
            run = run_to_end(ctx, home)
        finally:
            if server:
                server.stop()
        for name, data in builds:
            path = build_path(home, name)
            st = os.stat(path)
            check(read(path) == data, "%s: the build %s changed" % (what, name))
            if reachable:
                check(st.st_ino != before[name] and st.st_mode & 0o077 == 0,
                      "%s: %s was not fetched anew as the player's alone: mode %o" % (what, name, st.st_mode))
            else:
                check(st.st_ino == before[name] and st.st_mode & 0o7777 == 0o664,
                      "%s: %s was changed without the server: mode %o" % (what, name, st.st_mode))
        if booted:
            check_booted(home, run, booted)
            check_log(home, "File '%s' may be changed by other users, forcing update.\n" % OLDER,
                      "File '%s' may be changed by other users, forcing update.\n" % NEWER)
        else:
            check(not home.records() or home.records()[-1][0] != run.pid, "%s: a build was started" % what)
            told = ("A build that other users may change is not started: '%s'.  A start that reaches the update "
                    "server fetches it anew while the server lists it; or make it yours alone ('chmod go-w' on it, "
                    "'chown' where another user owns it).  The same holds for any other build so left.\n"
                    % build_path(home, NEWER))
            check(home.log_text().count(told) == 1, "%s: the log does not tell once what to do:\n%s"
                  % (what, home.log_text()[-3000:]))
            check_log(home, "Sorry, no valid executables found - cannot start game.\n")


def scenario_builds_open_to_the_group_on_their_drive(ctx):
    """The configuration directory on an exFAT drive mounted so that every
    file comes out writable by the group (dmask 022, fmask 002; run under
    tests/support/exfat_fixture.py): a build fetched anew would be as open
    as the one it replaced.  The first start fetches the newest build; the
    next starts, with the same server, fetch nothing again."""
    exfat = os.environ.get("TARQ_EXFAT_DIR")
    if not exfat:
        raise e2e.Skipped("needs the exFAT fixture (tests/support/exfat_fixture.py)")
    home = Home(exfat)
    new = (NEWER, build_bytes(ctx.fake_client, NEWER, 200))
    server = nginx(ctx.servers, server_root(ctx.base, [new]))
    fetched = []
    try:
        for start in range(3):
            before = len(home.log_text())
            run_to_end(ctx, home)
            fetched.append(home.log_text()[before:].count("Starting download of file '/%s/%s'" % (ROOT_PATH, NEWER)))
    finally:
        server.stop()
    check(read(build_path(home, NEWER)) == new[1], "the build is not whole")
    check(fetched == [1, 0, 0], "the build (mode %o) was fetched %s times at the starts; log:\n%s"
          % (os.stat(build_path(home, NEWER)).st_mode, fetched, home.log_text()[-3000:]))
    told = ("A build that other users may change is not started: '%s'.  Every file made in its directory is open "
            "to other users there (the drive's mount options, say): no build can start from it until the drive "
            "gives files to their owner alone.\n" % build_path(home, NEWER))
    check(home.log_text().count(told) == 3, "the log does not tell at each start why nothing starts:\n"
          + home.log_text()[-3000:])


def scenario_temporary_file_of_another_user(ctx):
    """A download.tmp left by another user (mode 0600, as a restore made as
    root may leave it) beside builds open to the group, the server in
    reach.  Its owner may open it up at any time, so it is no file of the
    player's: the set-up replaces it as it replaces one left 0664, and the
    builds are fetched anew as the player's alone; the newest starts."""
    builds = [(NEWER, build_bytes(ctx.fake_client, NEWER, 200)), (OLDER, build_bytes(ctx.fake_client, OLDER, 100))]
    home = Home(ctx.base)
    home.install(builds)
    for name, _ in builds:
        os.chmod(build_path(home, name), 0o664)
    tmp = build_path(home, "download.tmp")
    write(tmp, b"")
    os.chown(tmp, OTHER_USER, OTHER_USER)
    os.chmod(tmp, 0o600)
    server = nginx(ctx.servers, server_root(ctx.base, builds))
    try:
        run = run_to_end(ctx, home)
    finally:
        server.stop()
    for name, data in builds:
        st = os.stat(build_path(home, name))
        check(read(build_path(home, name)) == data, "the build %s changed" % name)
        check(st.st_uid == os.geteuid() and st.st_mode & 0o077 == 0,
              "%s was not fetched anew as the player's alone: owner %d, mode %o; log:\n%s"
              % (name, st.st_uid, st.st_mode, home.log_text()[-3000:]))
    check_booted(home, run, NEWER)


def scenario_fifos_at_own_files(ctx):
    """FIFOs at launcher.cfg, bootname.txt and the local manifest, each held
    open by a writer that never writes: reading one would wait for good.
    Each is refused and reported, the launcher saves launcher.cfg and the
    manifest anew in their place, and the new build arrives and starts."""
    home = Home(ctx.base)
    old, new = old_and_new(ctx)
    os.makedirs(home.executables)
    fifos = [os.path.join(home.config, name) for name in ("launcher.cfg", "bootname.txt")] + [manifest_path(home)]
    writers = []
    for fifo in fifos:
        os.mkfifo(fifo, 0o600)
        writers.append(os.open(fifo, os.O_RDWR))
    server = nginx(ctx.servers, server_root(ctx.base, [new]))
    try:
        run = run_to_end(ctx, home)
    finally:
        server.stop()
        for writer in writers:
            os.close(writer)
    # bootname.txt stays the FIFO it was (a read of it would wait here
    # too): the build starts unrecorded.
    check(home.records() and home.records()[-1] == (run.pid, [new[0], "-l", e2e.VERSION]),
          "the new build was not started in the launcher's process: %r" % home.records())
    check(os.path.isfile(fifos[0]) and os.path.isfile(manifest_path(home)),
          "launcher.cfg or the local manifest was not saved anew")
    check_log(home, *["Error in tarq_fopen_no_link(), not a regular file. Filename: %s\n" % fifo
                      for fifo in fifos])


def unusual_head(body_size):
    """An answer whose head RFC 9112 tells a client to take: an empty reason
    phrase (section 4), an obs-fold (section 5.2, replaced by a blank) and a
    Set-Cookie line of 7000 characters, as a CDN in front of the server may
    add."""
    cookie = "Set-Cookie: session=" + "c" * (7000 - len("Set-Cookie: session="))
    return {"head": "HTTP/1.1 200 \r\nContent-Length: %d\r\nX-Served-By: cache-a,\r\n\tcache-b\r\n%s\r\n"
                    "Connection: close\r\n\r\n" % (body_size, cookie)}


def scenario_unusual_response_heads(ctx):
    """The manifest and the build come with unusual but valid response heads:
    the update arrives whole, the new build boots, and each long Set-Cookie
    is reported once, as dropped."""
    old = [(OLDER, build_bytes(ctx.fake_client, OLDER, 100))]
    new = (NEWER, build_bytes(ctx.fake_client, NEWER, 200))
    home = Home(ctx.base)
    home.install(old)
    update_from_answers(ctx, home, new, manifest_text([new]), unusual_head, unusual_head)
    dropped = ("Warning in tarq_http_data_processor_oline::process_rx_data_block(), dropped field line longer than "
               "5999 characters: Set-Cookie")
    check(home.log_text().count(dropped) == 2, "the log does not hold %r once per response:\n%s"
          % (dropped, home.log_text()))


def early_hints_head(body_size):
    """An answer whose final head comes after a 103 Early Hints with Link
    fields, as a CDN in front of the server may send it (RFC 8297)."""
    return {"head": "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload; as=style\r\n"
                    "Link: </app.js>; rel=preload; as=script\r\n\r\n"
                    "HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % body_size}


def scenario_early_hints(ctx):
    """The manifest and the build each come after a 103 Early Hints: the
    interim responses are passed over, the update arrives whole and the new
    build boots."""
    old = [(OLDER, build_bytes(ctx.fake_client, OLDER, 100))]
    new = (NEWER, build_bytes(ctx.fake_client, NEWER, 200))
    home = Home(ctx.base)
    home.install(old)
    update_from_answers(ctx, home, new, manifest_text([new]), early_hints_head, early_hints_head)
    check_log(home, "Retrieved 1 records from remote server.")


# Field lines each of which costs the HTTP engine a warning in a response
# head, and how many bytes of them one head carries.
WARNING_FIELD_LINES = ["Host:", "Host: a", "Expect:", "Connection: x", "Content-Type:"]
FLOODED_HEAD_BYTES = 60 * 1000
# What one start may add to the log, however its server answers.
LOG_GROWTH_LIMIT = 1024 * 1024
# The debug log's ceiling for one start (debug_log_start_ceiling_bytes).
LOG_CEILING = 512 * 1024


def scenario_flooding_heads(ctx):
    """Every response of a start (the manifest, and eight builds each on disk
    at another size, so each is fetched again) comes with a 60 KB head of
    field lines that each cost a warning, a kind of line per response: some
    8 MB of warnings unbounded.  The start adds at most 1 MiB to the log and
    still tells which build it boots (after its count of what it left out,
    should the log's ceiling be reached); the newest build arrives and
    boots."""
    names = ["tolvin_client_2.%03d" % number for number in range(1, 9)]
    home = Home(ctx.base)
    home.install([(name, build_bytes(ctx.fake_client, name, 10)) for name in names])
    new = [(name, build_bytes(ctx.fake_client, name, 20)) for name in names]

    def flooded(line):
        return {"headers": [line] * (FLOODED_HEAD_BYTES // (len(line) + 2))}
    routes = {REMOTE_LIST: flooded(WARNING_FIELD_LINES[0])}
    for number, (name, _) in enumerate(new):
        routes[name] = flooded(WARNING_FIELD_LINES[(number + 1) % len(WARNING_FIELD_LINES)])
    server = update_server(ctx, new, routes)
    try:
        run = run_to_end(ctx, home)
    finally:
        server.stop()
    for name, data in new:
        check(read(build_path(home, name)) == data, "%s did not arrive whole" % name)
    check_booted(home, run, names[-1])
    size = os.path.getsize(home.log)
    log("the start added %d bytes to the log" % size)
    check(size <= LOG_GROWTH_LIMIT, "the start added %d bytes to the log, past %d" % (size, LOG_GROWTH_LIMIT))
    text = home.log_text()
    told = text.find("Debug log past its ceiling of %d bytes for one start; left out so far: messages " % LOG_CEILING)
    booted = text.find("Trying executable '%s'.\n" % build_path(home, names[-1]))
    check(booted >= 0, "the log does not tell the boot:\n" + text[-3000:])
    check(told < booted, "the log tells what it left out only after the boot:\n" + text[-3000:])
    if told >= 0:
        log(text[told:text.find("\n", told)])


# Names as long as a manifest line allows (each byte outside printable ASCII
# takes four characters of the log), in directories, as a server may list
# them: each line of the log that quotes one costs some 3 KB.
LONG_NAME_PART = "\U0010ffff".encode() * 50


def long_name(number):
    return b"/".join([LONG_NAME_PART] * 3 + [LONG_NAME_PART + b"%04d" % number])


# How many builds of long names fill the log past its ceiling with the
# reports of their failed downloads.
LONG_NAMED_BUILDS = 60


def scenario_bail_out_past_the_log_ceiling(ctx):
    """The local manifest cannot be saved at the end of a start whose
    reports have filled the log past its ceiling: builds of long names, each
    on disk at another size, are fetched again and refused by the server.
    The launcher ends with status 1 and the log still says why, after its
    count of what it left out; the old manifest is whole."""
    old = [(OLDER, build_bytes(ctx.fake_client, OLDER, 100))]
    new = (NEWER, build_bytes(ctx.fake_client, NEWER, 10))
    home = Home(ctx.base)
    home.install(old)
    before = Snapshot(home, old)
    names = [long_name(number) for number in range(LONG_NAMED_BUILDS)]
    for name in names:
        write(os.path.join(home.executables.encode(), name), b"x")
    # Where the save writes the new manifest first: it cannot be made.
    os.makedirs(manifest_path(home) + ".tmp")
    listed = manifest_text([new]).encode() + b"".join(b"%s 2 %s\n" % (hash_word(b"xy").encode(), name)
                                                       for name in names)
    manifest = os.path.join(ctx.base, "manifest.gz")
    write(manifest, gzip.compress(listed))
    body = os.path.join(ctx.base, "new_build")
    write(body, new[1])
    server = e2e.scripted(ctx.servers, ctx.base, {remote_target(REMOTE_LIST): {"body_file": manifest},
                                                  remote_target(NEWER): {"body_file": body}})
    try:
        run_to_end(ctx, home, status=1)
    finally:
        server.stop()
    text = home.log_text()
    size = len(text.encode())
    log("the start wrote %d bytes to the log" % size)
    check(size <= LOG_GROWTH_LIMIT, "the start added %d bytes to the log, past %d" % (size, LOG_GROWTH_LIMIT))
    told = text.find("Debug log past its ceiling of %d bytes for one start; left out so far: messages " % LOG_CEILING)
    why = text.find("\nError - unable to save manifest file.  Bailing out.\n")
    check(0 <= told < why, "the log does not tell why the start ended, after its count:\n" + text[-3000:])
    before.check_intact("after the failed save")


# The launcher's peak memory, in MiB, for any manifest; checked when the
# build's CMake gives it (not in the sanitizer builds, whose own bookkeeping
# costs more than that).
PEAK_MEMORY_MB = os.environ.get("LAUNCHER_PEAK_MEMORY_MB")

LIMIT_REPORT = "Error in http_fetch_remote_manifest_data::fetch(), the remote manifest "
# A gzip header, and then empty stored deflate blocks that are never the
# last: the body never ends and inflates to nothing at all.
GZIP_HEADER = bytes.fromhex("1f8b08000000000000ff")
EMPTY_STORED_BLOCK = bytes.fromhex("000000ffff").decode("latin-1")


def gzip_lines(count, line):
    """The gzip body of `count` lines made by line(i), compressed as they are
    made, so that this script stays small."""
    packer = zlib.compressobj(6, zlib.DEFLATED, 31)
    body = []
    for start in range(0, count, 10000):
        body.append(packer.compress("".join(line(i) for i in range(start, min(count, start + 10000))).encode()))
    body.append(packer.flush())
    return b"".join(body)


# (case, body, the rest of the answer, the one report)
BIG_MANIFESTS = [
    # More entries than the limit, each as short as an entry can be.
    ("too_many_entries", lambda: gzip_lines(1000000, lambda i: "%010x 1 %x\n" % (i, i)), {},
     LIMIT_REPORT + "has more entries than 200000."),
    # Fewer entries, but each as long as a saved line may be.
    ("too_much_text", lambda: gzip_lines(80000, lambda i: "%010x 1 %s%08x\n" % (i, "n" * 990, i)), {},
     LIMIT_REPORT + "inflates to more bytes than 16777216."),
    # A body without end that inflates to nothing, as fast as loopback
    # carries it: no limit on entries or text is ever reached.
    ("endless_empty_blocks", lambda: GZIP_HEADER, {"framing": "close", "endless": EMPTY_STORED_BLOCK},
     LIMIT_REPORT + "has a body of more bytes than 17055744."),
    # Within both limits and near each: the most a manifest can cost, so
    # only run where the memory is checked.  Its first build is not on the
    # server, so nothing changes on disk.  Last: reading its log of 200000
    # lines makes this script large.
    ("largest_allowed", lambda: gzip_lines(199999, lambda i: "%010x 1 %s%08x\n" % (i, "n" * 60, i)), {},
     "Retrieved 199999 records from remote server."),
]

def scenario_oversized_manifest(ctx):
    """A manifest past the limits (a million short entries; 80 MB of long
    ones; a body of empty deflate blocks without end) is refused whole with
    one report, like a broken manifest: nothing on disk changes and the
    build there boots.  The launcher's peak memory stays under its bound,
    with these and with the largest manifest that the limits let through."""
    for case, make_body, answer, report in BIG_MANIFESTS:
        if not report.startswith(LIMIT_REPORT) and not PEAK_MEMORY_MB:
            continue
        log("case " + case)
        base = os.path.join(ctx.base, case)
        os.makedirs(base)
        home = Home(base)
        old, _ = old_and_new(ctx)
        home.install(old)
        before = Snapshot(home, old)
        body = os.path.join(base, "manifest.gz")
        write(body, make_body())
        server = e2e.scripted(ctx.servers, base, {"/%s/%s" % (ROOT_PATH, REMOTE_LIST): dict(answer, body_file=body)})
        # The launcher's figure covers this script's own peak at the start
        # (wait_peak_memory), which must therefore stay below the bound.
        own_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        check(not PEAK_MEMORY_MB or own_kib < int(PEAK_MEMORY_MB) * 1024,
              "this script holds %.1f MiB, too much to measure the launcher" % (own_kib / 1024.0))
        try:
            run = Launcher(ctx, home)
            peak_kib = run.wait_peak_memory()
        finally:
            server.stop()
        check(run.proc.returncode == 0, "ended with status %s" % run.proc.returncode)
        log("peak memory %.1f MiB" % (peak_kib / 1024.0))
        if PEAK_MEMORY_MB:
            check(peak_kib < int(PEAK_MEMORY_MB) * 1024,
                  "peak memory %.1f MiB, over %s MiB" % (peak_kib / 1024.0, PEAK_MEMORY_MB))
        check_booted(home, run, OLDER)
        check(home.log_text().count(report) == 1, "the log lacks %r, or has it twice; log:\n%s"
              % (report, home.log_text()[-3000:]))
        if report.startswith(LIMIT_REPORT):
            check_log(home, "Error fetching update file '%s' from remote server, aborting update." % REMOTE_LIST)
        before.check_intact("after the manifest")


SCENARIOS = {
    "killed_mid_download": scenario_killed_mid_download,
    "killed_mid_manifest_save": scenario_killed_mid_manifest_save,
    "disk_full_mid_download": scenario_disk_full_mid_download,
    "disk_full_mid_manifest_save": scenario_disk_full_mid_manifest_save,
    "two_launchers_late_start": scenario_two_launchers_late_start,
    "two_launchers_give_up": scenario_two_launchers_give_up,
    "bad_server": scenario_bad_server,
    "server_stalls": scenario_server_stalls,
    "server_too_slow": scenario_server_too_slow,
    "unsafe_names": scenario_unsafe_names,
    "long_hash": scenario_long_hash,
    "own_names": scenario_own_names,
    "oversized_manifest": scenario_oversized_manifest,
    "crlf_manifest_endless_tail": scenario_crlf_manifest_endless_tail,
    "two_member_manifest": scenario_two_member_manifest,
    "chunk_flood": scenario_chunk_flood,
    "large_log": scenario_large_log,
    "unusual_response_heads": scenario_unusual_response_heads,
    "early_hints": scenario_early_hints,
    "others_writeable_home": scenario_others_writeable_home,
    "others_writeable_executables": scenario_others_writeable_executables,
    "group_shared_with_others": scenario_group_shared_with_others,
    "builds_open_to_the_group": scenario_builds_open_to_the_group,
    "builds_open_to_the_group_on_their_drive": scenario_builds_open_to_the_group_on_their_drive,
    "temporary_file_of_another_user": scenario_temporary_file_of_another_user,
    "fifos_at_own_files": scenario_fifos_at_own_files,
    "flooding_heads": scenario_flooding_heads,
    "bail_out_past_the_log_ceiling": scenario_bail_out_past_the_log_ceiling,
}

if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    # The harness's main runs the scenario named on the command line.
    e2e.SCENARIOS = SCENARIOS
    sys.exit(e2e.main())
