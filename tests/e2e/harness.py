"""End-to-end harness: the stand-in search service and the built program in a
real pseudo-terminal (or on pipes).

Typical use:

    from harness import Standin, run, resultpage, EOF

    with Standin({"default": {"body": resultpage(16, [("12", "书名")])}}) as server:
        result = run(server.env(cookie="a=1"), answers=["", ""], standin=server)
    result.status              # exit status (negative: killed by that signal)
    result.console             # every byte the terminal showed (echo included,
                               # "\n" shown as "\r\n"); on pipes, stdout as written
    result.text, result.lines()   # the console as text, CR LF back to LF
    result.stderr              # standard error, always a pipe of its own
    result.requests            # the requests the server received during
                               # the run (Request:
                               # .line, .headers as exact bytes, .conn, .page)
    result.pages()             # the pages asked for, in order
    result.listing             # bytes of ebook.bat afterwards, or None

The scenario format is described at the top of tests/standin.py. Other parts:
  Standin(scenario | catalogue=True): .host ("localhost:PORT"), .ca, .env(),
      .requests(), .events(), .connections(), .holding(page), .release(),
      .set_scenario(new)
  baseenv(**vars)            a clean environment (no LANG: the C locale)
  run(env, answers, tty=, stdin=, cwd=, standin=, steps=, timeout=, encoding=)
  steps: (condition, action) pairs, e.g.
      (when_holding(2), send_signal(signal.SIGKILL)),
      (when_output("第 2 页"), type_bytes(b"\x03")), (..., release())
  expected bytes worked out independently: searchurl, printablesafe,
      wiretarget, refererof, headerset; certificates: certdir(), otherca();
      refusedport() for a refused connection, freeport() for a server to
      bind, Unanswering() a listener that never answers; locales() a LOCPATH with Chinese
      locales; wrapper(shell) runs the program
      under a shell snippet (a limit, a redirection, another user);
      sanitized() tells whether the program is an AddressSanitizer build;
  Tinyproxy(basicauth=, connectport=, timeout=): a real HTTP CONNECT proxy on loopback,
      .url, .address ("127.0.0.1:PORT"), .connects(expected) (the CONNECT lines it
      logged); Microsocks(): a real SOCKS5 proxy, .url ("socks5h://...")
  Servers that a test reaches by the name localhost (the stand-in,
  Unanswering) listen on 127.0.0.1 and ::1, for a machine whose /etc/hosts
  names localhost as ::1 too; the proxies are reached by their address
  127.0.0.1:PORT, never by name, and listen there only.
  TestCase: assertFailed(result, status, regex), assertCompleted(result),
      workdir(listing) a working directory with an earlier ebook.bat,
      assertUntouched(cwd, listing)

The program's path comes from --binary on the command line (taken off
sys.argv by main()) or EBOOKLIST_BINARY; by default build/ebooklist. A path
ending in ".exe" is the Windows program: each run is "wine PROGRAM", with
Wine's prefix, server and locale set up once (wine.py).
"""

import errno
import fcntl
import gzip
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
STANDIN = os.path.join(REPO, "tests", "standin.py")
PYTHON = "/usr/bin/python3"  # Debian's, which has python3-brotli

sys.path.insert(0, os.path.join(REPO, "tests"))
import standin as _standin  # noqa: E402  (for resultpage and the catalogue)
import wine  # noqa: E402  (the Windows program, under Wine)

# --- the program's fixed texts ----------------------------------------------

KEYWORD_PROMPT = "输入搜索关键词,默认为python：    "
START_PROMPT = "输入起始页,默认为1：   "
# The questions for the settings, asked at a terminal when SEARCHHOST is not
# in the environment.
HOST_PROMPT = "The library's host name (SEARCHHOST), for example books.example.com: "
COOKIE_PROMPT = "The session cookie (SESSIONCOOKIE), not shown as you type; Enter for none: "
SEARCH_PATH = "/ebook/web/search/search4HomePage"
QUERY_TAIL = ("&keywords4srch=&isbn4srch=&clc14srch=&clc24srch=&clc34srch="
              "&startDate4srch=&endDate4srch=&queryType=single&formReq=yes&classGrade="
              "&class4srch=&clc4srch=&keywords=python&tst=m5&orderColumn=score"
              "&orderType=DESC&currentPage=")
USER_AGENT = ("Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like "
              "Gecko) Chrome/79.0.3945.130 Safari/537.36")
ACCEPT = ("text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,"
          "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.9")
