#!/usr/bin/python3
"""HTTP framing of the engine, in both roles, against a strict reference parser.

    http_rx_differential.py --driver PATH [--show]
    http_rx_differential.py --write-seeds CORPUS_DIR

Generates messages whose framing elements are altered one at a time (field
name case, whitespace around the colon, line ends, folds, long lines, length
and chunk-size syntax, chunk extensions, transfer coding lists, start lines,
Host, closing), each followed by a second message, and feeds every case to
the engine (through the driver program, in one block and a byte at a time)
and to python3-h11 as the reference.  Server cases are requests ("POST
/first", then "GET /smuggled") read by the engine's server role and h11's
server side; client cases are responses ("200 OK", then "404 Smuggled")
read by the engine's client role after a GET and by h11's client side.

A case passes when:
  - the engine's two feeds delivered the same (the run a byte at a time
    feeds every byte, also after a failure, so a framing error that does
    not end reading shows here);
  - no check of the engine's test driver failed, among them that the
    engine parsed no message after one whose head ends the connection (a
    close, HTTP/1.0 or older, both a length and codings, a 101), which the
    driver judges from the bytes of each head, whatever h11 does;
  - and it is the same as the reference, or its difference is listed in
    ALLOWED.  An allowance pins the exact outcome of both sides for every
    case it covers: each message (start line, body, whether it completed)
    and the state each parser ends in.  Its kind must be the verdict:
    "stricter" (the engine delivers a part of what the reference delivers,
    then refuses or stops reading) or "looser" (the engine delivers more),
    and a looser engine must still deliver every message the reference
    delivered identically (of a last message the reference left
    incomplete, at least its bytes).  A case covered by an allowance that
    is now the same as the reference fails too, and so does an allowance
    that covers no case, so the list stays true.

Exit status 0 when all pass, 1 otherwise.

--write-seeds CORPUS_DIR writes every server case as a seed of the fuzz
target http_rx_server and every client case as one of http_rx_client (a
set-up byte of 0, then the case) into CORPUS_DIR/<target>/.
"""

import argparse
import os
import re
import subprocess
import sys

try:
    import h11
except ImportError:
    sys.exit("http_rx_differential.py: python3-h11 is missing (Debian's package, imported by /usr/bin/python3)")

# h11 reads a length as a Python integer: let it read one of 6000 digits.
if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)

HOST = b"Host: example.org"


class Role:
    """The messages of one role's cases: the first message's start line
    (and its HTTP/1.0 form and one of 6000 characters more) and the second
    message, whole."""

    def __init__(self, name, start, start10, long_start, second):
        self.name = name
        self.start = start
        self.start10 = start10
        self.long_start = long_start
        self.second = second
        self.second_line = second.split(b"\r\n", 1)[0]


SERVER = Role("server", b"POST /first HTTP/1.1", b"POST /first HTTP/1.0",
              b"POST /" + b"a" * 6000 + b" HTTP/1.1", b"GET /smuggled HTTP/1.1\r\nHost: example.org\r\n\r\n")
CLIENT = Role("client", b"HTTP/1.1 200 OK", b"HTTP/1.0 200 OK", b"HTTP/1.1 200 " + b"a" * 6000,
              b"HTTP/1.1 404 Smuggled\r\nContent-Length: 0\r\n\r\n")


def payloads_of(role):
    """What follows a head: the bytes a length announces (n is their count)
    and the rest.  Every body is followed by the second message, so a
    framing that ends the body anywhere else shows as another body or
    another message."""
    return {
        "chunks": b"5\r\nhello\r\n0\r\n\r\n",  # a length takes the chunks as its body
        "hidden": role.second,  # a length hides the second message in the body
        "cl-te": b"0\r\n\r\n" + role.second,  # chunks end at once and show the second message
    }


class Case:
    def __init__(self, role, label, data, start, payload):
        self.role = role
        self.label = role.name + ":" + label
        self.data = data
        self.start = start  # the first message's start line
        self.payload = payload  # the bytes after the head, before the second message

    def first(self, body=b"", complete=True):
        return [self.start, body, complete]

    def second(self):
        return [self.role.second_line, b"", True]


class Outcome:
    """What a parser delivered: messages [start line, body, complete] and
    the state it ended in: "open" (it would read on), "closed" (it reads
    no further message), "rejected" (a server answered 400: the engine
    queued one, or h11 failed and lets the server send one) or "error" (it
    failed without an answer).  Two outcomes are alike when they delivered
    the same, both ended or not, and both answered 400 or not: closing and
    failing stay alike, a silent failure and a 400 do not."""

    def __init__(self, messages, state, violations=()):
        self.messages = messages
        self.state = state
        self.violations = list(violations)

    def ended(self):
        return self.state != "open"

    def __eq__(self, other):
        return (self.messages == other.messages and self.ended() == other.ended()
                and (self.state == "rejected") == (other.state == "rejected"))

    def exactly(self, other):
        return self.messages == other.messages and self.state == other.state

    def __repr__(self):
        shown = ["%r body=%r%s" % (m[0], m[1], "" if m[2] else " (incomplete)") for m in self.messages]
        return "[%s] %s" % ("; ".join(shown), self.state)


def got(state, *messages):
    """An outcome, for the pins of ALLOWED."""
    return Outcome([list(m) for m in messages], state)


# Differences that are safe.  Each covers the cases whose label its pattern
# matches (from the start) and pins, as functions of the case, the exact
# outcome of the engine and of the reference, with the reason.
class Allow:
    def __init__(self, pattern, kind, engine, reference, reason):
        self.pattern = pattern
        self.kind = kind
        self.engine = engine
        self.reference = reference
        self.reason = reason


