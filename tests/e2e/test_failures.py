"""Every way a run ends, end to end: the failure table (the message, the exit
status and what "ebook.bat" holds afterwards, as README.md's "When a run
fails" gives them), with the session cookie kept out of every output; Ctrl-C
during a request; and hostile or broken result pages."""

import atexit
import base64
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import harness
from harness import (COOKIE, EARLIER, EOF, KEYWORD_PROMPT, Standin, books, filelines,
                     resultpage, run, templated)


# Parts of COOKIE that must never show, whole or alone: the session id and
# the analytics id.
SECRETS = [COOKIE.encode(), b"0123456789ABCDEF0123456789ABCDEF",
           b"0123456789abcdef0123456789abcdef"]




def withpage(scenario, page, **fields):
    """SCENARIO with the answer for PAGE changed by FIELDS."""
    return dict(scenario, pages={str(page): dict(scenario["default"], **fields)})



def shown_a_while(data, seconds=0.3):
    """True once the console has held DATA for SECONDS: the program is then
    waiting for an answer, not about to."""
    data = data.encode() if isinstance(data, str) else data
    seen = {}

    def condition(state):
        if data not in state.output:
            return False
        return time.monotonic() - seen.setdefault("at", time.monotonic()) >= seconds
    return condition


# What ebook.bat holds afterwards, besides exact bytes.
UNTOUCHED = "untouched"  # the earlier file, as it was
DIRECTORY = "directory"  # the directory in its place, still empty
DEVFULL = "devfull"      # the link to /dev/full, still a link

def after(seconds):
    """A condition that holds SECONDS after it is first asked: once the step
    before has had its effect."""
    started = {}
    return lambda state: time.monotonic() - started.setdefault("at", time.monotonic()) >= seconds


def blocked_on_output(state):
    """True while the program waits in a write(2) to its standard output (the
    system call's number on x86-64 or on arm64, then its first argument)."""
    try:
        with open("/proc/{}/syscall".format(state.proc.pid)) as f:
            call = f.read().split()
    except OSError:
        return False
    return call[:1] in (["1"], ["64"]) and call[1:2] == ["0x1"]


def unshare(shell):
    """The words that run the shell snippet SHELL in a mount namespace of its
    own (as root; else as root of a user namespace of its own), where it can
    mount over system directories, the system's own view untouched. SHELL
    starts the program as "$0", which follows the words."""
    return ["unshare", "-m" if os.geteuid() == 0 else "-rm", "sh", "-c", shell]


_namespaces = {}


def namespaceproblem(shell):
    """Why SHELL cannot be run so here, or None when it can."""
    if shell not in _namespaces:
        probe = subprocess.run(unshare(shell) + ["true"], capture_output=True)
        _namespaces[shell] = None if probe.returncode == 0 else (
            "unshare may not make a mount namespace here ({}), so nothing can be hidden "
            "from the program".format(probe.stderr.decode(errors="replace").strip()))
    return _namespaces[shell]


# The system's certificate file, which TLS trusts without CURL_CA_BUNDLE,
# hidden under an empty directory mounted over its own.
NO_SYSTEM_CA = 'mount -t tmpfs ebooklist-test /etc/ssl/certs && exec "$0"'

# A CA file that is not PEM, with a name longer than curl's message can hold
# (255 bytes): the message ends where the name is cut, and a character cut
# in two there is left out, not shown as U+FFFD. ASCII padding before the
# Chinese puts the cut after the first byte of a character.
_base = tempfile.mkdtemp(prefix="ebooklist-e2e-ca-")
_lead = len("error setting certificate file: {}/".format(_base).encode())
CUT_PAD = "x" * ((255 - _lead - 1) % 3)
CUT_DIR = os.path.join(_base, CUT_PAD + "证书目录" * 20)
os.makedirs(CUT_DIR)
atexit.register(shutil.rmtree, _base, True)
with open(os.path.join(CUT_DIR, "根.pem"), "w") as _f:
    _f.write("not a certificate\n")

# Runs the program with standard output a pipe whose reading end is closed,
# and SIGPIPE at its default, as a shell leaves it.
NO_READER = ('exec /usr/bin/python3 -c "import os, signal, sys; r, w = os.pipe(); os.close(r); '
             'os.dup2(w, 1); signal.signal(signal.SIGPIPE, signal.SIG_DFL); '
             'os.execv(sys.argv[1], sys.argv[1:])" "$EBOOKLIST"')

# Pages 1 and 2 of a total of 31; page 2 is where the run fails.
SO_FAR = filelines([1]) + "第2页......\n".encode()
DROPPED_ON_2 = withpage(templated(31), 2, drop="mid-body")
CUT_ON_2 = withpage(templated(31), 2, coding="gzip", truncate=60)
HELD_1 = withpage(templated(31), 1, hold={"seconds": 60})
HELD_2 = withpage(templated(31), 2, hold={"seconds": 60})
GOOD = templated(31)
FAILED = r"request to localhost:\d+ failed: "
# What the one line of a run that ended on page 2 adds: what ebook.bat holds,
# and how to go on without losing it.
GO_ON_FROM_2 = (r"; ebook\.bat holds page 1 whole; a new run replaces it, so rename it first, "
                r"then give 2 as the start page to go on")
SET_COOKIE = r"set it like this: export SESSIONCOOKIE='JSESSIONID=\.\.\.; Hm_lvt_\.\.\.'"