# A session cookie of the service's form, easy to look for in any output.
COOKIE = ("JSESSIONID=0123456789ABCDEF0123456789ABCDEF; "
          "Hm_lvt_0123456789abcdef0123456789abcdef=1600000000; "
          "Hm_lpvt_0123456789abcdef0123456789abcdef=1600000001")

EOF = object()  # an answer that ends the input (Ctrl-D on a terminal)

# The line on standard error that ends a completed run (a regular expression
# over bytes): the books and pages listed, and ebook.bat's full path, a
# Windows path under Wine.
# The line before the two Chinese questions at a terminal or console, when
# the messages are English, which says what they ask. Result.stderr holds
# standard error without it, Result.fullstderr with it.
QUESTIONS = (b"ebooklist: the two questions that follow, in Chinese, ask for the search keyword "
             b"(Enter for python) and for the page to start from (Enter for 1)")
CLOSING = (rb"ebooklist: listed \d+ books? on \d+ pages? in (/|[A-Z]:\\)[^\r\n]*"
           rb"[/\\]ebook\.bat\r?\n")

# How a run ended by Ctrl-C ends: by SIGINT itself, as Python reports it (a
# shell reports it as status 130).
INTERRUPTED = -signal.SIGINT

resultpage = _standin.resultpage
catalogue = _standin.catalogue


# --- templated answers --------------------------------------------------------
# Every page answers with the same total and books whose titles name the page
# that was asked for, so the expected listing can be worked out here.

BOOKNAMES = "甲乙丙丁"

# An "ebook.bat" left by an earlier run.
EARLIER = "第9页......\n999   《上一次的书》.pdf\n".encode()


def books(count=2):
    """Books whose titles say which page's answer they came from."""
    return [(str(100 * (i + 1)), "第{{page}}页的书" + BOOKNAMES[i]) for i in range(count)]


def templated(total, count=2):
    """Every page: the total, and COUNT books naming the requested page."""
    return {"default": {"body": resultpage(total, books(count)), "template": True}}


def consolelines(pages, count=2):
    """The console lines of the listing of PAGES with templated() answers."""
    lines = []
    for page in pages:
        lines.append("第 {} 页......".format(page))
        lines += ["{}《第{}页的书{}》.pdf".format(100 * (i + 1), page, BOOKNAMES[i])
                  for i in range(count)]
    return lines


def filelines(pages, count=2):
    """The listing file's bytes for PAGES of templated() answers:
    "第N页......", then "id   《title》.pdf" for each book."""
    text = ""
    for page in pages:
        text += "第{}页......\n".format(page)
        text += "".join("{}   《第{}页的书{}》.pdf\n".format(100 * (i + 1), page, BOOKNAMES[i])
                        for i in range(count))
    return text.encode()


def binary():
    path = os.environ.get("EBOOKLIST_BINARY") or os.path.join(REPO, "build", "ebooklist")
    return os.path.abspath(path)


def sanitized():
    """True when the program is built with AddressSanitizer (CMake says so in
    EBOOKLIST_SANITIZED for that build's tests): its shadow memory makes the
    resident size and the address space no measure of the program's own."""
    if os.environ.get("EBOOKLIST_SANITIZED"):
        return True
    with open(binary(), "rb") as f:
        return b"__asan_init" in f.read()


def main():
    """unittest.main(), after taking "--binary PATH" off the command line."""
    argv = list(sys.argv)
    if "--binary" in argv:
        i = argv.index("--binary")
        os.environ["EBOOKLIST_BINARY"] = argv[i + 1]
        del argv[i:i + 2]
    if not os.access(binary(), os.X_OK):
        sys.exit("harness: no program at " + binary() + " (give --binary or EBOOKLIST_BINARY)")
    unittest.main(argv=argv)


# --- expected bytes, worked out independently of the program -----------------


def searchurl(host, keyword, page):
    """The search URL as bytes, the keyword put in unescaped."""
    if isinstance(keyword, str):
        keyword = keyword.encode("utf-8")
    return (b"https://" + host.encode() + SEARCH_PATH.encode() + b"?keywords=" + keyword
            + QUERY_TAIL.encode() + str(page).encode() + b"&countsOfPerPage=15")


def _escape(data, keep):
    return b"".join(bytes([b]) if keep(b) else b"%%%02X" % b for b in data)


def printablesafe(url):
    """Printable ASCII and TAB, LF, VT, FF, CR stay; every other byte is %XX."""
    return _escape(url, lambda b: 0x20 <= b <= 0x7E or 0x09 <= b <= 0x0D)


_TARGET_CHARS = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                    b"-._~!$&'()*+,;=:@/?%")