def fails(c):
    """How a parser ends that fails where a server may still answer: a
    server answers 400, a client fails."""
    return "rejected" if c.role is SERVER else "error"


def refused(c):
    """The engine refuses the head."""
    return got(fails(c))


def both_read(c):
    """The reference reads the first message with its payload as body, then
    the second message, and reads on."""
    return got("open", c.first(c.payload), c.second())


ALLOWED = [
    Allow(r"server:fold/(cl-value-on-next-line|other-field)/", "stricter",
          refused, both_read, "obs-fold: RFC 9112 5.2 lets a server refuse it; h11 unfolds it"),
    Allow(r"server:fold/te-value-on-next-line/", "stricter", refused,
          lambda c: got("open", c.first(b"hello"), c.second()), "obs-fold, as above"),
    Allow(r"server:fold/te-after-host/", "stricter", refused, lambda c: got(fails(c), c.first()),
          "obs-fold, as above; h11 folds Transfer-Encoding into the Host value and fails at the chunks"),
    Allow(r"server:chunk-end/trailer-fold", "stricter", lambda c: got("error", c.first(b"hello")),
          lambda c: got("open", c.first(b"hello"), c.second()), "obs-fold in a trailer, refused like one in a head"),
    Allow(r"(server|client):value-ctl-", "stricter", refused, both_read,
          "a control character in a field value: RFC 9110 5.5 allows none; h11 lets all but NUL, CR, LF, VT, FF "
          "through"),
    Allow(r"(server|client):chunk-ext/ext-(\\x01|cr)", "stricter", lambda c: got(fails(c), c.first(b"", False)),
          lambda c: got("open", c.first(b"hello"), c.second()),
          "a control character or a lone CR in a chunk extension; h11 takes any byte but LF there"),
    Allow(r"(server|client):chunk-ext/(empty-ext|double-semicolon|no-name|empty-value|two-words|quote-then-text|"
          r"unterminated-quote|escaped-end-quote)$", "stricter", lambda c: got(fails(c), c.first(b"", False)),
          lambda c: got("open", c.first(b"hello"), c.second()),
          "a chunk extension outside RFC 9112 7.1.1 (no name, no value, no end of its quoted string); h11 takes "
          "anything after ';'"),
    Allow(r"(server|client):chunk-ext/bws-ext$", "looser",
          lambda c: got("open", c.first(b"hello"), c.second()), lambda c: got(fails(c), c.first(b"", False)),
          "blanks before ';' are allowed by RFC 9112 7.1.1 (BWS); h11 refuses them"),
    Allow(r"(server|client):long/(cl-zeros|cl-blanks)/", "stricter", refused, both_read,
          "a Content-Length line longer than the line buffer is refused, never cut; h11 holds up to 16 KiB"),
    Allow(r"server:long/host/", "stricter", refused, both_read,
          "a Host line longer than the line buffer is refused, never cut; h11 holds up to 16 KiB"),
    Allow(r"(server|client):long/connection/", "stricter", refused,
          lambda c: got("closed", c.first(c.payload)),
          "a Connection line longer than the line buffer is refused, never cut"),
    Allow(r"(server|client):long/te-blanks/", "stricter", refused,
          lambda c: got("open", c.first(b"hello"), c.second()),
          "a Transfer-Encoding line longer than the line buffer is refused, never cut"),
    Allow(r"(server|client):long/start-line/", "stricter", refused, both_read,
          "a start line longer than the line buffer is refused, never cut"),
    Allow(r"(server|client):length-value/huge/", "stricter", refused,
          lambda c: got("open", c.first(c.payload + c.role.second, False)),
          "a length beyond 64 bits is refused; h11 reads it"),
    Allow(r"(server|client):chunk-size/huge", "stricter", lambda c: got(fails(c), c.first(b"", False)),
          lambda c: got("open", c.first(b"hello\r\n0\r\n\r\n" + c.role.second, False)),
          "a chunk size beyond 64 bits is refused; h11 reads it"),
    Allow(r"(server|client):chunk-size/long-zeros", "looser", lambda c: got("open", c.first(b"hello"), c.second()),
          lambda c: got(fails(c), c.first(b"", False)),
          "leading zeros past 20 digits: the same size; h11 caps the digits at 20"),
    Allow(r"server:host/empty/", "stricter", refused, both_read,
          "an empty Host is refused, as the engine always did; h11 takes it"),
    Allow(r"server:host/http20-none/", "stricter", refused, both_read,
          "an HTTP/2.0 request line is read as 1.1, which needs Host; h11 asks it of 1.1 only"),
    Allow(r"(server|client):(te/(chunked|case|upper)|field/te-(no-space|lower)-and-length)/cl-te", "stricter",
          lambda c: got("closed", c.first()), lambda c: got("open", c.first(), c.second(), c.second()),
          "a message with both Transfer-Encoding and Content-Length is the last one read (RFC 9112 6.3); h11 "
          "reads on"),
    Allow(r"(server|client):te/empty-elements/[^/]*/chunks", "looser",
          lambda c: got("open", c.first(b"hello"), c.second()), lambda c: got(fails(c)),
          "chunked alone among empty list elements (RFC 9110 5.6.1); h11 wants the bare value"),
    Allow(r"(server|client):te/empty-elements/[^/]*/cl-te", "looser", lambda c: got("closed", c.first()),
          lambda c: got(fails(c)), "the same with a length as well, after which the connection ends"),
    Allow(r"(server|client):eol/end-(lfcr|lfcrlfcr)/", "looser",
          lambda c: got("open", c.first(b"\r" + c.payload[:-1]), c.second()),
          lambda c: got(fails(c), c.first(b"\r" + c.payload[:-1])),
          "the LF left after the body is an empty line before the next start line, which RFC 9112 2.2 asks a "
          "recipient to skip; h11 refuses it"),
    Allow(r"(server|client):chunk-end/trailer-(no-colon|space-before-colon|ctl|bare-cr)", "looser",
          lambda c: got("error", c.first(b"hello")), lambda c: got(fails(c), c.first(b"hello", False)),
          "the body is complete at the last chunk, as the engine always reported it; the malformed trailer then "
          "fails the engine (a server's answer, started at that completion, is on its way, so no 400 can follow) "
          "and nothing after it is read, where h11 fails before the end"),
    Allow(r"client:bodiless/304-gzip", "looser",
          lambda c: got("open", [b"HTTP/1.1 304 Not Modified", b"", True], c.second()), lambda c: got("error"),
          "a 304 has no body whatever its fields say (RFC 9112 6.3), so the codings it names frame nothing; h11 "
          "refuses any but chunked all the same"),
    Allow(r"client:status-line/status-600/", "stricter", refused, both_read,
          "RFC 9110 section 15 defines the status codes 100 to 599; h11 reads any three digits from 200 on as a final "
          "status"),
    Allow(r"client:status-line/no-reason", "stricter", lambda c: got("error"),
          lambda c: got("open", [b"HTTP/1.1 200 ", c.payload, True], c.second()),
          "a status line without the SP before the reason is refused (RFC 9112 4); h11 takes it"),
]


