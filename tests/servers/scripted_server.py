#!/usr/bin/env python3
"""A small HTTP server whose every answer is scripted, for the tests' broken servers.

    scripted_server.py [--scenario FILE] [--file PATH=LOCAL_FILE]... [--status PATH=CODE]...
                       [--port N] [--address 127.x.y.z] [--record-dir DIR]
                       [--ready-file FILE] [--exit-on-stdin-eof]

It listens on loopback only (127.0.0.1 unless --address names another
127.0.0.0/8 address; port 0 or absent: a free port), prints one line "port N"
on standard output once it accepts connections (and writes N to the ready file
when given), and serves until SIGTERM or SIGINT, or, with --exit-on-stdin-eof,
until its standard input reaches end of file.  Each connection carries one
request: the server reads the request head (up to the empty line), answers as
scripted for the request's path, and ends the connection as scripted.

Scenario file: a JSON object mapping request paths (the request target exactly,
or else the target without its query) to a response object, or to a list of
response objects served to successive requests in turn (the last one repeats).
A path not in the scenario gets 404 with a short body.  --file PATH=LOCAL_FILE
serves a file with a Content-Length; --status PATH=CODE answers CODE with a
short body.  Response object keys, all optional:

  status          int, default 200
  reason          reason phrase, default the standard one ("" sends none)
  body            text, each character one byte (JSON "\\u00e9" is the byte 0xe9)
  body_file       path of a file whose bytes are the body
  framing         "length" (default): Content-Length framing;
                  "chunked": Transfer-Encoding: chunked, chunks of chunk_size bytes;
                  "close": no length, the body runs to the end of the connection
  content_length  int: the Content-Length to announce instead of the body's size
  chunk_size      int, default 4096
  headers         list of extra head lines, without line ends
  head            the whole head verbatim (status line, fields, empty line, with
                  their line ends), instead of the generated one
  send_bytes      int: send only this many bytes of the framed body, then end
  end             "close" (default): orderly close (FIN) after the last byte;
                  "reset": abortive close (RST, SO_LINGER 0) after the last byte;
                  "hold": keep the connection until the client closes it (60 s at most)
  pause_at        int: byte offset in the framed body at which to pause ...
  pause_ms        ... for this many milliseconds before sending the rest
  pause_until     ... or until this path exists (60 s at most): the client's
                  test lets the rest go once something else has happened
  write_size      int: send the framed body in writes of this many bytes ...
  write_delay_ms  ... with this pause after each write (default 0)
  endless         text (each character one byte, as body): after the framed
                  body, send it again and again, as fast as the client reads,
                  until the client closes the connection (60 s at most); then
                  the connection ends as scripted

The head is always sent in a write of its own, before any body byte.

Recording (--record-dir DIR): the bytes of the k-th connection's request, exactly
as received up to and including the empty line that ends its head, are stored
in DIR/request-K.bin (K counting from 1 in order of acceptance) before any byte
of the answer is sent, and the line "K METHOD TARGET" is appended to
DIR/requests.log.  A connection closed before its head was complete is
recorded with what arrived.  Once the k-th connection has ended, the number of
answer bytes the server handed to the connection (head, body and endless bytes;
those still in the socket buffers when the client closed included) is written
to DIR/sent-K.txt.

Example: a body cut short after 100 of its 1000 announced bytes, then a reset:

    {"/build.bin": {"body_file": "/tmp/build.bin", "send_bytes": 100, "end": "reset"}}
"""

import argparse
import http.client
import ipaddress
import json
import os
import select
import signal
import socket
import socketserver
import struct
import sys
import threading
import time

MAX_HEAD_BYTES = 65536
HEAD_TIMEOUT_S = 10.0
HOLD_TIMEOUT_S = 60.0
# How often a pause_until pause looks for its path.
RELEASE_POLL_S = 0.02


def load_body(response):
    if "body_file" in response:
        with open(response["body_file"], "rb") as f:
            return f.read()
    return response.get("body", "").encode("latin-1")


def frame_body(response, body):
    framing = response.get("framing", "length")
    if framing != "chunked":
        return body
    size = max(1, int(response.get("chunk_size", 4096)))
    out = bytearray()
    for i in range(0, len(body), size):
        piece = body[i:i + size]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    out += b"0\r\n\r\n"
    return bytes(out)


def build_head(response, body):
    if "head" in response:
        return response["head"].encode("latin-1")
    status = int(response.get("status", 200))
    reason = response.get("reason", http.client.responses.get(status, "Unknown"))
    lines = ["HTTP/1.1 %d %s" % (status, reason) if reason else "HTTP/1.1 %d" % status]
    framing = response.get("framing", "length")
    if framing == "length":
        lines.append("Content-Length: %d" % int(response.get("content_length", len(body))))
    elif framing == "chunked":
        lines.append("Transfer-Encoding: chunked")
    lines.append("Connection: close")
    lines += response.get("headers", [])
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