def wiretarget(url):
    """The request target of URL as it must go out: the characters RFC 3986
    allows in a path and query stay (and "%" as typed), all else is %XX."""
    rest = url[len(b"https://"):]
    target = rest[rest.index(b"/"):]
    return _escape(target, lambda b: b in _TARGET_CHARS)


def refererof(printed):
    """The referer value for the printed URL: no control but TAB raw."""
    return _escape(printed, lambda b: b == 0x09 or 0x20 <= b != 0x7F)


def headerset(host, printed, cookie=None):
    """The seven header lines (six without a cookie), in order."""
    lines = [b"user-agent: " + USER_AGENT.encode(),
             b"referer: " + refererof(printed),
             b"Accept-Encoding: gzip, deflate, br",
             b"Accept-Language: zh-CN,zh;q=0.9",
             b"Host: " + host.encode(),
             b"Accept: " + ACCEPT.encode()]
    if cookie:
        lines.append(b"Cookie: " + cookie.encode())
    return lines


# --- certificates ------------------------------------------------------------

_certdir = None


def certdir():
    """A directory with the throwaway CA and server certificate, made once per
    test process and removed at its end."""
    global _certdir
    if _certdir is None:
        _certdir = tempfile.mkdtemp(prefix="ebooklist-e2e-certs-")
        import atexit
        atexit.register(shutil.rmtree, _certdir, True)
        _standin.makecerts(_certdir)
    return _certdir


def otherca():
    """The PEM of a second CA, one that did not sign the server's certificate."""
    pem, _ = _standin.makeca(certdir(), "other")
    return pem


def wrapper(shell):
    """An executable /bin/sh script for run(program=...): SHELL is a few lines
    that end by starting the program as "$EBOOKLIST", e.g.
    'exec "$EBOOKLIST" >/dev/full'. Made in a directory removed when the test
    process ends."""
    global _wrapperdir
    if _wrapperdir is None:
        _wrapperdir = tempfile.mkdtemp(prefix="ebooklist-e2e-wrappers-")
        import atexit
        atexit.register(shutil.rmtree, _wrapperdir, True)
    fd, path = tempfile.mkstemp(suffix=".sh", dir=_wrapperdir)
    with os.fdopen(fd, "w") as f:
        f.write("#!/bin/sh\nEBOOKLIST='{}'\n{}\n".format(binary(), shell))
    os.chmod(path, 0o755)
    return path


_wrapperdir = None
_locpath = None


def _bindloopback():
    """Sockets bound to one port on 127.0.0.1 and on ::1 (on 127.0.0.1 alone
    where loopback has no IPv6), a port free on both."""
    for _ in range(50):
        four = socket.socket()
        four.bind(("127.0.0.1", 0))
        port = four.getsockname()[1]
        try:
            six = socket.socket(socket.AF_INET6)
        except OSError:  # no IPv6 at all
            return [four]
        try:
            six.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            six.bind(("::1", port))
            return [four, six]
        except OSError as error:
            six.close()
            if error.errno != errno.EADDRINUSE:  # no ::1 on loopback
                return [four]
            four.close()
    raise RuntimeError("no loopback port free on both 127.0.0.1 and ::1")


def freeport():
    """A loopback port free on 127.0.0.1 and on ::1, for a server of a test
    to bind."""
    sockets = _bindloopback()
    port = sockets[0].getsockname()[1]
    for each in sockets:
        each.close()
    return port


# The sockets that hold the port of refusedport() for the test process.
_refusing = []


def refusedport():
    """A loopback port that refuses connections, on 127.0.0.1 and on ::1, so
    that localhost:PORT is refused whichever address the name gives first:
    the same port for the whole test process. Its sockets stay bound and
    never listen, so the kernel refuses each connection, and no server of a
    test running beside this one can take the port in the meantime."""
    if not _refusing:
        _refusing.extend(_bindloopback())
    return _refusing[0].getsockname()[1]


class Unanswering:
    """A listener on localhost that the kernel takes connections for and
    nobody reads: on 127.0.0.1 and on ::1 with the same port, as the stand-in
    listens. `port`; a context manager."""

    def __enter__(self):
        self.sockets = _bindloopback()
        self.port = self.sockets[0].getsockname()[1]
        for listener in self.sockets:
            listener.listen(4)
        return self

    def __exit__(self, *exc):
        for listener in self.sockets:
            listener.close()
        return False