def cl(value):
    return b"Content-Length: " + value


def te(value):
    return b"Transfer-Encoding: " + value


def num(n):
    return str(n).encode()


def head(start, fields, eol=b"\r\n", end=None):
    """A head: the start line, the fields, the empty line."""
    text = start + eol + b"".join(f + eol for f in fields)
    return text + (eol if end is None else end)


def cases_of(role):
    """Every case of a role, in a fixed order."""
    out = []
    payloads = payloads_of(role)

    def add(label, data, start=role.start, payload=None):
        out.append(Case(role, label, data, start, payload))

    def with_length(label, make_fields, names=("chunks", "hidden"), start=role.start, eol=b"\r\n", end=None):
        for name in names:
            body = payloads[name]
            add("%s/%s" % (label, name), head(start, make_fields(num(len(body))), eol, end) + body + role.second,
                start, body)

    # The baseline every other case alters.
    with_length("base", lambda n: [HOST, cl(n)], ("chunks", "hidden", "cl-te"))

    # Field syntax around Content-Length: the name, the colon, what stands
    # around the value.
    spellings = {
        "no-space": lambda n: b"Content-Length:" + n,
        "lower": lambda n: b"content-length: " + n,
        "upper": lambda n: b"CONTENT-LENGTH: " + n,
        "space-before-colon": lambda n: b"Content-Length : " + n,
        "tab-before-colon": lambda n: b"Content-Length\t: " + n,
        "tab-after-colon": lambda n: b"Content-Length:\t" + n,
        "trailing-tab": lambda n: b"Content-Length: " + n + b"\t",
        "trailing-spaces": lambda n: b"Content-Length: " + n + b"  ",
        "two-spaces": lambda n: b"Content-Length:  " + n,
        "vt-before": lambda n: b"Content-Length: \x0b" + n,
        "vt-after-colon": lambda n: b"Content-Length:\x0b" + n,
        "vt-after": lambda n: b"Content-Length: " + n + b"\x0b",
        "ff-before": lambda n: b"Content-Length: \x0c" + n,
        "nul-before": lambda n: b"Content-Length: \x00" + n,
        "nul-after": lambda n: b"Content-Length: " + n + b"\x00",
        "nul-in-name": lambda n: b"Content-Length\x00: " + n,
        "no-colon": lambda n: b"Content-Length " + n,
        "semicolon": lambda n: b"Content-Length; " + n,
        "underscore": lambda n: b"Content_Length: " + n,
        "two-colons": lambda n: b"Content-Length:: " + n,
        "obs-text-after": lambda n: b"Content-Length: " + n + b"\xe9",
    }
    for name, make in spellings.items():
        with_length("field/cl-" + name, lambda n, make=make: [HOST, make(n)])
    # A field line that starts with blanks continues the line before it.
    with_length("fold/cl-continued", lambda n: [HOST, cl(b"1"), b" " + n])
    with_length("fold/cl-value-on-next-line", lambda n: [HOST, b"Content-Length:", b" " + n])
    with_length("fold/cl-tab-continued", lambda n: [HOST, cl(n), b"\t7"])
    with_length("fold/cl-first-field", lambda n: [b" " + cl(n), HOST])
    with_length("fold/other-field", lambda n: [HOST, b"X-Note: a", b" b", cl(n)])

    te_spellings = {
        "no-space": b"Transfer-Encoding:chunked",
        "lower": b"transfer-encoding: chunked",
        "space-before-colon": b"Transfer-Encoding : chunked",
        "tab-before-colon": b"Transfer-Encoding\t: chunked",
        "vt-after": b"Transfer-Encoding: chunked\x0b",
        "vt-before": b"Transfer-Encoding:\x0bchunked",
        "ff-after": b"Transfer-Encoding: chunked\x0c",
        "nul-before": b"Transfer-Encoding: \x00chunked",
        "no-colon": b"Transfer-Encoding chunked",
    }
    for name, line in te_spellings.items():
        add("field/te-%s/chunks" % name, head(role.start, [HOST, line]) + payloads["chunks"] + role.second)
        with_length("field/te-%s-and-length" % name, lambda n, line=line: [HOST, line, cl(n)], ("cl-te",))
    add("fold/te-after-host/chunks", head(role.start, [HOST, b" Transfer-Encoding: chunked"]) + payloads["chunks"]
        + role.second)
    add("fold/te-continued/chunks", head(role.start, [HOST, b"Transfer-Encoding: gzip,", b" chunked"])
        + payloads["chunks"] + role.second)
    add("fold/te-value-on-next-line/chunks", head(role.start, [HOST, b"Transfer-Encoding:", b" chunked"])
        + payloads["chunks"] + role.second)

    # Other fields: what a value may hold.
    values = {
        "ctl-\\x01": b"X-Note: a\x01b",
        "ctl-\\x7f": b"X-Note: a\x7fb",
        "ctl-\\x1b": b"X-Note: \x1b[31m",
        "obs-text": b"X-Note: caf\xc3\xa9",
        "empty": b"X-Note:",
        "blank": b"X-Note:   ",
        "space-in-name": b"X Note: a",
        "no-colon": b"X-Note a",
        "empty-name": b": a",
        "bare-cr": b"X-Note: a\rb",
    }
    for name, line in values.items():
        with_length("value-%s" % name, lambda n, line=line: [HOST, line, cl(n)])

    # Line ends.
    with_length("eol/lf-everywhere", lambda n: [HOST, cl(n)], eol=b"\n")
    with_length("eol/lf-then-crlf-end", lambda n: [HOST, cl(n)], eol=b"\n", end=b"\r\n")
    with_length("eol/crlf-then-lf-end", lambda n: [HOST, cl(n)], end=b"\n")
    for name, sep in {"cr": b"\r", "lfcr": b"\n\r", "crcr": b"\r\r", "crcrlf": b"\r\r\n"}.items():
        with_length("eol/host-%s" % name, lambda n, sep=sep: [HOST + sep + cl(n)])
        with_length("eol/end-%s" % name, lambda n: [HOST, cl(n)], end=sep)
    with_length("eol/end-lfcrlfcr", lambda n: [HOST, cl(n)], eol=b"\n", end=b"\r\n\r")
    with_length("eol/start-cr", lambda n: [HOST, cl(n)], start=role.start + b"\r")
    with_length("eol/cr-before-crlf", lambda n: [HOST, cl(n) + b"\r"])

    # Long lines: the engine holds 5999 characters of a line.
    with_length("long/cl-zeros", lambda n: [HOST, cl(b"0" * 6000 + n)])
    with_length("long/cl-blanks", lambda n: [HOST, b"Content-Length:" + b" " * 6000 + n])
    with_length("long/pad-field", lambda n: [HOST, b"X-Pad: " + b"a" * 6000, cl(n)])
    with_length("long/pad-field-one-over", lambda n: [HOST, b"X-Pad: " + b"a" * (5999 - 6), cl(n)])
    with_length("fits/pad-field-at-limit", lambda n: [HOST, b"X-Pad: " + b"a" * (5999 - 7), cl(n)])
    with_length("fits/cl-zeros", lambda n: [HOST, cl(b"0" * (5999 - 16 - len(n)) + n)])
    with_length("long/set-cookie", lambda n: [HOST, b"Set-Cookie: a=" + b"c" * 7000, cl(n)])
    with_length("long/host", lambda n: [HOST + b" " * 6000, cl(n)])
    with_length("long/connection", lambda n: [HOST, b"Connection: " + b"keep-alive, " * 500 + b"close", cl(n)])
    add("long/te-blanks/chunks", head(role.start, [HOST, b"Transfer-Encoding:" + b" " * 6000 + b"chunked"])
        + payloads["chunks"] + role.second)
    add("long/start-line/chunks", head(role.long_start, [HOST, cl(b"15")])
        + payloads["chunks"] + role.second, role.long_start, payloads["chunks"])

    # Content-Length values.
    length_values = {
        "leading-zero": lambda n: b"0" + n,
        "hex": lambda n: b"0x" + n,
        "plus": lambda n: b"+" + n,
        "minus": lambda n: b"-" + n,
        "suffix": lambda n: n + b"x",
        "two-numbers": lambda n: n + b" 6",
        "two-numbers-tab": lambda n: n + b"\t6",
        "decimal": lambda n: n + b".0",
        "exponent": lambda n: n + b"e0",
        "semicolon": lambda n: n + b";",
        "list-same": lambda n: n + b", " + n,
        "list-same-tight": lambda n: n + b"," + n,
        "list-differs": lambda n: n + b", 0",
        "list-differs-first": lambda n: b"0, " + n,
        "empty-elements-before": lambda n: b"," + n,
        "empty-elements-after": lambda n: n + b",",
        "empty-elements-between": lambda n: n + b",," + n,
        "empty": lambda n: b"",
        "comma": lambda n: b",",
        "huge": lambda n: b"99999999999999999999",
    }
    for name, make in length_values.items():
        with_length("length-value/%s" % name, lambda n, make=make: [HOST, cl(make(n))])
    with_length("length-fields/same", lambda n: [HOST, cl(n), cl(n)])
    with_length("length-fields/zero-first", lambda n: [HOST, cl(b"0"), cl(n)])
    with_length("length-fields/zero-last", lambda n: [HOST, cl(n), cl(b"0")])
    with_length("length-fields/list-and-field", lambda n: [HOST, cl(n), cl(n + b", " + n)])

    # Chunk sizes, chunk ends, the last chunk and trailers; the head says
    # chunked, and the chunks stand for "hello".
    def chunked(label, body):
        add(label, head(role.start, [HOST, te(b"chunked")]) + body + role.second)

    sizes = {
        "plain": b"5", "leading-zero": b"05", "upper": b"0005", "hex-prefix": b"0x5", "space-before": b" 5",
        "tab-before": b"\t5", "space-after": b"5 ", "tab-after": b"5\t", "two-numbers": b"5 6", "suffix": b"5g",
        "nul": b"5\x00", "vt": b"5\x0b", "plus": b"+5", "minus": b"-5", "empty": b"",
        "long-zeros": b"0" * 25 + b"5", "huge": b"f" * 17,
    }
    for name, size in sizes.items():
        chunked("chunk-size/%s" % name, size + b"\r\nhello\r\n0\r\n\r\n")
    extensions = {
        "ext": b"5;name", "ext-value": b"5;name=value", "ext-quoted": b'5;name="a b"', "bws-ext": b"5 ;name",
        "empty-ext": b"5;", "ext-\\x01": b"5;a\x01b", "ext-lf": b"5;a\nb", "ext-cr": b"5;a\rb",
        "bws-value": b"5;a = b", "two-exts": b"5;a;b=c", "quoted-pair": b'5;a="b\\"c"',
        "double-semicolon": b"5;;a", "no-name": b"5;=b", "empty-value": b"5;a=", "two-words": b"5;a=b c",
        "quote-then-text": b'5;a="b"c', "unterminated-quote": b'5;a="b', "escaped-end-quote": b'5;a="b\\"',
    }
    for name, size in extensions.items():
        chunked("chunk-ext/%s" % name, size + b"\r\nhello\r\n0\r\n\r\n")
    last_chunks = {
        "zero": b"0", "zeros": b"000", "hex-prefix": b"0x", "two-numbers": b"0 1", "ext": b"0;x", "space": b"0 ",
        "nul": b"0\x00", "one": b"1",
    }
    for name, last in last_chunks.items():
        chunked("last-chunk/%s" % name, b"5\r\nhello\r\n" + last + b"\r\n\r\n")
    chunk_ends = {
        "size-lf": b"5\nhello\r\n0\r\n\r\n",
        "size-cr": b"5\rhello\r\n0\r\n\r\n",
        "size-crcrlf": b"5\r\r\nhello\r\n0\r\n\r\n",
        "data-lf": b"5\r\nhello\n0\r\n\r\n",
        "data-cr": b"5\r\nhello\r0\r\n\r\n",
        "data-nothing": b"5\r\nhello0\r\n\r\n",
        "data-extra": b"5\r\nhelloX\r\n0\r\n\r\n",
        "data-blank-line": b"5\r\nhello\r\n\r\n0\r\n\r\n",
        "last-lf": b"5\r\nhello\r\n0\n\r\n",
        "trailer-end-lf": b"5\r\nhello\r\n0\r\n\n",
        "trailer": b"5\r\nhello\r\n0\r\nX-Check: 1\r\n\r\n",
        "trailer-lf": b"5\r\nhello\r\n0\r\nX-Check: 1\n\r\n",
        "trailer-no-colon": b"5\r\nhello\r\n0\r\nX-Check 1\r\n\r\n",
        "trailer-space-before-colon": b"5\r\nhello\r\n0\r\nX-Check : 1\r\n\r\n",
        "trailer-fold": b"5\r\nhello\r\n0\r\nX-Check: 1\r\n 2\r\n\r\n",
        "trailer-ctl": b"5\r\nhello\r\n0\r\nX-Check: \x0b1\r\n\r\n",
        "trailer-bare-cr": b"5\r\nhello\r\n0\r\nX-Check: 1\rX: 2\r\n\r\n",
        "trailer-length": b"5\r\nhello\r\n0\r\nContent-Length: 40\r\n\r\n",
    }
    for name, body in chunk_ends.items():
        chunked("chunk-end/%s" % name, body)

    # Transfer-Encoding: one list over all its fields, in which chunked
    # counts only last and once.
    codings = {
        "chunked": [b"chunked"], "case": [b"Chunked"], "upper": [b"CHUNKED"],
        "chunked-identity": [b"chunked, identity"], "chunked-gzip": [b"chunked, gzip"],
        "gzip-chunked": [b"gzip, chunked"], "identity-chunked": [b"identity, chunked"],
        "chunked-chunked": [b"chunked, chunked"], "parameter": [b"chunked;x=1"], "bws-parameter": [b"chunked ;x=1"],
        "empty-elements/after": [b"chunked,"], "empty-elements/before": [b", chunked"],
        "empty-elements/both": [b" , chunked , "], "identity": [b"identity"], "gzip": [b"gzip"],
        "prefix": [b"xchunked"], "suffix": [b"chunkedx"], "quoted": [b'"chunked"'], "space-list": [b"chunked identity"],
        "empty": [b""], "comma": [b","], "commas": [b" , , "],
        "two-fields/chunked-identity": [b"chunked", b"identity"], "two-fields/chunked-gzip": [b"chunked", b"gzip"],
        "two-fields/gzip-chunked": [b"gzip", b"chunked"], "two-fields/chunked-chunked": [b"chunked", b"chunked"],
        "two-fields/identity-chunked": [b"identity", b"chunked"], "two-fields/chunked-empty": [b"chunked", b""],
        "two-fields/chunked-comma": [b"chunked", b","],
    }
    for name, fields in codings.items():
        te_lines = [te(v) for v in fields]
        add("te/%s/chunks" % name, head(role.start, [HOST] + te_lines) + payloads["chunks"] + role.second)
        with_length("te/%s" % name, lambda n, te_lines=te_lines: [HOST] + te_lines + [cl(n)], ("cl-te",))
    for name, payload in (("chunks", payloads["chunks"]), ("cl-te", payloads["cl-te"])):
        fields = [HOST, te(b"chunked")] + ([cl(num(len(payload)))] if name == "cl-te" else [])
        add("te/http10/" + name, head(role.start10, fields) + payload + role.second, role.start10)

    if role is SERVER:
        # Request lines.
        request_lines = {
            "http11": b"POST /first HTTP/1.1", "http10": b"POST /first HTTP/1.0", "http09": b"POST /first HTTP/0.9",
            "http00": b"POST /first HTTP/0.0",
            "http12": b"POST /first HTTP/1.2", "http20": b"POST /first HTTP/2.0", "http110": b"POST /first HTTP/1.10",
            "http011": b"POST /first HTTP/01.1", "http1": b"POST /first HTTP/1", "http1-dot": b"POST /first HTTP/1.",
            "http111": b"POST /first HTTP/1.1.1", "lower-name": b"POST /first http/1.1",
            "mixed-name": b"POST /first Http/1.1", "space-in-version": b"POST /first HTTP/ 1.1",
            "space-before-slash": b"POST /first HTTP /1.1", "trailing-space": b"POST /first HTTP/1.1 ",
            "trailing-tab": b"POST /first HTTP/1.1\t", "two-spaces-after-method": b"POST  /first HTTP/1.1",
            "two-spaces-before-version": b"POST /first  HTTP/1.1", "tab-after-method": b"POST\t/first HTTP/1.1",
            "tab-before-version": b"POST /first\tHTTP/1.1", "leading-space": b" POST /first HTTP/1.1",
            "space-in-target": b"POST /fi rst HTTP/1.1", "no-version": b"POST /first", "method-only": b"POST",
            "extra-word": b"POST /first HTTP/1.1 x", "bad-method": b"PO(ST /first HTTP/1.1",
            "del-in-target": b"POST /fir\x7fst HTTP/1.1", "obs-text-in-target": b"POST /caf\xc3\xa9 HTTP/1.1",
            "absolute-form": b"POST http://example.org/first HTTP/1.1",
            "status-line": b"HTTP/1.1 200 OK",
        }
        for name, line in request_lines.items():
            with_length("request-line/%s" % name, lambda n: [HOST, cl(n)], ("hidden",), start=line)

        # Host.
        hosts = {
            "none": [], "two-same": [HOST, HOST], "two-different": [HOST, b"Host: other.example"],
            "empty": [b"Host:"], "lower": [b"host: example.org"], "space-before-colon": [b"Host : example.org"],
        }
        for name, fields in hosts.items():
            with_length("host/%s" % name, lambda n, fields=fields: fields + [cl(n)], ("hidden",))
        with_length("host/http10-none", lambda n: [cl(n)], ("hidden",), start=b"POST /first HTTP/1.0")
        with_length("host/http20-none", lambda n: [cl(n)], ("hidden",), start=b"POST /first HTTP/2.0")
        with_length("host/absolute-form-none", lambda n: [cl(n)], ("hidden",),
                    start=b"POST http://example.org/first HTTP/1.1")

        # Closing: a request after which the connection ends is the last read.
        closing = {
            "close": (b"GET /first HTTP/1.1", [HOST, b"Connection: close"]),
            "close-case": (b"GET /first HTTP/1.1", [HOST, b"Connection: Close"]),
            "close-no-space": (b"GET /first HTTP/1.1", [HOST, b"Connection:close"]),
            "close-in-list": (b"GET /first HTTP/1.1", [HOST, b"Connection: keep-alive, close"]),
            "close-comma": (b"GET /first HTTP/1.1", [HOST, b"Connection: close,"]),
            "close-vt": (b"GET /first HTTP/1.1", [HOST, b"Connection: close\x0b"]),
            "close-nul": (b"GET /first HTTP/1.1", [HOST, b"Connection: close\x00"]),
            "close-vt-before": (b"GET /first HTTP/1.1", [HOST, b"Connection: \x0bclose"]),
            "close-tab": (b"GET /first HTTP/1.1", [HOST, b"Connection: close\t"]),
            "closex": (b"GET /first HTTP/1.1", [HOST, b"Connection: closex"]),
            "keep-alive": (b"GET /first HTTP/1.1", [HOST, b"Connection: keep-alive"]),
            "http10": (b"GET /first HTTP/1.0", []),
            "http10-keep-alive": (b"GET /first HTTP/1.0", [b"Connection: keep-alive"]),
            "http10-close": (b"GET /first HTTP/1.0", [b"Connection: close"]),
            "http09": (b"GET /first HTTP/0.9", [HOST]),
            "http00": (b"GET /first HTTP/0.0", [HOST]),
            # A response's close is no request's: it is refused with its 400.
            "status-line-close": (b"HTTP/1.1 200 OK", [HOST, b"Connection: close"]),
        }
        for name, (line, fields) in closing.items():
            add("closing/%s" % name, head(line, fields) + role.second, line)
    else:
        # Status lines.
        status_lines = {
            "plain": b"HTTP/1.1 200 OK", "empty-reason": b"HTTP/1.1 200 ", "no-reason": b"HTTP/1.1 200",
            "blank-reason": b"HTTP/1.1 200  ", "tab-in-reason": b"HTTP/1.1 200 O\tK",
            "obs-text-reason": b"HTTP/1.1 200 \xe9", "two-spaces": b"HTTP/1.1  200 OK",
            "tab-after-version": b"HTTP/1.1\t200 OK", "leading-space": b" HTTP/1.1 200 OK",
            "status-two-digits": b"HTTP/1.1 20 OK", "status-four-digits": b"HTTP/1.1 2000 OK",
            "status-letters": b"HTTP/1.1 2x0 OK", "status-099": b"HTTP/1.1 099 OK", "status-000": b"HTTP/1.1 000 OK",
            "status-599": b"HTTP/1.1 599 OK", "status-600": b"HTTP/1.1 600 OK", "lower-name": b"http/1.1 200 OK",
            "http10": b"HTTP/1.0 200 OK", "http09": b"HTTP/0.9 200 OK", "http00": b"HTTP/0.0 200 OK",
            "http12": b"HTTP/1.2 200 OK", "http20": b"HTTP/2.0 200 OK",
            "http110": b"HTTP/1.10 200 OK", "http1": b"HTTP/1 200 OK",
        }
        for name, line in status_lines.items():
            with_length("status-line/%s" % name, lambda n: [HOST, cl(n)], ("hidden",), start=line)

        # Responses without body, and an interim one before the final.
        add("bodiless/204-length", head(b"HTTP/1.1 204 No Content", [cl(b"5")]) + role.second,
            b"HTTP/1.1 204 No Content")
        add("bodiless/304-chunked", head(b"HTTP/1.1 304 Not Modified", [te(b"chunked")]) + role.second,
            b"HTTP/1.1 304 Not Modified")
        add("bodiless/304-gzip", head(b"HTTP/1.1 304 Not Modified", [te(b"gzip, chunked")]) + role.second,
            b"HTTP/1.1 304 Not Modified")
        add("bodiless/100-then-200",
            b"HTTP/1.1 100 Continue\r\n\r\n" + head(role.start, [cl(b"5")]) + b"hello" + role.second,
            b"HTTP/1.1 100 Continue")
        # No request here asks for an upgrade, so a 101 ends what HTTP reads.
        add("bodiless/101-then-200",
            b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n" + head(role.start, [cl(b"5")]) + b"hello"
            + role.second, b"HTTP/1.1 101 Switching Protocols")

        # Closing: a response after which the connection ends is the last read.
        closing = {
            "close": (role.start, [b"Connection: close"]),
            "close-case": (role.start, [b"Connection: Close"]),
            "close-in-list": (role.start, [b"Connection: keep-alive, close"]),
            "close-comma": (role.start, [b"Connection: close,"]),
            "folded-close": (role.start, [b"Connection: keep-alive,", b" close"]),
            "closex": (role.start, [b"Connection: closex"]),
            "keep-alive": (role.start, [b"Connection: keep-alive"]),
            "http10": (role.start10, []),
            "http10-keep-alive": (role.start10, [b"Connection: keep-alive"]),
            "http09": (b"HTTP/0.9 200 OK", []),
            "http00": (b"HTTP/0.0 200 OK", []),
        }
        for name, (line, fields) in closing.items():
            add("closing/%s" % name, head(line, fields + [cl(b"5")]) + b"hello" + role.second, line, b"hello")
    return out