# The failure table. Each row: a name, how the run is set up, the exit
# status, the message on standard error (a regular expression for what
# follows "ebooklist: "), and what ebook.bat holds afterwards. Set-up keys:
# scenario (None: no stand-in), env (changes; "SEARCHHOST": "refused" for a
# port nobody listens on), cookie, answers, tty, stdin, steps, listing
# (what stands at ebook.bat before: EARLIER, DIRECTORY or DEVFULL), program
# (a shell snippet running "$EBOOKLIST"), namespace (a shell snippet that runs
# as root of a mount namespace of its own and then starts the program as
# "$0"), offline (the program runs in a network namespace of its own),
# standin (Standin's arguments: a certificate that TLS refuses, an old TLS),
# "SEARCHHOST": "unanswered" (a port that never answers a connection), locale (the run's locale from harness.locales() and its charset, in
# which standard error is read), pages (asked for, when checked).
TABLE = [
    ("completed", dict(scenario=GOOD, pages=["1", "1", "2", "3"]),
     0, None, filelines([1, 2, 3])),
    ("completed with nothing to list", dict(scenario=templated(0), pages=["1"]),
     0, None, b""),
    # The keyword is searched as typed, but a space around it is pointed at.
    ("completed, nothing found for a keyword with white space around it",
     dict(scenario=templated(0), answers=("python\u3000", ""), pages=["1"]),
     0, 'the keyword "python\u3000" begins or ends with white space, which was searched for too '
        r"and may be why no book was found; type the keyword without it", b""),
    ("completed, nothing found for a keyword with a space after it",
     dict(scenario=templated(0), answers=("python ", ""), pages=["1"]),
     0, 'the keyword "python " begins or ends with white space, which was searched for too '
        r"and may be why no book was found; type the keyword without it", b""),
    ("completed, nothing found for a keyword with a space before it",
     dict(scenario=templated(0), answers=(" python", ""), pages=["1"]),
     0, 'the keyword " python" begins or ends with white space, which was searched for too '
        r"and may be why no book was found; type the keyword without it", b""),
    ("completed, pages that should hold books hold none",
     dict(scenario=dict(templated(31), pages={"3": {"status": 429, "body": ""}}),
          pages=["1", "1", "2", "3"]),
     0, r"page 3 held no books, although the total promises 1 on this last page "
        r"\(HTTP status 429\)\nebooklist: 1 page of the listing held no books although the "
        r"total promised some: page 3", filelines([1, 2]) + "第3页......\n".encode()),
    ("completed from page 0, which promises no books and holds none",
     dict(scenario=dict(templated(31), pages={"0": {"status": 200, "body": ""}}),
          answers=("", "0"), pages=["1", "0", "1", "2", "3"]),
     0, None, "第0页......\n".encode() + filelines([1, 2, 3])),
    # Without a terminal to ask at.
    ("no SEARCHHOST", dict(env={"SEARCHHOST": None}, tty=False),
     2, r"SEARCHHOST is not set: set it to the search service's host name, "
        r"for example export SEARCHHOST=books\.example\.com", UNTOUCHED),
    ("bad SEARCHHOST", dict(env={"SEARCHHOST": "books example"}),
     2, r'SEARCHHOST "books example" is not a host name or host:port; set it like this: '
        r"export SEARCHHOST=books\.example\.com", UNTOUCHED),
    # The common mistakes, each named, with the host to give instead.
    ("SEARCHHOST as the address bar shows it",
     dict(env={"SEARCHHOST": "https://books.example.com/"}),
     2, r'SEARCHHOST "https://books\.example\.com/" is a web address, and only its host name is '
        r"wanted; set it like this: export SEARCHHOST=books\.example\.com", UNTOUCHED),
    ("SEARCHHOST as an http address with a path",
     dict(env={"SEARCHHOST": "HTTP://books.example.com:8443/ebook/web?x=1"}),
     2, r'SEARCHHOST "HTTP://books\.example\.com:8443/ebook/web\?x=1" is a web address, and only '
        r"its host name is wanted; set it like this: export SEARCHHOST=books\.example\.com:8443",
     UNTOUCHED),
    ("SEARCHHOST with a path", dict(env={"SEARCHHOST": "books.example.com/ebook"}),
     2, r'SEARCHHOST "books\.example\.com/ebook" holds a path, and only the host name is wanted; '
        r"set it like this: export SEARCHHOST=books\.example\.com", UNTOUCHED),
    ("SEARCHHOST with a trailing slash", dict(env={"SEARCHHOST": "books.example.com/"}),
     2, r'SEARCHHOST "books\.example\.com/" ends in a slash, which is not part of a host name; '
        r"set it like this: export SEARCHHOST=books\.example\.com", UNTOUCHED),
    ("SEARCHHOST with spaces around it", dict(env={"SEARCHHOST": " books.example.com\t"}),
     2, r'SEARCHHOST " books\.example\.com\t" has white space around the host name; '
        r"set it like this: export SEARCHHOST=books\.example\.com", UNTOUCHED),
    ("SEARCHHOST in quotes", dict(env={"SEARCHHOST": '"books.example.com"'}),
     2, r'SEARCHHOST ""books\.example\.com"" is in quotes, which are not part of a host name; '
        r"set it like this: export SEARCHHOST=books\.example\.com", UNTOUCHED),
    ("SEARCHHOST named with a trailing space, as cmd's set NAME = value makes it",
     dict(env={"SEARCHHOST": None, "SEARCHHOST ": " books.example.com"}),
     2, r'SEARCHHOST is not set, but "SEARCHHOST " is, with white space in its name, as '
        r'"set SEARCHHOST = \.\.\." makes it: remove the spaces around "=" and set it like this: '
        r"export SEARCHHOST=books\.example\.com", UNTOUCHED),
    ("SEARCHHOST named with a trailing space: its host shown, freed of the spaces",
     dict(env={"SEARCHHOST": None, "SEARCHHOST ": " library.example.org:8443"}),
     2, r'SEARCHHOST is not set, but "SEARCHHOST " is, with white space in its name, .* '
        r'remove the spaces around "=" and set it like this: '
        r"export SEARCHHOST=library\.example\.org:8443", UNTOUCHED),
    ("SESSIONCOOKIE named with a trailing space",
     dict(cookie=None, env={"SESSIONCOOKIE ": " " + COOKIE}),
     2, r'SESSIONCOOKIE is not set, but "SESSIONCOOKIE " is, with white space in its name, .* '
        r'remove the spaces around "=" and ' + SET_COOKIE, UNTOUCHED),
    ("SESSIONCOOKIE with a control character", dict(cookie=COOKIE[:30] + "\x01" + COOKIE[30:]),
     2, r"SESSIONCOOKIE holds a control character, which cannot go into a request header",
     UNTOUCHED),
    ("SESSIONCOOKIE with its label", dict(cookie="Cookie: " + COOKIE),
     2, r'SESSIONCOOKIE begins with the label "Cookie:", which the request adds itself; leave '
        r"the label out and " + SET_COOKIE, UNTOUCHED),
    ("SESSIONCOOKIE in quotes", dict(cookie='"' + COOKIE + '"'),
     2, r"SESSIONCOOKIE is in quotes, which would be sent as part of the cookie; leave the "
        r"quotes out and " + SET_COOKIE, UNTOUCHED),
    ("SESSIONCOOKIE with a line break at its end", dict(cookie=COOKIE + "\r\n"),
     2, r"SESSIONCOOKIE ends in a line break, which cannot go into a request header; give it "
        r"without the line break and " + SET_COOKIE, UNTOUCHED),
    ("SESSIONCOOKIE as several header lines",
     dict(cookie="Host: books.example.com\nCookie: " + COOKIE + "\n"),
     2, r"SESSIONCOOKIE holds several lines, as a browser's list of request headers does; take "
        r"only the value of its Cookie line and " + SET_COOKIE, UNTOUCHED),
    # A setting is shown as typed, only its control characters made visible.
    ("unreadable CURL_CA_BUNDLE", dict(env={"CURL_CA_BUNDLE": "/nonexistent/证书 \x1b.pem"}),
     2, r'CURL_CA_BUNDLE "/nonexistent/证书 \^\[\.pem" is not a readable file', UNTOUCHED),
    # Read in the locale's charset first: GBK's 聙 is the bytes C2 80, which
    # as UTF-8 would be the control U+0080.
    ("SEARCHHOST in the locale's charset",
     dict(env={"SEARCHHOST": "聙.example".encode("gbk")}, locale=("zh_CN.GBK", "gbk")),
     2, r'SEARCHHOST "聙\.example" is not a host name or host:port; set it like this: '
        r'export SEARCHHOST=books\.example\.com', UNTOUCHED),
    # Full-width forms, as an input method types them, in the locale's
    # charset too: read as the ASCII they stand for, whose mistake is named.
    ("a full-width SEARCHHOST in the locale's charset",
     dict(env={"SEARCHHOST": "ｂｏｏｋｓ.example.com／".encode("gbk")},
          locale=("zh_CN.GBK", "gbk")),
     2, r'SEARCHHOST "books\.example\.com/" ends in a slash, which is not part of a host name; '
        r"set it like this: export SEARCHHOST=books\.example\.com", UNTOUCHED),
    ("the system's certificate file missing",
     dict(scenario=GOOD, env={"CURL_CA_BUNDLE": None}, namespace=NO_SYSTEM_CA, pages=[]),
     2, r"the system's certificate file /etc/ssl/certs/ca-certificates\.crt is missing: "
        r"install the package ca-certificates, or set CURL_CA_BUNDLE to a PEM file of "
        r"certificate authorities", UNTOUCHED),
    ("a locale whose charset nothing converts to", dict(locale=("ebooklist-odd", "ascii")),
     2, r"the locale's character set EBOOKLIST-NO-SUCH-SET is not one this system can convert "
        r"to", UNTOUCHED),
    # Chinese asked for, but the locale's set cannot hold it: English.
    ("that locale with LANGUAGE=zh_CN",
     dict(env={"LC_ALL": "ebooklist-odd", "LANGUAGE": "zh_CN"}, locale=("ebooklist-odd", "ascii")),
     2, r"the locale's character set EBOOKLIST-NO-SUCH-SET is not one this system can convert "
        r"to", UNTOUCHED),
    ("completed without the system's certificate file, CURL_CA_BUNDLE given",
     dict(scenario=GOOD, namespace=NO_SYSTEM_CA, pages=["1", "1", "2", "3"]),
     0, None, filelines([1, 2, 3])),
    ("end of input at the keyword", dict(scenario=GOOD, answers=(EOF,), pages=[]),
     2, r"end of input at the question for the search keyword", UNTOUCHED),
    ("end of input at the start page", dict(scenario=GOOD, answers=("", EOF), pages=[]),
     2, r"end of input at the question for the start page", UNTOUCHED),
    # Standard input closed by whoever started the program: an empty input,
    # not a wait for a line that never comes.
    ("standard input closed",
     dict(scenario=GOOD, tty=False, pages=[], program='exec "$EBOOKLIST" <&-'),
     2, r"end of input at the question for the search keyword", UNTOUCHED),
    ("keyword not valid text", dict(scenario=GOOD, tty=False, stdin=b"\xffbook\n\n", pages=[]),
     2, r"the search keyword is not valid UTF-8 text", UNTOUCHED),
    ("connection refused", dict(env={"SEARCHHOST": "refused"}),
     3, r"request to localhost:(\d+) failed: nothing at localhost:\1 accepts connections "
        r"\(Failed to connect to localhost port \1 .*Couldn't connect to server\): check the "
        r"port in SEARCHHOST, and the network or VPN connection", UNTOUCHED),
    # Offline, where even loopback is down.
    ("the network cannot reach the host", dict(env={"SEARCHHOST": "localhost:8443"},
                                               offline=True),
     3, r"request to localhost:8443 failed: the network cannot reach localhost:8443 \(.+\): "
        r"check that this computer is online, and the network or VPN connection", UNTOUCHED),
    ("name not resolved", dict(env={"SEARCHHOST": "nosuch.invalid"}, offline=True),
     3, r"request to nosuch\.invalid failed: this computer cannot find the host name "
        r"nosuch\.invalid \(Could not resolve host: nosuch\.invalid\): check that SEARCHHOST "
        r"is spelt as the browser's address bar shows it, and that this computer is online "
        r"\(on the campus network, or on its VPN, if the library asks for that\)", UNTOUCHED),
    ("CA file not PEM, its long name cut in curl's message",
     dict(scenario=GOOD, env={"CURL_CA_BUNDLE": os.path.join(CUT_DIR, "根.pem")}, pages=[]),
     3, FAILED + r"error setting certificate file: " + re.escape(_base) + "/" + CUT_PAD +
        r"(证书目录)+(证|证书|证书目)?", UNTOUCHED),
    ("certificate not trusted", dict(scenario=GOOD, env={"CURL_CA_BUNDLE": None}, pages=[]),
     3, FAILED + r"the library's certificate cannot be checked \(SSL certificate problem: "
        r"unable to get local issuer certificate\): if it is signed by an authority that this "
        r"system does not trust, .*set CURL_CA_BUNDLE to a PEM file that holds that "
        r"authority's certificate", UNTOUCHED),
    ("connection dropped mid-body, first page",
     dict(scenario=withpage(GOOD, 1, drop="mid-body"), pages=["1"]),
     3, FAILED + r"transfer closed with \d+ bytes remaining to read", UNTOUCHED),
    ("connection dropped mid-body, later page", dict(scenario=DROPPED_ON_2, pages=["1", "1", "2"]),
     3, FAILED + r"transfer closed with \d+ bytes remaining to read" + GO_ON_FROM_2, SO_FAR),
    # Sent again on a new connection, and dropped again. The page is named by
    # the URL's last currentPage, which one in the keyword cannot stand for.
    ("request dropped on both sendings",
     dict(scenario=withpage(GOOD, 2, drop="before-answer"), answers=("a&currentPage=9", ""),
          pages=["1", "1", "2", "2"]),
     3, FAILED + r"the request for page 2 went out twice, and both times the connection closed "
        r"before any answer came: first the kept-alive one, then a new one" + GO_ON_FROM_2,
     SO_FAR),
    # Sent again on a new connection, whose answer then breaks off: that
    # answer's failure, not the two sendings.
    ("request sent again, its answer cut mid-body",
     dict(scenario=dict(withpage(GOOD, 2, drop="mid-body"), kept_alive="drop"),
          pages=["1", "1", "1", "2", "2"]),
     3, FAILED + r"transfer closed with \d+ bytes remaining to read" + GO_ON_FROM_2, SO_FAR),
    ("body cannot be decoded, first page",
     dict(scenario=withpage(GOOD, 1, coding="gzip", truncate=60), pages=["1"]),
     3, FAILED + r"the answer's body cannot be decoded: its gzip data ends early", UNTOUCHED),
    ("body cannot be decoded, later page", dict(scenario=CUT_ON_2, pages=["1", "1", "2"]),
     3, FAILED + r"the answer's body cannot be decoded: its gzip data ends early" + GO_ON_FROM_2,
     SO_FAR),
    ("first page without a total",
     dict(scenario={"default": {"body": resultpage("", books()), "status": 403}}, pages=["1"]),
     3, r"the first result page holds no total number of books \(HTTP status 403\); "
        r"if SESSIONCOOKIE has expired, copy a fresh one from the browser", UNTOUCHED),
    # On pipes: at a terminal, a cookie not set is asked for.
    ("first page without a total, no cookie set",
     dict(scenario={"default": {"body": resultpage("", books())}}, cookie=None, tty=False,
          pages=["1"]),
     3, r"the first result page holds no total number of books \(HTTP status 200\), and "
        r"SESSIONCOOKIE is not set, while the library probably wants a logged-in session: log "
        r"in to it in a browser and set SESSIONCOOKIE to the value of the Cookie header that "
        r"the browser sends", UNTOUCHED),
    # Where a redirect pointed, without its query or path parameters, which
    # may carry a session.
    ("first page redirected",
     dict(scenario={"default": {"body": "", "status": 302, "headers": [
         "Location: /login/index.jsp;jsessionid=0123456789ABCDEF?back=%2Febook&sid=1"]}},
          pages=["1"]),
     3, r"the first result page holds no total number of books \(HTTP status 302, a redirect to "
        r"https://localhost:\d+/login/index\.jsp\); if SESSIONCOOKIE has expired, copy a fresh one "
        r"from the browser", UNTOUCHED),
    ("first page redirected, no cookie set",
     dict(scenario={"default": {"body": "", "status": 302, "headers": [
         "Location: /login/index.jsp"]}}, cookie=None, tty=False, pages=["1"]),
     3, r"the first result page holds no total number of books \(HTTP status 302, a redirect to "
        r"https://localhost:\d+/login/index\.jsp\), and SESSIONCOOKIE is not set, while the "
        r"library probably wants a logged-in session: log in to it in a browser and set "
        r"SESSIONCOOKIE to the value of the Cookie header that the browser sends", UNTOUCHED),
    ("total out of range",
     dict(scenario={"default": {"body": resultpage("9223372036854775808", books())}},
          pages=["1"]),
     3, r"the total number of books on the first result page is too large", UNTOUCHED),
    ("start page out of range",
     dict(scenario=GOOD, answers=("", "-9223372036854775809"), pages=["1"]),
     2, r"the start page -9223372036854775809 is below the lowest page number this system "
        r"can ask for", UNTOUCHED),
    ("start page not a whole number", dict(scenario=GOOD, answers=("", "2.5"), pages=[]),
     2, r'the start page "2\.5" is not a whole number: type digits, for example 2', UNTOUCHED),
    ("start page not valid text", dict(scenario=GOOD, tty=False, stdin=b"\n\xff\n", pages=[]),
     2, r'the start page "%FF" is not a whole number: type digits, for example 2', UNTOUCHED),
    ("listing file not creatable", dict(scenario=GOOD, listing=DIRECTORY, pages=["1"]),
     4, r"cannot create the listing file ebook\.bat in /\S*ebooklist-e2e-cwd-\w+: Is a "
        r"directory; run the program from a folder you can write to", DIRECTORY),
    ("listing file not writable (disk full)", dict(scenario=GOOD, listing=DEVFULL, pages=["1"]),
     4, r"cannot write to the listing file ebook\.bat: No space left on device; ebook\.bat holds "
        r"no whole page of this run; give 1 as the start page to go on", DEVFULL),
    ("console not writable", dict(scenario=GOOD, tty=False, pages=[],
                                  program='exec "$EBOOKLIST" >/dev/full'),
     4, r"cannot write to the console: No space left on device", UNTOUCHED),
    # Standard output a pipe whose reader has gone: a failed write, not
    # death by SIGPIPE.
    ("console a pipe that nobody reads", dict(scenario=GOOD, tty=False, pages=[],
                                              program=NO_READER),
     4, r"cannot write to the console: Broken pipe", UNTOUCHED),
    # Standard output closed: its lines are discarded, the run goes on.
    ("console closed", dict(scenario=GOOD, tty=False, pages=["1", "1", "2", "3"],
                            program='exec "$EBOOKLIST" >&-'),
     0, None, filelines([1, 2, 3])),
    ("Ctrl-C typed at a question",
     dict(scenario=GOOD, answers=(), pages=[],
          steps=[(shown_a_while(KEYWORD_PROMPT), harness.type_bytes(b"\x03"))]),
     harness.INTERRUPTED, r"interrupted", UNTOUCHED),
    ("Ctrl-C while the first page is held",
     dict(scenario=HELD_1, pages=["1"],
          steps=[(harness.when_holding(1), harness.send_signal(signal.SIGINT))]),
     harness.INTERRUPTED, r"interrupted", UNTOUCHED),
    ("Ctrl-C while a later page is held",
     dict(scenario=HELD_2, pages=["1", "1", "2"],
          steps=[(harness.when_holding(2), harness.send_signal(signal.SIGINT))]),
     harness.INTERRUPTED, r"interrupted" + GO_ON_FROM_2, SO_FAR),
    # The terminal stopped (Ctrl-S) while page 2 is held: its book lines,
    # which go out when page 3 begins, cannot be written. Ctrl-C ends the run
    # there, before page 3 reaches the file.
    ("Ctrl-C while a page's lines wait for a stopped terminal",
     dict(scenario=HELD_2, pages=["1", "1", "2"],
          steps=[(harness.when_holding(2), harness.type_bytes(b"\x13")),
                 (after(0.3), harness.release()),
                 (blocked_on_output, harness.type_bytes(b"\x03"))]),
     harness.INTERRUPTED, r"interrupted; ebook\.bat holds pages 1 to 2 whole; a new run replaces "
        r"it, so rename it first, then give 3 as the start page to go on", filelines([1, 2])),
]