def locales():
    """A private LOCPATH holding zh_CN.GB18030, zh_CN.GBK, zh_CN.UTF-8 and
    zh_TW.UTF-8, and "ebooklist-odd", an ASCII locale whose character set has
    a name that no converter knows; made with localedef once per test process
    (it takes a few seconds). Skips the test where they cannot be made."""
    global _locpath
    if _locpath is None:
        if shutil.which("localedef") is None:
            raise unittest.SkipTest("localedef is not installed (Debian package locales)")
        path = tempfile.mkdtemp(prefix="ebooklist-e2e-locales-")
        import atexit
        atexit.register(shutil.rmtree, path, True)
        made = [("zh_CN", "GB18030"), ("zh_CN", "GBK"), ("zh_CN", "UTF-8"), ("zh_TW", "UTF-8")]
        procs = [subprocess.Popen(["localedef", "-i", name, "-f", charmap,
                                   os.path.join(path, name + "." + charmap)],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                 for name, charmap in made]
        charmap = os.path.join(path, "odd.charmap")
        with gzip.open("/usr/share/i18n/charmaps/ANSI_X3.4-1968.gz") as f:
            asciimap = f.read()
        with open(charmap, "wb") as f:
            f.write(re.sub(rb"(?m)^<code_set_name> .*$", b"<code_set_name> EBOOKLIST-NO-SUCH-SET",
                           asciimap))
        procs.append(subprocess.Popen(["localedef", "-i", "C", "-f", charmap,
                                       os.path.join(path, "ebooklist-odd")],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT))
        for proc in procs:
            proc.communicate()
        checks = [(name + "." + charmap, charmap) for name, charmap in made]
        checks.append(("ebooklist-odd", "EBOOKLIST-NO-SUCH-SET"))
        for locale, charmap in checks:
            check = subprocess.run(["locale", "charmap"], capture_output=True, text=True,
                                   env={"LOCPATH": path, "LC_ALL": locale})
            if check.stdout.strip() != charmap:
                raise unittest.SkipTest("cannot make the {} locale: is the Debian package "
                                        "locales installed?".format(locale))
        _locpath = path
    return _locpath


# --- the stand-in ------------------------------------------------------------


class Request:
    """One request as the server received it. `line` and `headers` are the
    exact bytes (without CR LF)."""

    def __init__(self, record):
        self.conn = record["conn"]
        self.seq = record["seq"]
        self.line = record["line"].encode("latin-1")
        self.headers = [h.encode("latin-1") for h in record["headers"]]
        self.page = record["page"]
        self.keyword = record["keyword"]

    @property
    def target(self):
        parts = self.line.split(b" ")
        return parts[1] if len(parts) == 3 else b""

    def header(self, name):
        """The values of the header lines called NAME (any letter case)."""
        want = name.lower().encode()
        return [h.partition(b":")[2].lstrip(b" ") for h in self.headers
                if h.partition(b":")[0].lower() == want]

    def __repr__(self):
        return "Request(conn={}, page={!r})".format(self.conn, self.page)


class Standin:
    """The stand-in search service as a context manager.

    SCENARIO is a dict in the format documented at the top of standin.py (or
    None with catalogue=True for the sample catalogue). On entry the server is
    listening; `host` is "localhost:PORT" ("[::1]:PORT" with bind="::1") and
    `ca` the CA file to trust."""

    def __init__(self, scenario=None, catalogue=False, timeout=15, alpn=None, bind=None,
                 certificate=None, tls=None):
        self.bind = bind
        self.certificate = certificate  # "expired" or "othername": one that TLS refuses
        self.tls = tls  # "1.0", "1.1" or "1.3": that TLS version only
        self.scenario = scenario if scenario is not None else {}
        self.catalogue = catalogue
        self.alpn = alpn
        self.timeout = timeout
        self.proc = None

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="ebooklist-e2e-server-")
        self.scenariofile = os.path.join(self.dir, "scenario.json")
        self.logfile = os.path.join(self.dir, "requests.jsonl")
        self.portfile = os.path.join(self.dir, "port")
        self.ca = os.path.join(certdir(), "ca.pem")
        args = [PYTHON, STANDIN, "--certdir", certdir(), "--port-file", self.portfile,
                "--log", self.logfile]
        if self.alpn:
            args += ["--alpn", self.alpn]
        if self.bind:
            args += ["--bind", self.bind]
        if self.certificate:
            args += ["--certificate", self.certificate]
        if self.tls:
            args += ["--tls", self.tls]
        if self.catalogue:
            args.append("--catalogue")
        else:
            self.set_scenario(self.scenario)
            args += ["--scenario", self.scenariofile]
        self.errfile = open(os.path.join(self.dir, "stderr"), "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.errfile)
        deadline = time.monotonic() + self.timeout
        while not os.path.exists(self.portfile):
            if self.proc.poll() is not None:
                self._fail("the stand-in exited with status {}".format(self.proc.returncode))
            if time.monotonic() > deadline:
                self._fail("the stand-in did not start within {} s".format(self.timeout))
            time.sleep(0.005)
        with open(self.portfile) as f:
            self.port = int(f.read())
        if self.bind and ":" in self.bind:
            self.host = "[{}]:{}".format(self.bind, self.port)
        else:
            self.host = "{}:{}".format(self.bind or "localhost", self.port)
        return self

    def _fail(self, why):
        self.__exit__(None, None, None)
        with open(os.path.join(self.dir, "stderr"), "rb") as f:
            err = f.read().decode("utf-8", "replace")
        shutil.rmtree(self.dir, True)
        raise RuntimeError(why + "\n" + err)

    def __exit__(self, *exc):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.errfile.close()
        if exc and exc[0] is None:
            shutil.rmtree(self.dir, True)
        # After a failure the directory stays, for its log and stderr.
        return False

    def set_scenario(self, scenario):
        """Hands the running server a new scenario (it re-reads the file)."""
        self.scenario = scenario
        temp = self.scenariofile + ".tmp"
        with open(temp, "w", encoding="utf-8") as f:
            json.dump(scenario, f, ensure_ascii=False)
        os.replace(temp, self.scenariofile)

    def events(self):
        """Every record of the request log so far."""
        try:
            with open(self.logfile, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        # The last line may be half written while the server is busy.
        return [json.loads(line) for line in text.split("\n")[:-1] if line]

    def logged(self, event, seconds=10):
        """Whether an event of that kind is logged within `seconds`: the
        server may log what it saw of a connection a little after the
        program, which gave up on it, has ended."""
        deadline = time.monotonic() + seconds
        while not any(e["event"] == event for e in self.events()):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    def requests(self):
        # A request and its connection are logged before the answer goes out,
        # so once the program has had its answer they are there to be read;
        # what comes after (a close, a TLS error) is waited for with logged().
        return [Request(e) for e in self.events() if e["event"] == "request"]

    def connections(self):
        """The number of TCP connections accepted so far."""
        return sum(1 for e in self.events() if e["event"] == "connect")

    def holding(self, page=None):
        """True while a page (PAGE, if given) is being held back."""
        pages = {e["seq"]: e["page"] for e in self.events() if e["event"] == "request"}
        held = set()
        for e in self.events():
            if e["event"] == "hold" and (page is None or pages.get(e["seq"]) == str(page)):
                held.add(e["seq"])
            elif e["event"] == "answer":
                held.discard(e["seq"])
        return bool(held)

    def release(self):
        """Releases every page held back now (SIGUSR1 to the server)."""
        self.proc.send_signal(signal.SIGUSR1)

    def env(self, cookie=None, ca=True, **extra):
        """Environment for the program: SEARCHHOST of this server, the CA to
        trust (ca=True; or a path; or False for none), SESSIONCOOKIE when
        COOKIE is given, and EXTRA (a value of None removes a variable)."""
        values = {"SEARCHHOST": self.host}
        if ca is True:
            values["CURL_CA_BUNDLE"] = self.ca
        elif ca:
            values["CURL_CA_BUNDLE"] = ca
        if cookie is not None:
            values["SESSIONCOOKIE"] = cookie
        values.update(extra)
        return baseenv(**values)


def baseenv(**values):
    """A clean environment: PATH, the sanitizers' options if set, and VALUES
    (None removes). No LANG or LC_*: the C locale unless given. No proxy.
    For the Windows program, also what Wine needs (see wine.py): the prefix,
    WINEDEBUG=-all, the code page 936 and an English display language."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    if wine.isexe(binary()):
        env.update(wine.environment(binary()))
    for name, value in os.environ.items():
        if name.startswith(("ASAN_", "UBSAN_", "LSAN_")):
            env[name] = value
    for name, value in values.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


# --- real proxies on loopback --------------------------------------------------


def _waitlistening(port, proc, what, seconds=10):
    deadline = time.monotonic() + seconds
    while True:
        if proc.poll() is not None:
            raise RuntimeError("{} exited with status {}".format(what, proc.returncode))
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            if time.monotonic() > deadline:
                raise RuntimeError("{} did not listen on port {} within {} s"
                                   .format(what, port, seconds))
            time.sleep(0.02)


_offline = None


def offline():
    """The words that run the program in a network namespace of its own,
    where no name can be looked up and no query leaves the machine (as root;
    else as root of a user namespace of its own), or None when that cannot
    be made here. The Windows program runs as "wine" in it."""
    global _offline
    if _offline is None:
        words = ["unshare", "-n" if os.geteuid() == 0 else "-rn"]
        probe = subprocess.run(words + ["true"], capture_output=True)
        _offline = words if probe.returncode == 0 else []
    if not _offline:
        return None
    return _offline + (["wine"] if wine.isexe(binary()) else [])


class Unanswered:
    """A port on 127.0.0.1 whose queue of connections is full, so that the
    kernel drops a new connection's first packet: a connection that gets no
    answer, as behind a firewall that drops it."""

    def __enter__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.fillers = []
        for _ in range(3):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", self.port))
            self.fillers.append(filler)
        time.sleep(0.1)
        return self

    def __exit__(self, *exc):
        for sock in self.fillers + [self.listener]:
            sock.close()
        return False


class Tinyproxy:
    """Debian's tinyproxy, an HTTP proxy that tunnels with CONNECT, on
    127.0.0.1 with a configuration and a log of its own. BASICAUTH (user,
    password) makes it ask for them (407); CONNECTPORT allows CONNECT to that
    port only (403 for any other); TIMEOUT is how many seconds it waits for
    a client that sends nothing it can read. Run as root, it drops to nobody, so its
    directory and log are made readable and writable for that user."""

    def __init__(self, basicauth=None, connectport=None, timeout=30):
        self.basicauth = basicauth
        self.connectport = connectport
        self.timeout = timeout
        self.proc = None

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="ebooklist-e2e-tinyproxy-")
        os.chmod(self.dir, 0o755)
        self.log = os.path.join(self.dir, "log")
        open(self.log, "w").close()
        os.chmod(self.log, 0o666)
        self.port = freeport()
        lines = ["Port {}".format(self.port), "Listen 127.0.0.1", "Allow 127.0.0.1",
                 'LogFile "{}"'.format(self.log), "LogLevel Connect", "MaxClients 20",
                 "Timeout {}".format(self.timeout)]
        if os.geteuid() == 0:
            lines += ["User nobody", "Group nogroup"]
        if self.basicauth:
            lines.append("BasicAuth {} {}".format(*self.basicauth))
        if self.connectport is not None:
            lines.append("ConnectPort {}".format(self.connectport))
        config = os.path.join(self.dir, "tinyproxy.conf")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.proc = subprocess.Popen(["tinyproxy", "-d", "-c", config], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _waitlistening(self.port, self.proc, "tinyproxy")
        self.address = "127.0.0.1:{}".format(self.port)
        self.url = "http://" + self.address
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        shutil.rmtree(self.dir, True)
        return False

    def connects(self, expected=0, seconds=10):
        """The targets of the CONNECT requests logged so far, e.g.
        ["localhost:4433"]. tinyproxy may write a request's line a little
        after the client has had its answer and gone, so the log is read
        again until it holds at least EXPECTED of them, for up to SECONDS;
        the caller compares what it then holds."""
        deadline = time.monotonic() + seconds
        while True:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                found = [line.split(": CONNECT ", 1)[1].split(" ")[0] for line in f
                         if ": CONNECT " in line]
            if len(found) >= expected or time.monotonic() > deadline:
                return found
            time.sleep(0.02)


class Microsocks:
    """Debian's microsocks, a SOCKS5 proxy, on 127.0.0.1; with LOGIN, a
    (user, password) pair, one that wants that login."""

    def __init__(self, login=None):
        self.login = login

    def __enter__(self):
        self.port = freeport()
        login = ["-u", self.login[0], "-P", self.login[1]] if self.login else []
        self.proc = subprocess.Popen(["microsocks", "-i", "127.0.0.1", "-p", str(self.port),
                                      *login],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        _waitlistening(self.port, self.proc, "microsocks")
        self.address = "127.0.0.1:{}".format(self.port)
        self.url = "socks5h://" + self.address
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        return False


# --- running the program -----------------------------------------------------


class Result:
    def __init__(self):
        self.status = None
        self.console = b""
        self.stderr = b""
        self.fullstderr = b""
        self.requests = []
        self.listing = None
        self.standin = None

    @property
    def text(self):
        """The console as text, with the terminal's CR LF turned back into LF."""
        return self.console.replace(b"\r\n", b"\n").decode("utf-8", "replace")

    def lines(self):
        return self.text.split("\n")

    def pages(self):
        """The pages the server was asked for, in order."""
        return [r.page for r in self.requests]

    def __repr__(self):
        return ("Result(status={}, stderr={!r}, console tail={!r}, pages={})"
                .format(self.status, self.stderr, self.console[-400:], self.pages()))


class State:
    """What a step's condition and action see while the program runs."""

    def __init__(self, proc, standin, write):
        self.proc = proc
        self.standin = standin
        self.output = b""
        self.write = write

    def signal(self, sig):
        self.proc.send_signal(sig)


# Conditions and actions for run(steps=[(condition, action), ...]).

def when_output(data):
    """True once the console holds DATA (bytes or text)."""
    data = data.encode() if isinstance(data, str) else data
    return lambda state: data in state.output


def when_holding(page=None):
    """True once the stand-in holds PAGE back."""
    return lambda state: state.standin.holding(page)


def when_requested(page):
    """True once the stand-in has received a request for PAGE."""
    return lambda state: any(r.page == str(page) for r in state.standin.requests())


def send_signal(sig):
    return lambda state: state.signal(sig)


def type_bytes(data):
    """Types DATA at the terminal (or writes it to the stdin pipe)."""
    data = data.encode() if isinstance(data, str) else data
    return lambda state: state.write(data)


def release():
    return lambda state: state.standin.release()


class HarnessTimeout(AssertionError):
    pass


def run(env, answers=(), *, tty=True, stdin=None, cwd=None, standin=None, steps=(),
        timeout=30, encoding="utf-8", prompts=(KEYWORD_PROMPT, START_PROMPT), program=None,
        errtty=False):
    """Runs the program and returns a Result.

    env      the whole environment (Standin.env() or baseenv()).
    answers  on a terminal: each answer (text, bytes, or EOF) is typed with a
             line feed once its prompt appears (PROMPTS, in ENCODING); EOF
             types Ctrl-D instead. On pipes: all answers are joined into
             standard input, each with "\\n", up to an EOF.
    tty      True: standard input and output are a new pseudo-terminal (with
             its usual settings: echo, CR LF output), the program's
             controlling terminal. False: both are pipes.
    errtty   with tty, standard error is the terminal too (result.stderr
             stays empty), as in a console window of its own.
    stdin    on pipes, the exact bytes of standard input (instead of answers).
    cwd      the working directory (default: a fresh temporary one, removed).
    standin  the Standin whose requests go into the result (those it received
             during this run) and whom the steps ask.
    steps    (condition, action) pairs, taken in order: each action runs once
             its condition holds, after the one before it. See when_* above.
    timeout  seconds before the program is killed and HarnessTimeout raised.
    """
    ownsdir = cwd is None
    if ownsdir:
        cwd = tempfile.mkdtemp(prefix="ebooklist-e2e-run-")
    result = Result()
    result.standin = standin
    before = len(standin.requests()) if standin is not None else 0
    try:
        _run(result, program or binary(), env, list(answers), tty, stdin, cwd, standin,
             list(steps), timeout, encoding, prompts, errtty)
        result.requests = result.requests[before:]
        path = os.path.join(cwd, "ebook.bat")
        if os.path.lexists(path) and os.path.isfile(path):
            with open(path, "rb") as f:
                result.listing = f.read()
    finally:
        if ownsdir:
            shutil.rmtree(cwd, True)
    return result


def _encode(answer, encoding):
    return answer if isinstance(answer, bytes) else answer.encode(encoding)


def _run(result, program, env, answers, tty, stdin, cwd, standin, steps, timeout,
         encoding, prompts, errtty=False):
    if tty:
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))

        def become_terminal_owner():
            # A session of its own (start_new_session) with the terminal as its
            # controlling terminal, so that Ctrl-C typed there is a SIGINT.
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        proc = subprocess.Popen(wine.command(program), stdin=slave, stdout=slave,
                                stderr=slave if errtty else subprocess.PIPE, cwd=cwd, env=env,
                                start_new_session=True, preexec_fn=become_terminal_owner)
        os.close(slave)
        outfd, infd = master, master
    else:
        proc = subprocess.Popen(wine.command(program), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd,
                                env=env, start_new_session=True)
        outfd, infd = proc.stdout.fileno(), proc.stdin.fileno()
        if stdin is None:
            stdin = b""
            for answer in answers:
                if answer is EOF:
                    break
                stdin += _encode(answer, encoding) + b"\n"
        answers = []
    errfd = proc.stderr.fileno() if proc.stderr is not None else outfd
    for fd in {outfd, infd, errfd}:
        os.set_blocking(fd, False)

    pending = bytearray(stdin or b"")  # bytes still to write to the pipe
    closeinput = not tty

    def write(data):
        if tty:
            _writeall(infd, data)
        else:
            pending.extend(data)

    state = State(proc, standin, write)
    prompts = [_encode(p, encoding) for p in prompts]
    answered = 0       # answers typed so far
    seen = 0           # console bytes already matched against prompts
    output = bytearray()
    errors = bytearray()
    open_fds = {outfd, errfd}
    deadline = time.monotonic() + timeout
    try:
        while True:
            # Type the next answer once its prompt has appeared.
            if answered < len(answers) and answered < len(prompts):
                found = output.find(prompts[answered], seen)
                if found >= 0:
                    seen = found + len(prompts[answered])
                    answer = answers[answered]
                    _writeall(infd, b"\x04" if answer is EOF else _encode(answer, encoding) + b"\n")
                    answered += 1
                    continue
            state.output = bytes(output)
            while steps and steps[0][0](state):
                steps.pop(0)[1](state)
            if not open_fds and proc.poll() is not None:
                break
            if time.monotonic() > deadline:
                _killgroup(proc)
                proc.wait()
                raise HarnessTimeout(
                    "the program did not end within {} s; console so far: {!r}; stderr: {!r}"
                    .format(timeout, bytes(output[-2000:]), bytes(errors)))
            wantwrite = [infd] if (not tty and (pending or closeinput) and infd >= 0) else []
            readable, writable, _ = select.select(list(open_fds), wantwrite, [], 0.01)
            for fd in writable:
                if pending:
                    try:
                        done = os.write(fd, pending)
                        del pending[:done]
                    except BrokenPipeError:
                        pending.clear()
                if not pending and closeinput:
                    proc.stdin.close()
                    infd = -1
                    closeinput = False
            for fd in readable:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:  # EIO: the terminal's other side is closed
                    chunk = b""
                if chunk:
                    (output if fd == outfd else errors).extend(chunk)
                else:
                    open_fds.discard(fd)
            if not open_fds and proc.poll() is None:
                proc.wait(max(0.01, deadline - time.monotonic()))
    finally:
        if tty:
            os.close(master)
        for stream in (proc.stdin, proc.stdout, proc.stderr):
            if stream is not None and not stream.closed:
                stream.close()
        if proc.poll() is None:
            _killgroup(proc)
            proc.wait()
    result.status = proc.returncode
    result.console = bytes(output)
    result.fullstderr = bytes(errors)
    result.stderr = re.sub(rb"(?m)^" + re.escape(QUESTIONS) + rb"\r?\n", b"", result.fullstderr,
                           count=1)
    if standin is not None:
        result.requests = standin.requests()