def cases():
    """Every case of both roles, in a fixed order."""
    return cases_of(SERVER) + cases_of(CLIENT)


def answers_400(conn):
    """After a protocol error: whether h11 lets the server answer it with
    a 400, as it does while no response has begun (RFC 9110 section
    15.5.1)."""
    try:
        conn.send(h11.Response(status_code=400, headers=[("Content-Length", "0"), ("Connection", "close")]))
    except h11.LocalProtocolError:
        return False
    return True


def reference(case):
    """h11 on the other side: as a server that answers every request with
    an empty 200 (or a 400 when it fails where h11 lets it answer), or as a
    client that asks GET / before every response."""
    client = case.role is CLIENT
    conn = h11.Connection(h11.CLIENT if client else h11.SERVER)

    def ask():
        conn.send(h11.Request(method="GET", target="/", headers=[("Host", "example.org")]))
        conn.send(h11.EndOfMessage())

    if client:
        ask()
    conn.receive_data(case.data)
    messages = []
    while True:
        try:
            event = conn.next_event()
        except h11.RemoteProtocolError:
            return Outcome(messages, "rejected" if not client and answers_400(conn) else "error")
        if event is h11.NEED_DATA:
            return Outcome(messages, "open")
        if event is h11.PAUSED or isinstance(event, h11.ConnectionClosed):
            return Outcome(messages, "closed")
        if isinstance(event, h11.Request):
            line = event.method + b" " + event.target + b" HTTP/" + event.http_version
            messages.append([line, b"", False])
        elif isinstance(event, (h11.Response, h11.InformationalResponse)):
            line = b"HTTP/" + event.http_version + b" " + num(event.status_code) + b" " + event.reason
            messages.append([line, b"", isinstance(event, h11.InformationalResponse)])
        elif isinstance(event, h11.Data):
            messages[-1][1] += bytes(event.data)
        elif isinstance(event, h11.EndOfMessage):
            messages[-1][2] = True
            if not client:
                conn.send(h11.Response(status_code=200, headers=[("Content-Length", "0")]))
                conn.send(h11.EndOfMessage())
            if conn.our_state is h11.DONE and conn.their_state is h11.DONE:
                conn.start_next_cycle()
                if client:
                    ask()
            else:
                return Outcome(messages, "closed")


