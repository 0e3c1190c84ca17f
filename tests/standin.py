#!/usr/bin/python3
"""A stand-in for the e-book library's search service, for tests and the demo.

A real HTTPS server on loopback speaking keep-alive HTTP/1.1. It answers the
search path /ebook/web/search/search4HomePage with result pages taken from a
scenario, or from a sample catalogue, and records every request exactly as it
arrived.

Run it with /usr/bin/python3 (the standard library and Debian's python3-brotli):

  standin.py --catalogue --port-file PORTFILE [--certdir DIR] [--bind ADDRESS]
  standin.py --scenario SCENARIO.json --port-file PORTFILE --log LOG.jsonl [--certdir DIR]

Addresses. By default it listens on both loopback addresses, 127.0.0.1 and
::1, on the same port, so that a client reaching it as localhost finds it
whichever address the name gives first: Debian's installer names localhost
as ::1 too, and a client that tries only the first address (a SOCKS proxy
resolving the name, for one) then takes ::1. Where loopback has no IPv6
(::1 cannot be bound: no such address, or no IPv6 at all), it listens on
127.0.0.1 alone, which is all that localhost gives there. --bind 127.0.0.1 or
--bind ::1 makes it listen on that one address only.

Certificates. --certdir DIR holds ca.pem (the CA to trust: hand it to the
program as CURL_CA_BUNDLE) and server.pem/server.key (SAN DNS:localhost,
IP:127.0.0.1 and IP:::1). Missing files are made with the openssl CLI; without --certdir
they go to a fresh temporary directory, whose path is printed. Nothing
key-like lives in the repository. --certificate expired (valid in 2020 only)
or --certificate othername (for portal.example.net only) serves one signed by
the same CA that TLS must refuse; --tls 1.0 or 1.1 offers only that old TLS.

Readiness. Once listening, the server writes its port number to PORTFILE
(atomically: the file appears complete) and prints one line
"standin listening on PORT ca CA" on standard output. Port 0 (the default)
takes any free port. SIGTERM or SIGINT stops it; SIGUSR1 releases every page
that is being held back at that moment (see "hold").

Scenario: a JSON object (re-read whenever its file changes, so a running
server can be handed a new one).

  {
    "pages":   {"1": PAGE, "2": PAGE, "-2": PAGE, ...},
    "default": PAGE,           # for any page not listed
    "catalogue": {"seed": 7, "books": 360},   # optional, see below
    "kept_alive": "drop"       # optional, see below
  }

A page is picked by the value of the request's last "currentPage" parameter,
exactly as written (so "0", "-2", "9223372036854775807"). Without a match in
"pages": "default" if given, else the catalogue if the scenario has one, else
a 404 whose body holds no total. Paths other than the search path get a 404.

PAGE, every field optional:

  "body"          text of the body, sent in "body_encoding" (default "utf-8";
                  any Python codec, e.g. "gbk"); a lone surrogate U+DC80..U+DCFF
                  in the text stands for the raw byte 0x80..0xFF
  "body_b64"      the body as base64 bytes, instead of "body"
  "body_parts"    a list of {"text": ..., "repeat": N} or {"b64": ..., "repeat": N},
                  joined; for very large bodies
  "template"      true: "{{page}}" and "{{keyword}}" in the body text are
                  replaced by the requested page and keyword
  "status"        HTTP status, default 200
  "coding"        "gzip", "deflate" (zlib), "rawdeflate", "br", or "identity"
                  (default): the body is compressed so and labelled with
                  Content-Encoding (nothing for identity)
  "label"         a Content-Encoding header to send instead of the coding's
                  own name (e.g. label "br" on an identity body: a lying coding)
  "corrupt"       true: after the coding's header, every byte of the coded body
                  is replaced by 0xFF, so the body cannot be decoded
  "truncate"      send only the first N bytes of the coded body (Content-Length
                  says N): a well-framed but truncated body
  "charset"       the charset declared in Content-Type, default "utf-8";
                  null for "text/html" with no charset
  "content_type"  default "text/html"
  "headers"       extra response header lines, e.g. ["X-A: 1"]
  "set_cookie"    one Set-Cookie value or a list of them
  "chunked"       true: chunked transfer coding instead of Content-Length
  "length"        a Content-Length to send instead of the body's own length
  "endless"       true: the (coded) body is sent again and again and never
                  ends, each piece made as it is sent: chunked with "chunked",
                  under the "length" if given, else delimited by the close of
                  the connection (no length, "Connection: close")
  "trickle"       {"pieces": P, "seconds": S}: the headers at once, then the
                  body in P pieces (default 8), each S seconds (default 0.5)
                  after the one before
  "bomb"          N: the body is N zero bytes in the "coding" gzip (members of
                  1 MiB each, one after the other) or br, made without ever
                  holding the N bytes
  "close"         true: answer with "Connection: close" and close afterwards
  "close_quietly" true: close the connection right after the answer without
                  saying so beforehand (as a server with a very short
                  keep-alive time does): TLS close_notify, then FIN
  "drop"          "before-answer": close the connection without answering;
                  "after-headers": send the headers, then close;
                  "mid-body": send the headers and half the body, then close
  "hold"          {"seconds": S} and/or {"until": PATH}: before answering, wait
                  S seconds (default 60), until PATH exists, or until SIGUSR1,
                  whichever comes first

"kept_alive": "drop" makes every connection serve one request only, without
saying so: a request that comes on a kept-alive connection (not the first on
its connection) is read, logged and answered by closing the connection, as a
service does that closes an idle connection just as the next request goes out.

Catalogue: a few hundred books with Chinese titles, made deterministically
from the seed. A request's keyword (the first "keywords" parameter) selects
the books whose title or author holds it (letter case ignored); page N lists
the N-th 15 of them, pages below 1 list the first 15, pages past the end none.
Every page carries the total as "共N本".

Request log (--log), one JSON object a line, written and flushed as it
happens. Byte strings are given as latin-1 text, so each character is one byte:
  {"event": "connect", "conn": 1}
  {"event": "tls-error", "conn": 1, "error": "..."}
  {"event": "request", "conn": 1, "seq": 1, "line": "GET /... HTTP/1.1",
   "headers": ["user-agent: ...", ...], "page": "1", "keyword": "python"}
  {"event": "hold", "conn": 1, "seq": 1}        (the page is now held back)
  {"event": "answer", "conn": 1, "seq": 1, "status": 200}
  {"event": "close", "conn": 1}
"conn" numbers the TCP connections from 1 in the order they were accepted;
"seq" numbers the requests of the whole run. "page" and "keyword" are the
decoded currentPage and keywords values (for convenience; "line" is the truth).
"""