class RowRunner(harness.TestCase):
    """Runs a row of a table of failures (see TABLE)."""

    def runrow(self, setup):
        cwd = self.workdir(EARLIER if setup.get("listing", EARLIER) is EARLIER else None)
        listingfile = os.path.join(cwd, "ebook.bat")
        if setup.get("listing") is DIRECTORY:
            os.mkdir(listingfile)
        elif setup.get("listing") is DEVFULL:
            os.symlink("/dev/full", listingfile)
        program = harness.wrapper(setup["program"]) if "program" in setup else None
        if "namespace" in setup:
            problem = namespaceproblem(setup["namespace"])
            if problem:
                self.skipTest(problem)
            words = " ".join("'{}'".format(word) for word in unshare(setup["namespace"]))
            program = harness.wrapper('exec {} "$EBOOKLIST"'.format(words))
        if setup.get("offline"):
            if not harness.offline():
                self.skipTest("unshare may not make a network namespace here")
            shell = setup.get("program", 'exec "$EBOOKLIST"')
            program = harness.wrapper(shell.replace('"$EBOOKLIST"', " ".join(harness.offline()) +
                                                    ' "$EBOOKLIST"', 1))
        kwargs = dict(answers=setup.get("answers", ("", "")), tty=setup.get("tty", True),
                      stdin=setup.get("stdin"), steps=setup.get("steps", ()), cwd=cwd,
                      program=program, timeout=15, encoding=setup.get("encoding", "utf-8"),
                      errtty=setup.get("errtty", False))
        env = dict(setup.get("env", {}))
        if "locale" in setup:
            # The locale's character set, the messages in English.
            env.update(LOCPATH=harness.locales(), LANG=setup["locale"][0], LC_MESSAGES="C")
        cookie = setup.get("cookie", COOKIE)
        if setup.get("scenario") is None:
            host = env.pop("SEARCHHOST", "localhost:1")
            if host == "refused":
                host = "localhost:{}".format(harness.refusedport())
            with harness.Unanswered() as unanswered:
                if host == "unanswered":
                    host = "localhost:{}".format(unanswered.port)
                result = run(harness.baseenv(SEARCHHOST=host, SESSIONCOOKIE=cookie, **env),
                             **kwargs)
        else:
            with Standin(setup["scenario"], **setup.get("standin", {})) as server:
                result = run(server.env(cookie=cookie, **env), standin=server, **kwargs)
        if "locale" in setup:
            result.stderr = result.stderr.decode(setup["locale"][1]).encode()
        return result, cwd


