#!/usr/bin/env python3
"""Serves a directory over HTTP with a private nginx, for tests and benchmarks.

    nginx_server.py --root DIR [--port N] [--address A] [--access-log FILE]
                    [--ready-file FILE] [--exit-on-stdin-eof] [--keep-work-dir] [--chunked]

nginx runs in the foreground (daemon off, single process) from a generated
configuration in a fresh work directory that also holds its pid file, error
log and temporary paths; nothing outside it is read or written apart from the
root (read) and the access log (written, when asked for).  The server listens
on A:N only (A defaults to 127.0.0.1; N 0 or absent: a free port is chosen).
Port 80 works as root, e.g. inside a private network namespace:

    unshare -n sh -c 'ip link set lo up; nginx_server.py --root /srv/x --port 80'

Once nginx accepts connections the script prints one line "port N" on standard
output (and writes N to the ready file, when given).  It stops nginx and
removes the work directory on SIGTERM, SIGINT, SIGHUP, when nginx dies, and,
with --exit-on-stdin-eof, when its standard input reaches end of file (a
parent that dies without stopping it thus never leaves nginx behind).  It
exits 0 after a stop that it was asked for, 1 when nginx did not start or died.

Each access-log line is: METHOD URI STATUS BODY_BYTES, e.g. "GET /a/b 200 12".
Files are served as they are (no compression, no index pages); a missing file
gives 404.  With --chunked every file goes through nginx's SSI filter, which
makes its length unknown: the answers come chunked, as nginx streams generated
content (a file holding "<!--#" would be changed by it).
"""

import argparse
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

NGINX = "/usr/sbin/nginx"
START_TIMEOUT_S = 10.0
STOP_TIMEOUT_S = 5.0
START_ATTEMPTS = 5

CONFIG = """\
daemon off;
master_process off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log warn;
events {{
    worker_connections 256;
}}
http {{
    log_format tests '$request_method $request_uri $status $body_bytes_sent';
    access_log {access_log};
    client_body_temp_path {work}/client_body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    types {{ }}
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    gzip off;
    server_tokens off;
    keepalive_timeout 30s;
    server {{
        listen {address}:{port};
        server_name localhost;
        root {root};
        autoindex off;
        index __no_index__;
        location / {{
{location_extra}
        }}
    }}
}}
"""


def free_port(address):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def accepts(address, port):
    try:
        with socket.create_connection((address, port), timeout=0.5):
            return True
    except OSError:
        return False


class Stop(Exception):
    pass


STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def ignore_stop_signals():
    for s in STOP_SIGNALS:
        signal.signal(s, signal.SIG_IGN)


def on_signal(signum, frame):
    # Only the first signal stops: the fixture closes stdin and then sends
    # SIGTERM, and a second Stop raised inside the clean-up would leave
    # nginx running.
    ignore_stop_signals()
    raise Stop()


def start_nginx(args, work, port):
    access_log = "%s tests" % args.access_log if args.access_log else "off"
    with open(os.path.join(work, "nginx.conf"), "w") as f:
        f.write(CONFIG.format(work=work, access_log=access_log, address=args.address,
                              port=port, root=os.path.abspath(args.root),
                              location_extra="            ssi on;\n            ssi_types *;" if args.chunked else ""))
    error_log = os.path.join(work, "error.log")
    proc = subprocess.Popen([NGINX, "-p", work, "-c", os.path.join(work, "nginx.conf"), "-e", error_log],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + START_TIMEOUT_S
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            break
        if accepts(args.address, port):
            return proc
        time.sleep(0.02)
    stop_nginx(proc)
    return None


def stop_nginx(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(STOP_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def error_log_text(work):
    try:
        with open(os.path.join(work, "error.log")) as f:
            return f.read()
    except OSError:
        return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--access-log")
    parser.add_argument("--ready-file")
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    parser.add_argument("--keep-work-dir", action="store_true")
    parser.add_argument("--chunked", action="store_true")
    args = parser.parse_args()
    if not os.path.isdir(args.root):
        print("nginx_server.py: root '%s' is not a directory" % args.root, file=sys.stderr)
        return 1
    if args.access_log:
        args.access_log = os.path.abspath(args.access_log)

    for s in STOP_SIGNALS:
        signal.signal(s, on_signal)

    work = tempfile.mkdtemp(prefix="tarq_nginx_")
    proc = None
    status = 1
    try:
        # A chosen free port can be taken by someone else before nginx binds
        # it; a fixed port is tried once.
        for _ in range(START_ATTEMPTS if args.port == 0 else 1):
            port = args.port or free_port(args.address)
            proc = start_nginx(args, work, port)
            if proc:
                break
        if not proc:
            sys.stderr.write("nginx_server.py: nginx did not start:\n" + error_log_text(work))
            return 1
        if args.ready_file:
            with open(args.ready_file + ".tmp", "w") as f:
                f.write("%d\n" % port)
            os.rename(args.ready_file + ".tmp", args.ready_file)
        print("port %d" % port, flush=True)

        watched = [sys.stdin] if args.exit_on_stdin_eof else []
        while proc.poll() is None:
            ready, _, _ = select.select(watched, [], [], 0.2)
            if ready and not os.read(sys.stdin.fileno(), 4096):
                ignore_stop_signals()
                status = 0
                break
        else:
            sys.stderr.write("nginx_server.py: nginx died:\n" + error_log_text(work))
    except Stop:
        status = 0
    finally:
        ignore_stop_signals()
        if proc:
            stop_nginx(proc)
        if not args.keep_work_dir:
            shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