def parse_driver_outcome(text):
    messages = []
    state = None
    violations = []
    for item in text.split():
        kind, _, rest = item.partition(":")
        if kind == "M":
            line, body, complete = rest.split(":")
            messages.append([bytes.fromhex(line), bytes.fromhex(body), complete == "1"])
        elif kind == "V":
            violations.append(rest)
        elif kind == "S":
            state = rest
    return Outcome(messages, state, violations)


def verdict(engine, ref):
    """"same", "stricter" (the engine delivers a part of what the reference
    delivers and does not read on where the reference ended) or "looser"."""
    if engine == ref:
        return "same"
    mine, theirs = engine.messages, ref.messages
    if len(mine) > len(theirs) or any(mine[i] != theirs[i] for i in range(len(mine) - 1)):
        return "looser"
    if mine:
        last, other = mine[-1], theirs[len(mine) - 1]
        if last[0] != other[0] or not other[1].startswith(last[1]):
            return "looser"
        if last != other and (last[2] or not engine.ended()):
            return "looser"  # another end of the body, or a body that would go on
    if not engine.ended() and ref.ended():
        return "looser"
    return "stricter"


def delivers_all(engine, ref):
    """Whether the engine delivered every message the reference delivered,
    identically: the same start line and body, complete where the
    reference completed it; of a last message the reference left
    incomplete, at least the bytes it delivered."""
    if len(engine.messages) < len(ref.messages):
        return False
    for mine, theirs in zip(engine.messages, ref.messages):
        if mine[0] != theirs[0]:
            return False
        if theirs[2] and mine[1:] != theirs[1:]:
            return False
        if not theirs[2] and not mine[1].startswith(theirs[1]):
            return False
    return True