class FailureTableTest(RowRunner):
    """One run per row of the failure table, each with a recognisable session
    cookie whose value must show nowhere: not on the console, not on
    standard error, not in ebook.bat."""

    def test_failure_table(self):
        for name, setup, status, message, after in TABLE:
            with self.subTest(name):
                result, cwd = self.runrow(setup)
                if status == 0 and message:
                    self.assertEqual(result.status, 0, result)
                    self.assertRegex(result.stderr, rb"\Aebooklist: " + message.encode() +
                                     rb"\n" + harness.CLOSING + rb"\Z")
                elif status == 0:
                    self.assertCompleted(result)
                else:
                    self.assertFailed(result, status, "^ebooklist: " + message + "$")
                if "pages" in setup:
                    self.assertEqual(result.pages(), setup["pages"])
                listingfile = os.path.join(cwd, "ebook.bat")
                if after is UNTOUCHED:
                    self.assertUntouched(cwd, EARLIER)
                elif after is DIRECTORY:
                    self.assertEqual(os.listdir(listingfile), [])
                elif after is DEVFULL:
                    self.assertEqual(os.readlink(listingfile), "/dev/full")
                else:
                    self.assertEqual(result.listing, after)
                for secret in SECRETS:
                    self.assertNotIn(secret, result.console)
                    self.assertNotIn(secret, result.stderr)
                    self.assertNotIn(secret, result.listing or b"")

    # Standard error closed: its lines go to the null device, nowhere else,
    # and the run completes. Where it points is read while the program waits
    # at the first question.
    def test_standard_error_closed(self):
        seen = {}

        def record(state):
            seen["stderr"] = os.readlink("/proc/{}/fd/2".format(state.proc.pid))
            state.write(b"\n")
        with Standin(GOOD) as server:
            result = run(server.env(cookie=COOKIE), ("",), standin=server,
                         cwd=self.workdir(), timeout=15,
                         program=harness.wrapper('exec "$EBOOKLIST" 2>&-'),
                         prompts=(harness.START_PROMPT,),
                         steps=[(harness.when_output(KEYWORD_PROMPT), record)])
        self.assertEqual(seen.get("stderr"), "/dev/null")
        self.assertEqual((result.status, result.stderr), (0, b""), result)
        self.assertEqual(result.listing, filelines([1, 2, 3]))

    def test_statuses_tell_the_kinds_of_trouble_apart(self):
        # A script can tell a usage problem, a service problem, a local file
        # problem and an interrupt apart by the status alone.
        kinds = {}
        for name, setup, status, message, after in TABLE:
            kinds.setdefault(status, set()).add(name)
        self.assertEqual(sorted(kinds), [harness.INTERRUPTED, 0, 2, 3, 4])
        self.assertIn("connection refused", kinds[3])
        self.assertIn("bad SEARCHHOST", kinds[2])
        self.assertIn("listing file not creatable", kinds[4])