class Scenario:
    def __init__(self, routes):
        self.routes = routes
        self.served = {}
        self.lock = threading.Lock()

    def response_for(self, target):
        key = target if target in self.routes else target.split("?", 1)[0]
        if key not in self.routes:
            return {"status": 404, "body": "not found\n"}
        entry = self.routes[key]
        if isinstance(entry, dict):
            return entry
        with self.lock:
            n = self.served.get(key, 0)
            self.served[key] = n + 1
        return entry[min(n, len(entry) - 1)]


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server
        sock = self.request
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with server.count_lock:
            server.connections += 1
            number = server.connections
        head = self.read_head(sock)
        first = head.split(b"\n", 1)[0].decode("latin-1").split()
        method = first[0] if first else ""
        target = first[1] if len(first) > 1 else ""
        if server.record_dir:
            path = os.path.join(server.record_dir, "request-%d.bin" % number)
            with open(path + ".tmp", "wb") as f:
                f.write(head)
            os.rename(path + ".tmp", path)
            with server.count_lock, open(os.path.join(server.record_dir, "requests.log"), "a") as f:
                f.write("%d %s %s\n" % (number, method, target))
        if not first:
            return
        response = server.scenario.response_for(target)
        body = load_body(response)
        framed = frame_body(response, body)
        if "send_bytes" in response:
            framed = framed[:int(response["send_bytes"])]
        self.sent = 0
        try:
            try:
                self.send(sock, build_head(response, body))
                self.send_body(sock, response, framed)
                if response.get("endless"):
                    self.send_endless(sock, response["endless"].encode("latin-1"))
            except OSError:
                return
            self.finish_connection(sock, response.get("end", "close"))
        finally:
            if server.record_dir:
                path = os.path.join(server.record_dir, "sent-%d.txt" % number)
                with open(path + ".tmp", "w") as f:
                    f.write("%d\n" % self.sent)
                os.rename(path + ".tmp", path)

    def send(self, sock, data):
        """sendall, counting each byte the connection took even when it
        fails part of the way."""
        view = memoryview(data)
        while view:
            count = sock.send(view)
            self.sent += count
            view = view[count:]

    def read_head(self, sock):
        data = b""
        sock.settimeout(HEAD_TIMEOUT_S)
        try:
            while b"\r\n\r\n" not in data and b"\n\n" not in data and len(data) < MAX_HEAD_BYTES:
                piece = sock.recv(4096)
                if not piece:
                    break
                data += piece
        except OSError:
            pass
        sock.settimeout(None)
        return data

    def send_body(self, sock, response, framed):
        pause_at = int(response.get("pause_at", -1))
        pause_s = int(response.get("pause_ms", 0)) / 1000.0
        release = response.get("pause_until")
        write_size = int(response.get("write_size", 0)) or max(1, len(framed))
        delay_s = int(response.get("write_delay_ms", 0)) / 1000.0
        offset = 0
        while offset < len(framed) or offset == pause_at:
            if offset == pause_at:
                if release:
                    deadline = time.monotonic() + HOLD_TIMEOUT_S
                    while not os.path.exists(release) and time.monotonic() < deadline:
                        time.sleep(RELEASE_POLL_S)
                else:
                    time.sleep(pause_s)
                pause_at = -1
                continue
            end = min(len(framed), offset + write_size)
            if offset < pause_at < end:
                end = pause_at
            self.send(sock, framed[offset:end])
            offset = end
            if delay_s:
                time.sleep(delay_s)

    def send_endless(self, sock, pattern):
        block = pattern * max(1, 65536 // len(pattern))
        deadline = time.monotonic() + HOLD_TIMEOUT_S
        while time.monotonic() < deadline:
            self.send(sock, block)

    def finish_connection(self, sock, end):
        if end == "reset":
            # Closed here: the server's own shutdown(SHUT_WR) would send a
            # FIN ahead of the RST.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
            return
        if end == "hold":
            sock.settimeout(HOLD_TIMEOUT_S)
            try:
                while sock.recv(4096):
                    pass
            except OSError:
                pass
            return
        try:
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def parse_pair(text, option):
    path, sep, value = text.partition("=")
    if not sep or not path.startswith("/"):
        raise SystemExit("scripted_server.py: %s wants PATH=VALUE, got '%s'" % (option, text))
    return path, value


class Stop(Exception):
    pass


def on_signal(signum, frame):
    raise Stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scenario")
    parser.add_argument("--file", action="append", default=[])
    parser.add_argument("--status", action="append", default=[])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--record-dir")
    parser.add_argument("--ready-file")
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    args = parser.parse_args()
    if not ipaddress.ip_address(args.address).is_loopback:
        raise SystemExit("scripted_server.py: serves loopback addresses only")

    routes = {}
    if args.scenario:
        with open(args.scenario) as f:
            routes.update(json.load(f))
    for text in args.file:
        path, local = parse_pair(text, "--file")
        routes[path] = {"body_file": local}
    for text in args.status:
        path, code = parse_pair(text, "--status")
        routes[path] = {"status": int(code), "body": "status %s\n" % code}

    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, on_signal)

    server = Server((args.address, args.port), Handler)
    server.scenario = Scenario(routes)
    server.record_dir = args.record_dir
    server.connections = 0
    server.count_lock = threading.Lock()
    port = server.server_address[1]
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
    thread.start()
    if args.ready_file:
        with open(args.ready_file + ".tmp", "w") as f:
            f.write("%d\n" % port)
        os.rename(args.ready_file + ".tmp", args.ready_file)
    print("port %d" % port, flush=True)
    try:
        watched = [sys.stdin] if args.exit_on_stdin_eof else []
        while True:
            ready, _, _ = select.select(watched, [], [], 0.5)
            if ready and not os.read(sys.stdin.fileno(), 4096):
                break
    except Stop:
        pass
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