def allowance(label):
    for allow in ALLOWED:
        if re.match(allow.pattern, label):
            return allow
    return None


def judge(case, whole, single, ref, used):
    """The failures of one case."""
    if not whole.exactly(single):
        return ["one block gave %r, a byte at a time %r" % (whole, single)]
    failures = []
    for run, outcome in (("one block", whole), ("a byte at a time", single)):
        if outcome.violations:
            failures.append("the driver's checks %s failed fed %s: %r" % (", ".join(outcome.violations), run, outcome))
    found = verdict(whole, ref)
    allow = allowance(case.label)
    if found == "same":
        if allow:
            failures.append("the same as the reference now, but %r pins a difference: drop the case from it"
                            % allow.pattern)
        return failures
    if allow is None:
        return failures + ["%s than the reference\n    engine    %r\n    reference %r" % (found, whole, ref)]
    used.add(allow.pattern)
    if allow.kind != found:
        failures.append("%s than the reference, but %r allows %s" % (found, allow.pattern, allow.kind))
    for side, outcome, pinned in (("engine", whole, allow.engine(case)), ("reference", ref, allow.reference(case))):
        if not outcome.exactly(pinned):
            failures.append("the %s delivered %r, %r pins %r" % (side, outcome, allow.pattern, pinned))
    if found == "looser" and not delivers_all(whole, ref):
        failures.append("looser, yet not every message the reference delivered is delivered alike:\n"
                        "    engine    %r\n    reference %r" % (whole, ref))
    return failures