# A few failures, each with its message in English and in Chinese: regular
# expressions for the whole line after "ebooklist: ", PORT standing for the
# refused port. Setting names, file and host names, numbers and the system's
# words stay as they are in the Chinese sentence; the C library's reason is in
# Chinese too where Debian's libc-l10n is installed.
LANGUAGE_FAILURES = [
    # Standard input from /dev/null: at a terminal the program would ask.
    ("missing setting", dict(env={"SEARCHHOST": None}, nullinput=True), 2,
     r"SEARCHHOST is not set: set it to the search service's host name, for example "
     r"export SEARCHHOST=books\.example\.com",
     r"未设置 SEARCHHOST：请把它设为搜索服务的主机名，例如 export SEARCHHOST=books\.example\.com"),
    ("start page not a number", dict(scenario=GOOD, answers=("", "x1"), pages=[]), 2,
     r'the start page "x1" is not a whole number: type digits, for example 2',
     r"起始页“x1”不是整数：请输入数字，例如 2"),
    ("service not reachable", dict(env={"SEARCHHOST": "refused"}), 3,
     r"request to localhost:PORT failed: nothing at localhost:PORT accepts connections \(Failed "
     r"to connect to localhost port PORT after \d+ ms: Couldn't connect to server\): check the "
     r"port in SEARCHHOST, and the network or VPN connection",
     r"向 localhost:PORT 发出的请求失败：localhost:PORT 拒绝了连接（Failed to connect to "
     r"localhost port PORT after \d+ ms: Couldn't connect to server）：请检查 SEARCHHOST 中的端口"
     r"是否正确，以及网络或 VPN 连接"),
    ("host name not found", dict(env={"SEARCHHOST": "books.example.com"}, offline=True), 3,
     r"request to books\.example\.com failed: this computer cannot find the host name "
     r"books\.example\.com \(Could not resolve host: books\.example\.com\): check that "
     r"SEARCHHOST is spelt as the browser's address bar shows it, and that this computer is "
     r"online \(on the campus network, or on its VPN, if the library asks for that\)",
     r"向 books\.example\.com 发出的请求失败：本机找不到主机名 books\.example\.com（Could not "
     r"resolve host: books\.example\.com）：请检查 SEARCHHOST 的拼写是否与浏览器地址栏中显示的一致，"
     r"并确认本机已经联网（如果图书馆有此要求，还要连上校园网，或者通过 VPN 连入校园网）"),
    ("no answer to the connection",
     dict(env={"SEARCHHOST": "unanswered", "EBOOKLIST_TEST_STALL_SECONDS": "2"}), 3,
     r"request to localhost:\d+ failed: no connection could be made within 2 s \(.+\): a "
     r"firewall or the network may be holding it up; check the network or VPN connection, or "
     r"try again later",
     r"向 localhost:\d+ 发出的请求失败：2 秒内未能建立连接（.+）：可能是防火墙或网络挡住了连接；"
     r"请检查网络或 VPN 连接，或者稍后再试"),
    ("an expired certificate", dict(scenario=GOOD, standin={"certificate": "expired"},
                                    pages=[]), 3,
     r"request to localhost:\d+ failed: the library's certificate has expired or is not valid "
     r"yet \(SSL certificate problem: certificate has expired\): check this computer's date "
     r"and time first, since a wrong clock is the usual cause; if they are right, the library "
     r"has to renew its certificate",
     r"向 localhost:\d+ 发出的请求失败：图书馆的证书已过期或尚未生效（SSL certificate problem: "
     r"certificate has expired）：请先检查本机的日期和时间，时钟不准是最常见的原因；如果日期和时间"
     r"都没错，那就需要图书馆更新它的证书"),
    ("only a TLS older than the client takes", dict(scenario=GOOD, standin={"tls": "1.1"},
                                                   pages=[]), 3,
     r"request to localhost:\d+ failed: this computer and the library have no TLS version or "
     r"cipher in common \(.+legacy sigalg disallowed or unsupported\): update this system's "
     r"TLS library \(OpenSSL\), or ask the library which TLS versions it offers",
     r"向 localhost:\d+ 发出的请求失败：本机与图书馆的服务器没有共同支持的 TLS 版本或加密算法（.+）："
     r"请更新本系统的 TLS 库（OpenSSL），或者向图书馆询问其服务器支持哪些 TLS 版本"),
    # The CA file is right, the name is not: no word of the CA file.
    ("a certificate for another name", dict(scenario=GOOD, standin={"certificate": "othername"},
                                            pages=[]), 3,
     r"request to localhost:\d+ failed: the library's certificate is for portal\.example\.net, "
     r"not for localhost \([^;]+\): set SEARCHHOST to the name that the browser's address bar "
     r"shows; a network that wants a login first \(on a campus, in a hotel or cafe\) answers "
     r"with a certificate of its own, so open a web page in the browser and log in to the "
     r"network if it asks",
     r"向 localhost:\d+ 发出的请求失败：图书馆证书上的名称是 portal\.example\.net，不是 "
     r"localhost（[^；]+）：请把 SEARCHHOST 设为浏览器地址栏中显示的主机名；需要先登录才能上网的"
     r"网络（如校园、酒店或咖啡馆的网络）会用它自己的证书代替图书馆的证书，所以请先在浏览器中随便"
     r"打开一个网页，如果页面要求登录网络，就先登录"),
    ("listing file not creatable", dict(scenario=GOOD, listing=DIRECTORY, pages=["1"]), 4,
     r"cannot create the listing file ebook\.bat in /\S+: Is a directory; run the program from "
     r"a folder you can write to",
     r"无法创建列表文件 ebook\.bat（位于文件夹 /\S+）：(是一个目录|Is a directory)；请在你有写入权限的"
     r"文件夹中运行本程序"),
]

# Language settings: a name, the environment, whether the messages are
# Chinese, the character set of standard error, and where it goes: "pipe"
# (with the console on a terminal), "terminal" (the console's terminal),
# "pipes" (the console on pipes too), or "file" (standard error redirected to
# a file by the shell).
LANGUAGE_SETTINGS = [
    ("C locale", {}, False, "utf-8", "pipe"),
    ("LANGUAGE=zh_CN under the C locale", {"LANGUAGE": "zh_CN"}, False, "utf-8", "pipe"),
    ("zh_CN.UTF-8 with LANGUAGE=en", {"LANG": "zh_CN.UTF-8", "LANGUAGE": "en"}, False,
     "utf-8", "pipe"),
    ("LC_MESSAGES=C over LANG=zh_CN.UTF-8", {"LANG": "zh_CN.UTF-8", "LC_MESSAGES": "C"}, False,
     "utf-8", "pipe"),
    ("zh_CN.UTF-8 terminal", {"LANG": "zh_CN.UTF-8"}, True, "utf-8", "terminal"),
    ("zh_TW.UTF-8 on pipes", {"LANG": "zh_TW.UTF-8"}, True, "utf-8", "pipes"),
    # Variants without a catalogue of their own, as a Taiwanese desktop sets LANGUAGE.
    ("LANGUAGE=zh_TW:zh under zh_TW.UTF-8", {"LANG": "zh_TW.UTF-8", "LANGUAGE": "zh_TW:zh"},
     True, "utf-8", "pipe"),
    ("LANGUAGE=zh_CN:en under C.UTF-8", {"LANG": "C.UTF-8", "LANGUAGE": "zh_CN:en"}, True,
     "utf-8", "pipe"),
    ("zh_CN.GB18030", {"LANG": "zh_CN.GB18030"}, True, "gb18030", "pipe"),
    ("zh_CN.GBK, standard error to a file", {"LC_ALL": "zh_CN.GBK"}, True, "gbk", "file"),
]