def _writeall(fd, data):
    view = memoryview(data)
    while view:
        try:
            done = os.write(fd, view)
        except BlockingIOError:
            select.select([], [fd], [], 0.1)
            continue
        view = view[done:]


def _killgroup(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


# --- checks shared by the tests ----------------------------------------------


class TestCase(unittest.TestCase):
    maxDiff = None

    def assertFailed(self, result, status, message=None):
        """The run ended with STATUS and exactly one line "ebooklist: ..." on
        standard error, matching the regular expression MESSAGE if given."""
        self.assertEqual(result.status, status, result)
        self.assertRegex(result.stderr, rb"\Aebooklist: [^\n]+\n\Z", result)
        if message:
            self.assertRegex(result.stderr.decode("utf-8", "replace"), message)

    def assertCompleted(self, result):
        """Status 0, and on standard error only the line that ends a completed
        run: how many books on how many pages, and ebook.bat's full path."""
        self.assertEqual(result.status, 0, result)
        self.assertRegex(result.stderr, rb"\A" + CLOSING + rb"\Z", result)

    def workdir(self, listing=None):
        """A fresh working directory, removed after the test. With LISTING
        (bytes), it holds an "ebook.bat" of an earlier run with those bytes
        and a modification time in the past (see assertUntouched)."""
        path = tempfile.mkdtemp(prefix="ebooklist-e2e-cwd-")
        self.addCleanup(shutil.rmtree, path, True)
        if listing is not None:
            listingfile = os.path.join(path, "ebook.bat")
            with open(listingfile, "wb") as f:
                f.write(listing)
            os.utime(listingfile, ns=(10**18, 10**18))
        return path

    def assertUntouched(self, cwd, listing):
        """The earlier "ebook.bat" of workdir(LISTING) is still as it was:
        the same bytes, never opened for writing (its time unchanged)."""
        listingfile = os.path.join(cwd, "ebook.bat")
        with open(listingfile, "rb") as f:
            self.assertEqual(f.read(), listing)
        self.assertEqual(os.stat(listingfile).st_mtime_ns, 10**18)