def write_seeds(corpus, all_cases):
    targets = {SERVER: "http_rx_server", CLIENT: "http_rx_client"}
    for target in targets.values():
        os.makedirs(os.path.join(corpus, target), exist_ok=True)
    for case in all_cases:
        name = "framing_" + re.sub(r"[^A-Za-z0-9]+", "_", case.label.split(":", 1)[1])
        with open(os.path.join(corpus, targets[case.role], name), "wb") as f:
            f.write(b"\x00" + case.data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver")
    parser.add_argument("--show", action="store_true", help="print every case's outcomes")
    parser.add_argument("--write-seeds", metavar="CORPUS_DIR")
    args = parser.parse_args()

    all_cases = cases()
    labels = [case.label for case in all_cases]
    if len(set(labels)) != len(labels):
        sys.exit("duplicate case labels")
    if args.write_seeds:
        write_seeds(args.write_seeds, all_cases)
        return 0
    if not args.driver:
        parser.error("--driver is needed")

    feed = "".join("%s %s\n" % (case.role.name, case.data.hex()) for case in all_cases)
    run = subprocess.run([args.driver], input=feed.encode(), capture_output=True, timeout=120)
    if run.returncode != 0:
        sys.exit("driver failed: %s" % run.stderr.decode(errors="replace"))
    lines = run.stdout.decode().splitlines()
    if len(lines) != len(all_cases):
        sys.exit("driver gave %d outcomes for %d cases" % (len(lines), len(all_cases)))

    failures = []
    used = set()
    counts = {"same": 0, "stricter": 0, "looser": 0}
    for case, line in zip(all_cases, lines):
        whole_text, single_text = line.split("\t")
        whole, single = parse_driver_outcome(whole_text), parse_driver_outcome(single_text)
        ref = reference(case)
        counts[verdict(whole, ref)] += 1
        if args.show:
            print("%-50s %-8s engine %r\n%50s reference %r" % (case.label, verdict(whole, ref), whole, "", ref))
        failures += ["%s: %s" % (case.label, failure) for failure in judge(case, whole, single, ref, used)]
    for allow in ALLOWED:
        if allow.pattern not in used:
            failures.append("allowed difference %r (%s) no longer shows: drop it from ALLOWED"
                            % (allow.pattern, allow.kind))
    print("%d cases: %d same as the reference, %d stricter, %d looser"
          % (len(all_cases), counts["same"], counts["stricter"], counts["looser"]))
    for failure in failures:
        print("FAIL " + failure)
    print("%d failures" % len(failures) if failures else "all agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