class LanguageTest(RowRunner):
    """The failures' messages in the user's language, chosen from LANGUAGE,
    LC_ALL, LC_MESSAGES and LANG as gettext chooses, in the locale's
    character set wherever standard error goes."""

    def test_failures_in_english_and_chinese(self):
        locpath = harness.locales()
        for setting, env, chinese, charset, where in LANGUAGE_SETTINGS:
            for name, setup, status, english, translated in LANGUAGE_FAILURES:
                with self.subTest(setting=setting, failure=name):
                    port = harness.refusedport()
                    setup = dict(setup, env=dict(setup.get("env", {}), LOCPATH=locpath, **env),
                                 tty=where != "pipes", errtty=where == "terminal")
                    if setup["env"].get("SEARCHHOST") == "refused":
                        setup["env"]["SEARCHHOST"] = "localhost:{}".format(port)
                    redirections = ["</dev/null"] if setup.get("nullinput") else []
                    if where == "file":
                        redirections.append("2>stderr.txt")
                    if redirections:
                        setup["program"] = 'exec "$EBOOKLIST" ' + " ".join(redirections)
                    result, cwd = self.runrow(dict(setup, encoding=charset))
                    stderr = result.stderr
                    if where == "file":
                        self.assertEqual(stderr, b"")
                        with open(os.path.join(cwd, "stderr.txt"), "rb") as f:
                            stderr = f.read()
                    elif where == "terminal":
                        # The last line on the terminal, which ends it in CR LF.
                        self.assertEqual(stderr, b"")
                        self.assertTrue(result.console.endswith(b"\r\n"), result)
                        stderr = result.console.rsplit(b"\r\n", 2)[-2] + b"\n"
                    self.assertEqual(result.status, status, result)
                    text = stderr.decode(charset)  # strictly: the bytes are in that set
                    expected = (translated if chinese else english).replace("PORT", str(port))
                    self.assertRegex(text, r"\Aebooklist: " + expected + r"\n\Z")
                    hanzi = [c for c in text if "\u4e00" <= c <= "\u9fff"]
                    self.assertEqual(bool(hanzi), chinese, text)
                    if "pages" in setup:
                        self.assertEqual(result.pages(), setup["pages"])


class InterruptTest(harness.TestCase):
    """Ctrl-C while a request is under way ends the run at once, by SIGINT,
    one short message, and ebook.bat holding every line listed so far."""

    BOUND = 1.0  # seconds from Ctrl-C to the end of the run, loosely

    def interrupt(self, action):
        """ACTION, remembering when it was taken."""
        def act(state):
            self.signalled = time.monotonic()
            action(state)
        return act

    def check(self, result, listing, cwd, goon=b""):
        ended = time.monotonic()
        self.assertEqual((result.status, result.stderr),
                         (harness.INTERRUPTED, b"ebooklist: interrupted" + goon + b"\n"), result)
        self.assertLess(ended - self.signalled, self.BOUND)
        if listing is None:
            self.assertUntouched(cwd, EARLIER)
        else:
            self.assertEqual(result.listing, listing)

    def test_ctrl_c_while_the_service_holds_a_page(self):
        cases = [
            ("first page", 1, None, b""),
            ("third page", 3, filelines([1, 2]) + "第3页......\n".encode(),
             b"; ebook.bat holds pages 1 to 2 whole; a new run replaces it, so rename it first, "
             b"then give 3 as the start page to go on"),
        ]
        for where, page, listing, goon in cases:
            for how, action in (("SIGINT", harness.send_signal(signal.SIGINT)),
                                ("typed", harness.type_bytes(b"\x03"))):
                with self.subTest(where=where, how=how):
                    cwd = self.workdir(EARLIER)
                    scenario = withpage(templated(46), page, hold={"seconds": 60})
                    with Standin(scenario) as server:
                        result = run(server.env(cookie=COOKIE), ("", ""), cwd=cwd,
                                     standin=server, timeout=10,
                                     steps=[(harness.when_holding(page),
                                             self.interrupt(action))])
                    self.check(result, listing, cwd, goon)

    # A Ctrl-C that comes while the program is neither waiting for an answer
    # nor in a request ends the run too. Here the terminal's output is held
    # back with Ctrl-S, so that Ctrl-C comes while the banner is being
    # written; Ctrl-C also lets the output go on.
    def test_ctrl_c_while_the_banner_is_held_back(self):
        cwd = self.workdir(EARLIER)
        started = {}

        def a_second_later(state):
            return time.monotonic() - started.setdefault("at", time.monotonic()) >= 1.0

        result = run(harness.baseenv(SEARCHHOST="localhost:1", SESSIONCOOKIE=COOKIE), (),
                     cwd=cwd, timeout=3, program=harness.wrapper('sleep 0.1\nexec "$EBOOKLIST"'),
                     steps=[(lambda state: True, harness.type_bytes(b"\x13")),
                            (a_second_later, self.interrupt(harness.type_bytes(b"\x03")))])
        self.check(result, None, cwd)

    # Ctrl-C typed as soon as the question shows, before the program has
    # begun to wait for the answer, is not lost either.
    def test_ctrl_c_as_soon_as_a_question_shows(self):
        for _ in range(20):  # stops at the first run that misses it
            cwd = self.workdir(EARLIER)
            result = run(harness.baseenv(SEARCHHOST="localhost:1", SESSIONCOOKIE=COOKIE),
                         (), cwd=cwd, timeout=2,
                         steps=[(harness.when_output(KEYWORD_PROMPT),
                                 self.interrupt(harness.type_bytes(b"\x03")))])
            self.check(result, None, cwd)

    # The program ends by SIGINT itself, as shells expect of a program that
    # Ctrl-C stopped: a shell loop around it stops too, and a shell that lets
    # only the program take the signal sees status 130.
    def test_a_calling_shell_sees_the_interrupt(self):
        env = harness.baseenv(SEARCHHOST="localhost:1", SESSIONCOOKIE=COOKIE)
        cases = [
            ("loop", 'exec bash -c \'for i in 1 2; do "$0"; echo "next $?"; done\' "$EBOOKLIST"',
             harness.INTERRUPTED, b"next"),
            ("status", 'trap "" INT\n"$EBOOKLIST"\necho "status $?"', 0, b"status 130"),
        ]
        for name, shell, status, shown in cases:
            with self.subTest(name):
                result = run(env, (), cwd=self.workdir(), timeout=5,
                             program=harness.wrapper(shell),
                             steps=[(harness.when_output(KEYWORD_PROMPT),
                                     harness.type_bytes(b"\x03"))])
                self.assertEqual(result.status, status, result)
                self.assertEqual(result.stderr, b"ebooklist: interrupted\n")
                if status == 0:
                    self.assertIn(shown, result.console)
                else:
                    self.assertNotIn(shown, result.console)

    # A read that fails is no end of input: here the terminal refuses the
    # program the read (EIO), as it does once it has hung up.
    def test_a_failed_read_is_reported_as_such(self):
        env = harness.baseenv(SEARCHHOST="localhost:1", SESSIONCOOKIE=COOKIE)
        background = 'trap "" TTIN\nset -m\nexec 3>&2 2>/dev/null\n"$EBOOKLIST" 2>&3 &\nwait $!'
        result = run(env, ("python",), cwd=self.workdir(), timeout=5,
                     program=harness.wrapper(background))
        self.assertFailed(result, 4, r"cannot read from the console: Input/output error")

    def test_ctrl_c_while_connecting(self):
        # A server that takes the connection (in the kernel's backlog) but
        # never answers the TLS handshake.
        with harness.Unanswering() as silent:
            env = harness.baseenv(SEARCHHOST="localhost:{}".format(silent.port),
                                  SESSIONCOOKIE=COOKIE)
            for how, action in (("SIGINT", harness.send_signal(signal.SIGINT)),
                                ("typed", harness.type_bytes(b"\x03"))):
                with self.subTest(how=how):
                    cwd = self.workdir(EARLIER)
                    shown = {}

                    def connecting(state):
                        # A moment after the URL is shown, the handshake waits.
                        if b"countsOfPerPage=15\r\n" in state.output:
                            shown.setdefault("at", time.monotonic())
                            return time.monotonic() - shown["at"] > 0.3
                        return False

                    result = run(env, ("", ""), cwd=cwd, timeout=10,
                                 steps=[(connecting, self.interrupt(action))])
                    self.check(result, None, cwd)