import argparse
import base64
import errno
import gzip
import html
import json
import os
import random
import signal
import socket
import socketserver
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.parse
import zlib

SEARCH_PATH = "/ebook/web/search/search4HomePage"
BOOKS_PER_PAGE = 15
MAX_HEADER_BYTES = 1 << 20


# --- certificates -----------------------------------------------------------


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


# RSA keys: Wine's certificate chain check rejects an ECDSA signature whose r
# or s happens to be shorter than the curve's size (one in a hundred or so),
# which made runs of the Windows program under Wine fail at random.
def makeca(directory, name="ca"):
    """Makes a throwaway CA, NAME.pem and NAME.key, in DIRECTORY."""
    os.makedirs(directory, exist_ok=True)
    pem = os.path.join(directory, name + ".pem")
    key = os.path.join(directory, name + ".key")
    if not (os.path.exists(pem) and os.path.exists(key)):
        _openssl("req", "-x509", "-newkey", "rsa:2048",
                 "-nodes", "-keyout", key, "-out", pem, "-days", "2",
                 "-subj", "/CN=ebooklist stand-in test CA " + name,
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return pem, key


def makecerts(directory):
    """Makes ca.pem/ca.key and a server certificate signed by it,
    server.pem/server.key, valid for localhost, 127.0.0.1 and ::1. Files that exist
    are kept. Returns (ca.pem, server.pem, server.key)."""
    capem, cakey = makeca(directory)
    pem = os.path.join(directory, "server.pem")
    key = os.path.join(directory, "server.key")
    if not (os.path.exists(pem) and os.path.exists(key)):
        csr = os.path.join(directory, "server.csr")
        ext = os.path.join(directory, "server.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
                    "basicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\n")
        _openssl("req", "-new", "-newkey", "rsa:2048",
                 "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
        _openssl("x509", "-req", "-in", csr, "-CA", capem, "-CAkey", cakey,
                 "-CAcreateserial", "-out", pem, "-days", "2", "-extfile", ext)
    return capem, pem, key


# Certificates that TLS must refuse, each signed by ca.pem: (file name, its
# names, its validity as openssl ca's start and end dates, or None for two
# days from now).
_WRONG = {
    "expired": ("expired", "DNS:localhost,IP:127.0.0.1,IP:::1",
                ("20200101000000Z", "20200102000000Z")),
    "othername": ("othername", "DNS:portal.example.net", None),
}


def makewrong(directory, kind):
    """Makes the server certificate KIND of _WRONG, KIND.pem/KIND.key, in
    DIRECTORY, signed by ca.pem (made first). Returns (pem, key)."""
    capem, cakey = makeca(directory)
    name, names, dates = _WRONG[kind]
    pem = os.path.join(directory, name + ".pem")
    key = os.path.join(directory, name + ".key")
    if os.path.exists(pem) and os.path.exists(key):
        return pem, key
    work = tempfile.mkdtemp(prefix="standin-ca-", dir=directory)
    csr = os.path.join(work, "server.csr")
    _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
             "-subj", "/CN=" + names.split(",")[0].split(":", 1)[1])
    # openssl ca, unlike openssl x509, takes any start and end date.
    config = os.path.join(work, "ca.cnf")
    with open(os.path.join(work, "index.txt"), "w"):
        pass
    with open(os.path.join(work, "serial"), "w") as f:
        f.write("{:016X}\n".format(int(time.time() * 1000)))
    with open(config, "w") as f:
        f.write("[ca]\ndefault_ca = d\n[d]\ndatabase = {w}/index.txt\nnew_certs_dir = {w}\n"
                "serial = {w}/serial\ndefault_md = sha256\npolicy = p\ncopy_extensions = none\n"
                "x509_extensions = e\n[p]\ncommonName = supplied\n[e]\nsubjectAltName = {n}\n"
                "basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                "extendedKeyUsage = serverAuth\n".format(w=work, n=names))
    when = ["-startdate", dates[0], "-enddate", dates[1]] if dates else ["-days", "2"]
    _openssl("ca", "-batch", "-notext", "-config", config, "-cert", capem, "-keyfile", cakey,
             "-in", csr, "-out", pem, *when)
    return pem, key


# --- the sample catalogue ---------------------------------------------------

# Python comes up more often, so that the default keyword finds three pages.
_TOPICS = ["Python", "Python", "Java", "C++", "Go", "Rust", "Linux", "SQL", "JavaScript",
           "数据结构", "算法", "机器学习", "深度学习", "操作系统", "计算机网络",
           "编译原理", "数据库", "人工智能", "信息安全", "软件工程", "分布式系统"]
_FORMS = ["{t}编程入门", "深入浅出{t}", "{t}实战（第{n}版）", "{t}核心技术",
          "{t}从入门到精通", "{t}程序设计教程", "精通{t}", "{t}高级编程",
          "{t}与数据分析", "{t}权威指南", "{t}设计模式", "{t}项目开发实例",
          "{t}&amp;{u}对照学习", "{t}面试宝典"]
_SURNAMES = "王李张刘陈杨黄赵周吴徐孙马朱胡郭何林罗高"
_GIVEN = "伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华"
_PUBLISHERS = ["清华大学出版社", "人民邮电出版社", "机械工业出版社", "电子工业出版社",
               "高等教育出版社", "科学出版社"]


def catalogue(seed=7, books=360):
    """The sample catalogue: a list of dicts with id, title, author,
    publisher and year, the same for the same seed."""
    rng = random.Random(seed)
    ids = rng.sample(range(100000, 999999), books)
    out = []
    for bookid in ids:
        topic = rng.choice(_TOPICS)
        other = rng.choice([t for t in _TOPICS if t != topic])
        title = rng.choice(_FORMS).format(t=topic, u=other, n=rng.randint(2, 5))
        author = rng.choice(_SURNAMES) + "".join(rng.choice(_GIVEN)
                                                 for _ in range(rng.randint(1, 2)))
        out.append({"id": str(bookid), "title": title, "author": author,
                    "publisher": rng.choice(_PUBLISHERS),
                    "year": rng.randint(2005, 2023)})
    return out


def catalogue_find(books, keyword):
    key = keyword.casefold()
    return [b for b in books if key in b["title"].casefold() or key in b["author"].casefold()]


def resultpage(total, books, keyword="", page=1):
    """A result page as the service's search page would show it: the total
    as "共N本", and per book a toview link whose title attribute stands on
    the next, indented line. BOOKS is a list of (id, title) pairs or dicts."""
    rows = []
    for book in books:
        if isinstance(book, dict):
            bookid, title = book["id"], book["title"]
            author = book.get("author", "佚名")
            meta = "{} / {}".format(book.get("publisher", ""), book.get("year", ""))
        else:
            bookid, title = book
            author, meta = "佚名", ""
        rows.append(
            '    <li class="book-item">\n'
            '      <div class="cover"><img src="/ebook/cover/{id}.jpg" alt=""></div>\n'
            '      <div class="info">\n'
            '        <h3><a href="javascript:void(0)" onclick="toview(\'{id}\')"\n'
            '               title="{title}">{title}</a></h3>\n'
            '        <p class="author">作者：{author}</p>\n'
            '        <p class="meta">{meta}</p>\n'
            '      </div>\n'
            '    </li>\n'.format(id=bookid, title=title, author=author, meta=meta))
    return (
        '<!DOCTYPE html>\n<html>\n<head>\n<meta charset="utf-8">\n'
        '<title>电子书检索</title>\n</head>\n<body>\n'
        '  <form id="searchForm" action="' + SEARCH_PATH + '" method="get">\n'
        '    <input type="text" name="keywords" value="' + html.escape(keyword) + '">\n'
        '  </form>\n'
        '  <div class="result-summary">检索到<span class="count">共' + str(total) + '本</span>电子书</div>\n'
        '  <ul class="book-list">\n' + "".join(rows) + '  </ul>\n'
        '  <div class="pager">第' + str(page) + '页</div>\n'
        '</body>\n</html>\n')


def catalogue_page(books, keyword, page):
    found = catalogue_find(books, keyword)
    try:
        number = int(page)
    except ValueError:
        number = 1
    first = max(number, 1) - 1
    chosen = found[first * BOOKS_PER_PAGE:(first + 1) * BOOKS_PER_PAGE] \
        if first * BOOKS_PER_PAGE < len(found) else []
    return resultpage(len(found), chosen, keyword, page)


# --- answering --------------------------------------------------------------


def query_values(target):
    """(keyword, page) from a request target: the first keywords value,
    decoded, and the last currentPage value as written."""
    _, _, query = target.partition("?")
    keyword, page = "", None
    start = "keywords="
    if query.startswith(start):
        end = query.find("&keywords4srch=")
        raw = query[len(start):] if end < 0 else query[len(start):end]
        keyword = urllib.parse.unquote(raw, errors="replace")
    for part in query.split("&"):
        if part.startswith("currentPage="):
            page = part[len("currentPage="):]
    return keyword, page


def page_body(reply, keyword, page):
    if "body_b64" in reply:
        return base64.b64decode(reply["body_b64"])
    encoding = reply.get("body_encoding", "utf-8")
    if "body_parts" in reply:
        pieces = []
        for part in reply["body_parts"]:
            piece = base64.b64decode(part["b64"]) if "b64" in part \
                else part["text"].encode(encoding)
            pieces.append(piece * part.get("repeat", 1))
        return b"".join(pieces)
    text = reply.get("body", "")
    if reply.get("template"):
        text = text.replace("{{page}}", str(page)).replace("{{keyword}}", keyword)
    return text.encode(encoding, errors="surrogateescape")


def bomb_body(size, coding):
    """SIZE zero bytes coded in CODING (gzip or br), without holding them."""
    block = 1 << 20
    if coding == "gzip":
        member = gzip.compress(bytes(block), mtime=0)
        return member * (size // block) + gzip.compress(bytes(size % block), mtime=0)
    if coding == "br":
        import brotli  # Debian's python3-brotli
        compressor = brotli.Compressor(quality=1)
        zeros = bytes(block)
        out = [compressor.process(zeros) for _ in range(size // block)]
        return b"".join(out) + compressor.process(bytes(size % block)) + compressor.finish()
    raise ValueError("no bomb in coding " + repr(coding))


def code_body(body, coding):
    if coding in (None, "", "identity"):
        return body, 0
    if coding == "gzip":
        return gzip.compress(body, mtime=0), 10
    if coding == "deflate":
        return zlib.compress(body), 2
    if coding == "rawdeflate":
        c = zlib.compressobj(wbits=-15)
        return c.compress(body) + c.flush(), 0
    if coding == "br":
        import brotli  # Debian's python3-brotli
        return brotli.compress(body), 0
    raise ValueError("unknown coding " + repr(coding))


class Scenario:
    """The scenario file, re-read when it changes."""

    def __init__(self, path, fixed=None):
        self.path = path
        self.lock = threading.Lock()
        self.stamp = None
        self.data = fixed if fixed is not None else {}
        self.books = None
        self.books_key = None

    def current(self):
        with self.lock:
            if self.path:
                st = os.stat(self.path)
                stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
                if stamp != self.stamp:
                    with open(self.path, encoding="utf-8") as f:
                        self.data = json.load(f)
                    self.stamp = stamp
            cat = self.data.get("catalogue")
            if cat is not None:
                key = (cat.get("seed", 7), cat.get("books", 360))
                if key != self.books_key:
                    self.books = catalogue(*key)
                    self.books_key = key
            return self.data, self.books


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8") if path else None
        self.lock = threading.Lock()

    def write(self, **record):
        if self.file is None:
            return
        with self.lock:
            self.file.write(json.dumps(record, ensure_ascii=True) + "\n")
            self.file.flush()


class Releases:
    """SIGUSR1 releases every page held at that moment."""

    def __init__(self):
        self.generation = 0
        self.cond = threading.Condition()

    def release(self):
        with self.cond:
            self.generation += 1
            self.cond.notify_all()

    def hold(self, seconds, until):
        deadline = time.monotonic() + seconds
        with self.cond:
            start = self.generation
            while self.generation == start:
                if until and os.path.exists(until):
                    return
                left = deadline - time.monotonic()
                if left <= 0:
                    return
                self.cond.wait(min(left, 0.01 if until else left))


class Handler(socketserver.BaseRequestHandler):
    server_version = "standin"

    def setup(self):
        # Answers go out at once, not held back for the client's delayed ACK.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.conn = self.server.nextconn()
        self.log = self.server.log
        self.log.write(event="connect", conn=self.conn)

    def handle(self):
        try:
            self.sock = self.server.tls.wrap_socket(self.request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.log.write(event="tls-error", conn=self.conn, error=str(error))
            return
        self.buffer = b""
        self.served = 0  # requests read on this connection
        try:
            while self.one_request():
                pass
        except ssl.SSLError as error:  # e.g. the client's alert: certificate rejected
            self.log.write(event="tls-error", conn=self.conn, error=str(error))
        except OSError:
            pass
        finally:
            try:
                self.sock.close()
            except OSError:
                pass

    def finish(self):
        self.log.write(event="close", conn=self.conn)

    def read_head(self):
        while b"\r\n\r\n" not in self.buffer:
            if len(self.buffer) > MAX_HEADER_BYTES:
                return None
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        return head

    def one_request(self):
        head = self.read_head()
        if head is None:
            return False
        lines = head.split(b"\r\n")
        line, headers = lines[0], lines[1:]
        seq = self.server.nextseq()
        parts = line.split(b" ")
        target = parts[1].decode("latin-1") if len(parts) == 3 else ""
        keyword, page = query_values(target)
        self.log.write(event="request", conn=self.conn, seq=seq,
                       line=line.decode("latin-1"),
                       headers=[h.decode("latin-1") for h in headers],
                       page=page, keyword=keyword)
        # The program sends no body; a request with one is drained anyway.
        for h in headers:
            name, _, value = h.partition(b":")
            if name.strip().lower() == b"content-length":
                want = int(value.strip() or b"0")
                while len(self.buffer) < want:
                    chunk = self.sock.recv(65536)
                    if not chunk:
                        return False
                    self.buffer += chunk
                self.buffer = self.buffer[want:]
        closing = any(h.lower().replace(b" ", b"") == b"connection:close" for h in headers)

        scenario, books = self.server.scenario.current()
        self.served += 1
        path = target.partition("?")[0]
        if self.served > 1 and scenario.get("kept_alive") == "drop":
            reply = {"drop": "before-answer"}
        elif path != SEARCH_PATH or len(parts) != 3:
            reply = {"status": 404, "body": "没有这个页面", "close": closing}
        elif page is not None and page in scenario.get("pages", {}):
            reply = scenario["pages"][page]
        elif "default" in scenario:
            reply = scenario["default"]
        elif books is not None:
            reply = {"body": catalogue_page(books, keyword, page or "1")}
        else:
            reply = {"status": 404, "body": "scenario has no page " + repr(page)}

        hold = reply.get("hold")
        if hold is not None:
            self.log.write(event="hold", conn=self.conn, seq=seq)
            self.server.releases.hold(hold.get("seconds", 60), hold.get("until"))
        return self.answer(reply, keyword, page, seq) and not closing

    def answer(self, reply, keyword, page, seq):
        drop = reply.get("drop")
        if drop == "before-answer":
            self.log.write(event="answer", conn=self.conn, seq=seq, status=None)
            return False
        status = reply.get("status", 200)
        coding = reply.get("coding", "identity")
        if "bomb" in reply:
            body, skip = bomb_body(reply["bomb"], coding), 0
        else:
            body, skip = code_body(page_body(reply, keyword, page), coding)
        if reply.get("corrupt"):
            body = body[:skip] + b"\xff" * max(len(body) - skip, 16)
        if "truncate" in reply:
            body = body[:reply["truncate"]]
        label = reply.get("label", _LABELS.get(coding, coding))
        ctype = reply.get("content_type", "text/html")
        charset = reply.get("charset", "utf-8")
        out = ["HTTP/1.1 {} {}".format(status, _REASONS.get(status, "Status")),
               "Content-Type: " + (ctype + ";charset=" + charset if charset else ctype),
               "Server: standin"]
        if label:
            out.append("Content-Encoding: " + label)
        cookies = reply.get("set_cookie", [])
        for cookie in [cookies] if isinstance(cookies, str) else cookies:
            out.append("Set-Cookie: " + cookie)
        out.extend(reply.get("headers", []))
        chunked = reply.get("chunked", False)
        endless = reply.get("endless", False)
        if chunked:
            out.append("Transfer-Encoding: chunked")
        elif "length" in reply or not endless:
            out.append("Content-Length: {}".format(reply.get("length", len(body))))
        if reply.get("close") or (endless and not chunked and "length" not in reply):
            out.append("Connection: close")
        head = ("\r\n".join(out) + "\r\n\r\n").encode("latin-1", errors="replace")
        self.log.write(event="answer", conn=self.conn, seq=seq, status=status)
        if drop == "after-headers":
            self.sock.sendall(head)
            return False
        if drop == "mid-body":
            self.sock.sendall(head + (self.frame(body[:len(body) // 2]) if chunked
                                      else body[:len(body) // 2]))
            return False
        trickle = reply.get("trickle")
        if trickle is not None and not chunked:
            self.sock.sendall(head)
            step = max(1, -(-len(body) // trickle.get("pieces", 8)))
            for start in range(0, len(body), step):
                time.sleep(trickle.get("seconds", 0.5))
                self.sock.sendall(body[start:start + step])
            return not reply.get("close")
        if endless:
            self.sock.sendall(head)
            self.endless(body or b"x", chunked)
            return False
        if chunked:
            body = self.frame(body) + b"0\r\n\r\n"
        self.sock.sendall(head + body)
        if reply.get("close_quietly"):
            self.sock.setblocking(False)
            try:
                self.sock.unwrap()  # sends close_notify; does not wait for the client's
            except (ssl.SSLError, OSError):
                pass
            return False
        return not reply.get("close")

    def endless(self, body, chunked):
        """Sends BODY over and over until the client goes away."""
        piece = body * max(1, 65536 // len(body))
        if chunked:
            piece = self.frame(piece, len(piece))
        try:
            while True:
                self.sock.sendall(piece)
        except OSError:  # the client closed the connection
            pass

    @staticmethod
    def frame(body, size=16384):
        return b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + size]), body[i:i + size])
                        for i in range(0, len(body), size))


# The Content-Encoding each coding is sent with: raw deflate goes out as
# "deflate", as some servers do.
_LABELS = {None: None, "": None, "identity": None, "rawdeflate": "deflate"}

_REASONS = {200: "OK", 301: "Moved Permanently", 302: "Found", 400: "Bad Request",
            401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 429: "Too Many Requests", 500: "Internal Server Error",
            502: "Bad Gateway", 503: "Service Unavailable"}


class Counts:
    """The connection and request numbers, shared by the listeners of one run."""

    def __init__(self):
        self.lock = threading.Lock()
        self.conns = 0
        self.seqs = 0


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, tls, scenario, log, bind="127.0.0.1", twin=None):
        """Listens on BIND:PORT. With TWIN, a server listening on another
        address, it shares that one's numbers and held pages: one service."""
        self.address_family = socket.AF_INET6 if ":" in bind else socket.AF_INET
        self.tls = tls
        self.scenario = scenario
        self.log = log
        self.releases = twin.releases if twin else Releases()
        self.counts = twin.counts if twin else Counts()
        super().__init__((bind, port), Handler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            # ::1 only, never an IPv4 address mapped into IPv6.
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        super().server_bind()

    def nextconn(self):
        with self.counts.lock:
            self.counts.conns += 1
            return self.counts.conns

    def nextseq(self):
        with self.counts.lock:
            self.counts.seqs += 1
            return self.counts.seqs


# What binding ::1 fails with where loopback has no IPv6.
_NO_IPV6 = (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT, errno.EPROTONOSUPPORT)


def listen(port, tls, scenario, log, bind=None):
    """The servers of one service: on BIND alone if given, else on 127.0.0.1
    and ::1 with the same port (on 127.0.0.1 alone where ::1 cannot be
    bound). With port 0, a port free on both is looked for."""
    if bind:
        return [Server(port, tls, scenario, log, bind)]
    for _ in range(50):
        first = Server(port, tls, scenario, log, "127.0.0.1")
        try:
            return [first, Server(first.server_address[1], tls, scenario, log, "::1", first)]
        except OSError as error:
            if error.errno in _NO_IPV6:
                return [first]
            first.server_close()
            if error.errno != errno.EADDRINUSE or port != 0:
                raise
    raise OSError(errno.EADDRINUSE, "no port free on both 127.0.0.1 and ::1")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--scenario", help="the scenario JSON file")
    mode.add_argument("--catalogue", action="store_true",
                      help="serve the sample catalogue for every page")
    parser.add_argument("--seed", type=int, default=7, help="catalogue seed (default 7)")
    parser.add_argument("--books", type=int, default=360, help="catalogue size (default 360)")
    parser.add_argument("--port", type=int, default=0, help="port (default: any free port)")
    parser.add_argument("--bind", choices=["127.0.0.1", "::1"],
                        help="listen on this loopback address only (default: on both)")
    parser.add_argument("--port-file", help="write the port number here once listening")
    parser.add_argument("--certdir", help="certificates directory (made if missing)")
    parser.add_argument("--log", help="append the request log (JSON lines) here")
    parser.add_argument("--certificate", choices=sorted(_WRONG),
                        help="serve a certificate that TLS must refuse instead of server.pem")
    parser.add_argument("--tls", choices=["1.0", "1.1"],
                        help="offer this TLS version only (default: 1.2 and 1.3)")
    parser.add_argument("--alpn", default="http/1.1",
                        help="protocols offered in the TLS handshake, most preferred first "
                             "(default http/1.1; h2,http/1.1 offers HTTP/2 as a real server does)")
    args = parser.parse_args()

    certdir = args.certdir or tempfile.mkdtemp(prefix="standin-certs-")
    capem, pem, key = makecerts(certdir)
    if args.certificate:
        pem, key = makewrong(certdir, args.certificate)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if args.tls in ("1.0", "1.1"):
        # What a server from before TLS 1.2 speaks; OpenSSL's security level
        # 0 lets it be offered at all.
        version = {"1.0": ssl.TLSVersion.TLSv1, "1.1": ssl.TLSVersion.TLSv1_1}[args.tls]
        tls.minimum_version = version
        tls.maximum_version = version
        tls.set_ciphers("DEFAULT:@SECLEVEL=0")
    tls.load_cert_chain(pem, key)
    tls.set_alpn_protocols(args.alpn.split(","))

    if args.catalogue:
        scenario = Scenario(None, {"catalogue": {"seed": args.seed, "books": args.books}})
    else:
        scenario = Scenario(args.scenario)
        scenario.current()  # a broken scenario fails now, not at the first request

    servers = listen(args.port, tls, scenario, Log(args.log), args.bind)
    server = servers[0]

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGUSR1, lambda signum, frame: server.releases.release())

    port = server.server_address[1]
    if args.port_file:
        temp = args.port_file + ".tmp"
        with open(temp, "w") as f:
            f.write("{}\n".format(port))
        os.replace(temp, args.port_file)
    print("standin listening on {} ca {}".format(port, capem), flush=True)
    for other in servers[1:]:
        threading.Thread(target=other.serve_forever, kwargs={"poll_interval": 0.05},
                         daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.05)
    except SystemExit:
        pass
    finally:
        for each in servers:
            each.server_close()


if __name__ == "__main__":
    main()