class HostilePageTest(harness.TestCase):
    """Broken and hostile answers: the run lists exactly what the patterns
    find, or ends with one clear message; never a hang, a crash or a partial
    line in ebook.bat."""

    def crawl(self, scenario, start="", **kwargs):
        with Standin(scenario) as server:
            return run(server.env(cookie=COOKIE), ("", start), standin=server, **kwargs)

    def test_bodies_that_cannot_be_decoded(self):
        # On page 2, after page 1 has been listed: (case, answer, message).
        body = {"body": resultpage(31, books()), "template": True}
        cases = [
            ("gzip cut short", {"coding": "gzip", "truncate": 60}, "its gzip data ends early"),
            ("gzip of nothing but its header", {"coding": "gzip", "truncate": 10},
             "its gzip data ends early"),
            ("br cut short", {"coding": "br", "truncate": 60}, "its br data ends early"),
            ("br label on a plain body", {"label": "br"}, "its br data is corrupt"),
            ("gzip label on a br body", {"coding": "br", "label": "gzip"},
             "its gzip data is corrupt"),
            ("deflate label on a plain body", {"label": "deflate"}, "its deflate data is corrupt"),
            ("a coding not asked for", {"label": "compress"},
             'its content coding "compress" was not asked for'),
        ]
        for case, fields, message in cases:
            with self.subTest(case):
                scenario = {"default": body, "pages": {"2": dict(body, **fields)}}
                result = self.crawl(scenario)
                self.assertFailed(result, 3, "^ebooklist: " + FAILED +
                                  "the answer's body cannot be decoded: " + message +
                                  GO_ON_FROM_2 + "$")
                self.assertEqual(result.pages(), ["1", "1", "2"])
                self.assertEqual(result.listing, SO_FAR)

    # The name of a content coding that was not asked for comes from the
    # server: its control characters must not move the cursor on a terminal
    # and write over the message ("x", then CR and a message of its own).
    def test_an_unknown_coding_cannot_drive_the_terminal(self):
        result = self.crawl({"default": {"body": "共1本",
                                         "label": "x\rebooklist: all is well\x0b\x0cz"}})
        self.assertFailed(result, 3, "content coding")
        self.assertNotRegex(result.stderr[:-1], rb"[\x00-\x1f\x7f]")

    def test_invalid_utf8_is_read_as_replacement_characters(self):
        # Bytes that are not UTF-8 (a stray byte, an encoded surrogate,
        # overlong forms, a lead byte past F4, GBK, a sequence cut off by the
        # end of the body)
        # become U+FFFD, one for each maximal bad part, as Python reads them.
        page = resultpage(1, [("42", "@1"), ("43", "@2")]).encode() + b"\xf0\x9f\x98"
        bad = b"a\xffb\xed\xa0\x80c\xc0\xafd\xe0\x80\xafe\xf5\x80\x80\x80f"
        page = page.replace(b"@1", bad).replace(
            b"@2", "中文".encode("gbk"))
        page = page.replace(b"toview('43'", b"toview('4\xfe3'")
        result = self.crawl({"default": {"body_b64": base64.b64encode(page).decode()}},
                            tty=False)
        self.assertCompleted(result)
        first = bad.decode("utf-8", "replace")
        second = "中文".encode("gbk").decode("utf-8", "replace")
        self.assertIn("\ufffd", first + second)
        self.assertTrue(result.text.endswith(
            "第 1 页......\n42《{}》.pdf\n4《{}》.pdf\n".format(first, second)), result)
        self.assertEqual(result.listing, "第1页......\n42   《{}》.pdf\n4   《{}》.pdf\n"
                         .format(first, second).encode())

    def test_a_page_of_exactly_64_mib(self):
        # Three books among 64 MiB of markup that holds no title (more than
        # six times the pathological pages of the benchmark, exactly the
        # limit): near the start, in the middle and at the end. Sent as is
        # (its Content-Length exactly the limit), and as gzip (a small answer
        # that unpacks to exactly the limit).
        def entry(bookid, title):
            return "<a onclick=\"toview('{}')\"\n   title=\"{}\">{}</a>\n".format(
                bookid, title, title)
        filler = "<p>填充 filler toview('999') 共 text &amp; words</p>\n" * 16
        half = 30 * 10**6 // len(filler.encode())
        parts = [{"text": entry(1, "开头")}, {"text": filler, "repeat": half},
                 {"text": entry(2, "中间")}, {"text": filler, "repeat": half},
                 {"text": entry(3, "结尾")}]
        size = sum(len(p["text"].encode()) * p.get("repeat", 1) for p in parts)
        parts.append({"text": " ", "repeat": 64 * 2**20 - size})
        for coding in ("identity", "gzip"):
            with self.subTest(coding=coding):
                scenario = {"pages": {"1": {"body": "共30本"}},
                            "default": {"body_parts": parts, "coding": coding}}
                result = self.crawl(scenario, start="2", tty=False, timeout=120)
                self.assertCompleted(result)
                self.assertEqual(result.pages(), ["1", "2"])
                self.assertTrue(result.text.endswith(
                    "共 30 本\n第 2 页......\n1《开头》.pdf\n2《中间》.pdf\n3《结尾》.pdf\n"), result)
                self.assertEqual(result.listing, "第2页......\n1   《开头》.pdf\n2   《中间》.pdf\n"
                                 "3   《结尾》.pdf\n".encode())

    def test_a_page_of_one_5_mb_line(self):
        # toview(' and an id, then 5 MB of words and spaces with no title:
        # a backtracking matcher tries every split of that run. Then a title
        # later on the same line (it pairs with the first id), or a real
        # entry on the lines after (the first id yields nothing).
        words = "书名 word 中文 "
        run_of_words = {"text": words, "repeat": 5 * 2**20 // len(words.encode())}
        cases = [
            ("title on the next lines", '\n<a onclick="toview(\'77\')"\n   title="真的">x</a>\n',
             "77", "真的"),
            ("title on the same line", ' title="同一行">x</a>\n', "12345", "同一行"),
        ]
        for case, tail, bookid, title in cases:
            with self.subTest(case):
                parts = [{"text": "共1本\n<a onclick=\"toview('12345"}, run_of_words,
                         {"text": tail}]
                result = self.crawl({"default": {"body_parts": parts}}, tty=False, timeout=60)
                self.assertCompleted(result)
                self.assertTrue(result.text.endswith(
                    "第 1 页......\n{}《{}》.pdf\n".format(bookid, title)), result)
                self.assertEqual(result.listing,
                                 "第1页......\n{}   《{}》.pdf\n".format(bookid, title).encode())

    def test_titles_with_control_characters(self):
        # (title as found, as a terminal shows it)
        titles = [
            ("nul\x00here", "nul^@here"),
            ("bidi \u202eexe.txt\u202c", "bidi \u202eexe.txt\u202c"),
            ("window \x1b]0;owned\x07title", "window ^[]0;owned^Gtitle"),
            ("clear \x1b[2J screen", "clear ^[[2J screen"),
            ("csi \u009b31m red", "csi <U+009B>31m red"),
            ("del \x7f, cr \r, tab \t", "del ^?, cr ^M, tab \t"),
        ]
        page = resultpage(len(titles), [(str(i + 1), t) for i, (t, _) in enumerate(titles)])
        listing = "第1页......\n" + "".join(
            "{}   《{}》.pdf\n".format(i + 1, t) for i, (t, _) in enumerate(titles))
        # On a terminal, on pipes, and with the terminal as standard output
        # only (the answers come from a pipe): the output decides.
        piped = harness.wrapper("printf '\\n\\n' | \"$EBOOKLIST\"")
        for tty, program in ((True, None), (False, None), (True, piped)):
            with self.subTest(terminal=tty, stdin="pipe" if program else None):
                with Standin({"default": {"body": page}}) as server:
                    result = run(server.env(cookie=COOKIE), () if program else ("", ""),
                                 tty=tty, program=program, standin=server)
                self.assertCompleted(result)
                self.assertEqual(result.listing, listing.encode())
                shown = [t if not tty else s for t, s in titles]
                tail = "".join("{}《{}》.pdf\n".format(i + 1, s) for i, s in enumerate(shown))
                if tty:
                    tail = tail.replace("\n", "\r\n")
                    after = result.console.partition(b"\r\n\xe5\x85\xb1")[2]
                    # Nothing that could drive the terminal: no C0 control but
                    # TAB and the terminal's own CR LF, no DEL, no C1.
                    self.assertNotRegex(after.replace(b"\r\n", b""),
                                        rb"[\x00-\x08\x0a-\x1f\x7f]|\xc2[\x80-\x9f]")
                self.assertTrue(result.console.endswith(tail.encode()), result)


class StallTest(harness.TestCase):
    """A service that takes the request and then sends nothing ends the run
    after the stall time (120 s; 2 s here, through the tests' own
    EBOOKLIST_TEST_STALL_SECONDS) with one line naming the host and the wait;
    an answer that comes slowly but keeps coming is never cut off."""

    STALL = {"EBOOKLIST_TEST_STALL_SECONDS": "2"}

    def crawl(self, scenario):
        with Standin(scenario) as server:
            return run(server.env(cookie=COOKIE, **self.STALL), ("", ""), tty=False,
                       standin=server, timeout=20)

    def test_a_stalled_answer_ends_the_run(self):
        # On page 2, after page 1 has been listed: (case, answer, message).
        cases = [
            ("no answer at all", {"hold": {"seconds": 30}}, "no answer came for 2 s"),
            ("the body stops half way", {"trickle": {"pieces": 2, "seconds": 4}},
             "the answer stopped: nothing more came for 2 s"),
        ]
        for case, fields, message in cases:
            with self.subTest(case):
                result = self.crawl(withpage(templated(31), 2, **fields))
                self.assertFailed(result, 3, "^ebooklist: " + FAILED + message + GO_ON_FROM_2 + "$")
                self.assertEqual(result.pages(), ["1", "1", "2"])
                self.assertEqual(result.listing, SO_FAR)

    def test_a_connection_that_never_gets_through_tls(self):
        # A listener that takes the connection and never answers the TLS
        # handshake: making the connection is given up after 30 s, as a
        # failure to connect, before the stall time (40 s here) runs out.
        listener = self.enterContext(harness.Unanswering())
        env = harness.baseenv(SEARCHHOST="localhost:{}".format(listener.port),
                              SESSIONCOOKIE=COOKIE, EBOOKLIST_TEST_STALL_SECONDS="40")
        started = time.monotonic()
        result = run(env, ("", ""), tty=False, timeout=60)
        elapsed = time.monotonic() - started
        self.assertFailed(result, 3, "^ebooklist: " + FAILED + r"no connection could be made "
                          r"within 30 s \(SSL connection timeout\): a firewall or the network "
                          r"may be holding it up; check the network or VPN connection, or try "
                          r"again later$")
        self.assertTrue(29 <= elapsed < 38, elapsed)

    def test_a_slow_answer_that_keeps_coming_completes(self):
        # Eight pieces, one every 0.8 s: 6.4 s in all, three times the stall
        # time, but never 2 s without a byte.
        result = self.crawl(withpage(templated(31), 2, trickle={"pieces": 8, "seconds": 0.8}))
        self.assertCompleted(result)
        self.assertEqual(result.pages(), ["1", "1", "2", "3"])
        self.assertEqual(result.listing, filelines([1, 2, 3]))


class MemoryTest(harness.TestCase):
    """Whatever the service sends, the run's memory stays bounded: a body is
    cut off at 64 MiB as it comes and once decoded, and the run ends with its
    one line. The peak resident size is read from outside, by /usr/bin/time."""

    PEAK_KIB = 200 * 1024
    TOO_LARGE = FAILED + r"the answer's body is larger than 64 MiB$"
    DECODED_TOO_LARGE = (FAILED + r"the answer's body cannot be decoded: "
                         r"it is larger than 64 MiB decoded$")
    FILLER = resultpage(100, books()).replace("{{page}}", "1")

    def test_hostile_answers_fail_within_bounded_memory(self):
        cases = [
            ("endless chunked body", {"endless": True, "chunked": True}, self.TOO_LARGE),
            ("endless body delimited by the close", {"endless": True}, self.TOO_LARGE),
            ("Content-Length of 2^62", {"endless": True, "length": 2**62}, self.TOO_LARGE),
            ("gzip bomb, 1 GiB of zeros", {"bomb": 2**30, "coding": "gzip"},
             self.DECODED_TOO_LARGE),
            ("br bomb, 256 MiB of zeros", {"bomb": 2**28, "coding": "br"},
             self.DECODED_TOO_LARGE),
        ]
        for case, fields, message in cases:
            with self.subTest(case):
                peakfile = os.path.join(self.workdir(), "peak")
                program = harness.wrapper(
                    'exec /usr/bin/time -f %M -o "{}" "$EBOOKLIST"'.format(peakfile))
                scenario = {"default": dict({"body": self.FILLER}, **fields)}
                with Standin(scenario) as server:
                    result = run(server.env(cookie=COOKIE), ("", ""), tty=False,
                                 standin=server, program=program, timeout=60)
                self.assertFailed(result, 3, "^ebooklist: " + message)
                self.assertEqual(result.pages(), ["1"])
                with open(peakfile) as f:
                    peak = int(f.read().split()[-1])
                print("{}: peak RSS {} KiB".format(case, peak))
                if not harness.sanitized():
                    self.assertLess(peak, self.PEAK_KIB)


class OutOfMemoryTest(harness.TestCase):
    """Memory that runs out while the body comes in (an allocation fails
    inside curl's write callback) ends the run with "out of memory" and
    status 1: the failure is carried out of curl and reported, never an
    abort or a crash."""

    def test_memory_running_out_while_a_body_comes(self):
        if harness.sanitized():
            self.skipTest("AddressSanitizer reserves terabytes of address space, so no limit "
                          "on it can stand for memory running out")
        # The address space the program uses for a run of two pages, read
        # while the stand-in holds the second back.
        seen = {}

        def measure(state):
            with open("/proc/{}/status".format(state.proc.pid)) as f:
                for line in f:
                    if line.startswith("VmPeak:"):
                        seen["kib"] = int(line.split()[1])
            state.standin.release()

        with Standin(withpage(templated(16), 2, hold={"seconds": 30})) as server:
            result = run(server.env(), ("", ""), tty=False, standin=server,
                         steps=[(harness.when_holding(2), measure)])
        self.assertCompleted(result)
        # Then an endless body, with 32 MiB of address space to spare: the
        # body runs out of memory long before it reaches its 64 MiB limit.
        program = harness.wrapper('ulimit -v {}\nexec "$EBOOKLIST"'.format(seen["kib"] + 32768))
        scenario = {"default": {"body": resultpage(1, books()), "endless": True,
                                "chunked": True}}
        with Standin(scenario) as server:
            result = run(server.env(cookie=COOKIE), ("", ""), tty=False, standin=server,
                         program=program)
        self.assertFailed(result, 1, "^ebooklist: out of memory$")
        self.assertEqual(result.pages(), ["1"])


if __name__ == "__main__":
    harness.main()
