"""The Windows program, ebooklist.exe, end to end under Wine against the
stand-in search service over real HTTPS.

    /usr/bin/python3 tests/e2e/test_windows.py --binary build-windows/ebooklist.exe

Wine runs with the code page 936 (GBK) and a live wineserver (wine.py). The
stand-in is reached as localhost: Schannel's host-name check matches DNS
names only, and checks anything at all only with a CA file, so every run that
reaches the stand-in is given one.

Most runs are on pipes, where what the program writes arrives unchanged:
text in GBK, every line ending in CR LF. The bytes expected are worked out
here with Python's gbk codec. ConsoleTest runs the program in Wine's console
on a pseudo-terminal, whose screen carries cursor codes and line wrapping, so
there the text shown is checked rather than the bytes.
"""

import contextlib
import os
import shlex
import re
import shutil
import subprocess
import tempfile
import termios
import time
import unittest

import harness
from harness import (COOKIE, KEYWORD_PROMPT, START_PROMPT, Standin, books, consolelines,
                     filelines, headerset, printablesafe, resultpage, run, searchurl,
                     templated, wiretarget)
import wine

INTERRUPTED = 130  # the status of a run that Ctrl-C ended, on Windows


def setUpModule():
    if not wine.isexe(harness.binary()):
        raise RuntimeError("these tests run the Windows program: give --binary "
                           "build-windows/ebooklist.exe (not " + harness.binary() + ")")


def gbk(text):
    """TEXT as the program writes it here: in the code page 936 (GBK), each
    line feed as CR LF, one "?" for each character that it lacks. Windows'
    936 has the euro sign at 0x80, which Python's gbk codec lacks."""
    return b"\x80".join(part.replace("\n", "\r\n").encode("gbk", "replace")
                        for part in text.split("€"))


PROMPTS = gbk(KEYWORD_PROMPT + START_PROMPT)
EARLIER = gbk("第9页......\n999   《上一次的书》.pdf\n")
# Parts of COOKIE that must never show: the session id, the analytics id.
SECRETS = [COOKIE.encode(), b"0123456789ABCDEF0123456789ABCDEF",
           b"0123456789abcdef0123456789abcdef"]


def listing(pages, count=2):
    """ebook.bat after listing PAGES of templated() answers."""
    return gbk(filelines(pages, count).decode())


def shown(pages, count=2):
    """The console lines of PAGES of templated() answers."""
    return gbk("".join(line + "\n" for line in consolelines(pages, count)))


def crawl(scenario, stdin=b"\r\n\r\n", cookie=COOKIE, cwd=None, **env):
    """One run on pipes against a stand-in with SCENARIO."""
    with Standin(scenario) as server:
        result = run(server.env(cookie=cookie, **env), tty=False, stdin=stdin, cwd=cwd,
                     standin=server, timeout=30)
        result.host = server.host
        result.connections = server.connections()
    return result


def after_prompts(result):
    """The console after both prompts (on pipes nothing is echoed)."""
    head, sep, rest = result.console.partition(PROMPTS)
    assert sep, result
    return rest


FAILED = r"request to localhost:\d+ failed: "
# What Schannel (Windows' TLS, as libcurl reports it) says of a certificate
# it does not trust, and of a connection that closes part way through an
# answer, where OpenSSL's libcurl says "SSL certificate problem: ..." and
# "transfer closed with N bytes remaining to read".
UNTRUSTED = (FAILED + r'CURL_CA_BUNDLE ".+" does not hold the authority that signed the '
             r"library's certificate \(schannel: CertGetCertificateChain trust error "
             r"CERT_TRUST_\w+\): set it to a PEM file that does, or unset it to trust the "
             r"system's")
CLOSED = FAILED + r"Failure when receiving data from the peer"
GOOD = templated(31)
SO_FAR = listing([1]) + gbk("第2页......\n")
# What the one line of a run that ended on page 2 adds: what ebook.bat holds,
# and how to go on without losing it.
GO_ON_FROM_2 = (r"; ebook\.bat holds page 1 whole; a new run replaces it, so rename it first, "
                r"then give 2 as the start page to go on")
# The line before the closing one when characters became "?" in ebook.bat.
LOST = (r'ebooklist: {} of the listing became "\?" in ebook\.bat, since the code page GBK has '
        r"no such {}; to keep {}, set Windows' language for non-Unicode programs to "
        r"Chinese \(Control Panel, Region, Administrative\)\r\n")


def withpage(scenario, page, **fields):
    """SCENARIO with the answer for PAGE changed by FIELDS."""
    return dict(scenario, pages={str(page): dict(scenario["default"], **fields)})


class TestCase(harness.TestCase):

    def assertFailedWith(self, result, status, message):
        """STATUS, and the one line "ebooklist: MESSAGE" (a regular
        expression) on standard error, in GBK with CR LF."""
        self.assertEqual(result.status, status, result)
        self.assertRegex(result.stderr, rb"\Aebooklist: [^\r\n]+\r\n\Z", result)
        self.assertRegex(result.stderr.decode("gbk"), r"\Aebooklist: " + message + r"\r\n\Z")

    def assertSecret(self, result):
        for secret in SECRETS:
            for output in (result.console, result.stderr, result.listing or b""):
                self.assertNotIn(secret, output)


class PipeTest(TestCase):
    """A whole session on pipes, byte for byte."""

    # Titles with characters that GBK lacks, each written as one "?", never
    # two for a surrogate pair and never a look-alike: the code page's
    # best-fit table would give "2" for "²", "a" for "â", "￥" for "¥" and
    # "中" for "㆗". Next to them, characters it has; "&amp;" as it stands.
    TITLES = [
        ("101", "数据结构（第２版）·第{{page}}页"),
        ("102", "表情😀符号"),
        ("103", "ﬁle 连字"),
        ("104", "泰文ก字"),
        ("105", "Ärger für Ä"),
        ("106", "x² â ¥ ㆗"),
        ("107", "价格€5"),
        ("108", "Tom &amp; Jerry"),
    ]

    def test_a_crawl_of_two_pages(self):
        scenario = {"default": {"body": resultpage(31, self.TITLES), "template": True}}
        result = crawl(scenario, stdin=gbk("中文\n2\n"))
        # The nine characters of the titles that GBK lacks, on two pages.
        self.assertEqual(result.status, 0, result)
        lost = LOST.format("18 characters", "characters", "them")
        self.assertRegex(result.stderr, (r"\A" + lost).encode() + harness.CLOSING + rb"\Z")

        def bookdata(page):
            return [(bookid, title.replace("{{page}}", str(page)))
                    for bookid, title in self.TITLES]

        lines = result.console.split(b"\r\n")
        banner = [line.decode("ascii") for line in lines[:14]]
        self.assertEqual(banner[0], " " * 62)
        for line in banner:
            self.assertIn(len(line), (61, 62), repr(line))
        url = printablesafe(searchurl(result.host, "中文", 1))
        self.assertIn(b"?keywords=%E4%B8%AD%E6%96%87&", url)
        text = "共 31 本\n"
        for page in (2, 3):
            text += "第 {} 页......\n".format(page)
            text += "".join("{}《{}》.pdf\n".format(b, t) for b, t in bookdata(page))
        self.assertEqual(b"\r\n".join(lines[14:]), PROMPTS + url + b"\r\n" + gbk(text))
        self.assertIn(b"103\xa1\xb6?le ", result.console)
        self.assertIn(b"106\xa1\xb6x? ? ? ?\xa1\xb7.pdf\r\n", result.console)
        self.assertIn(b"\xbc\xdb\xb8\xf1\x805\xa1\xb7.pdf\r\n", result.console)

        expected = ""
        for page in (2, 3):
            expected += "第{}页......\n".format(page)
            expected += "".join("{}   《{}》.pdf\n".format(b, t) for b, t in bookdata(page))
        self.assertEqual(result.listing, gbk(expected))
        self.assertIn(b"102   \xa1\xb6\xb1\xed\xc7\xe9?\xb7\xfb\xba\xc5\xa1\xb7.pdf\r\n",
                      result.listing)
        self.assertIn(b"Tom &amp; Jerry", result.listing)
        self.assertEqual(result.pages(), ["1", "2", "3"])
        self.assertEqual([r.keyword for r in result.requests], ["中文"] * 3)

    def test_the_listing_in_utf8_where_the_code_page_lacks_its_characters(self):
        # 1252 and Big5 (950) lack 第 页 《 》 (950 has the traditional 頁
        # only): there ebook.bat is UTF-8 after a byte-order mark, still with
        # CR LF, and the run says so. 936 (GBK) holds them: GBK as before.
        # (code page, environment, the encoding's name, ebook.bat's text
        # encoded)
        text = "第1页......\n42   《数据结构·二》.pdf\n".replace("\n", "\r\n")
        cases = [
            ("1252", {"LC_CTYPE": "C.UTF-8"}, "CP1252", b"\xef\xbb\xbf" + text.encode()),
            ("950", {"LC_CTYPE": "zh_TW.UTF-8", "LOCPATH": harness.locales()}, "CP950",
             b"\xef\xbb\xbf" + text.encode()),
            ("936", {}, None, gbk(text.replace("\r\n", "\n"))),
        ]
        scenario = {"default": {"body": resultpage(1, [("42", "数据结构·二")])}}
        for codepage, env, name, listed in cases:
            with self.subTest(codepage=codepage):
                result = crawl(scenario, **env)
                self.assertEqual(result.status, 0, result)
                said = (b"" if name is None else
                        "ebooklist: ebook.bat is written in UTF-8, since the code page {} cannot "
                        "hold the listing's Chinese characters\r\n".format(name).encode())
                self.assertRegex(result.stderr, rb"\A" + re.escape(said) + harness.CLOSING +
                                 rb"\Z")
                self.assertEqual(result.listing, listed)

    def test_a_full_width_host_in_the_environment(self):
        wide = "".join(chr(ord(c) + 0xFEE0) for c in "localhost:")
        with Standin(templated(16)) as server:
            port = server.host.rsplit(":", 1)[1]
            result = run(server.env(cookie=COOKIE, SEARCHHOST=wide + port), tty=False,
                         stdin=b"\r\n\r\n", standin=server, timeout=30)
        self.assertCompleted(result)
        self.assertEqual([r.header("Host") for r in result.requests], [[server.host.encode()]] * 3)

    def test_answers_as_typed(self):
        # (standard input, keyword the service gets, pages asked for): a line
        # may end in LF or CR LF, the last one in nothing; nothing else goes.
        cases = [
            (gbk("编程") + b"\n\n", "编程", ["1", "1", "2", "3"]),
            (b"\r\n\r\n", "python", ["1", "1", "2", "3"]),
            (gbk(" 编 程 ") + b"\r\n 3 ", " 编 程 ", ["1", "3"]),
        ]
        for stdin, keyword, pages in cases:
            with self.subTest(stdin=stdin):
                result = crawl(templated(31), stdin=stdin)
                self.assertCompleted(result)
                self.assertEqual([r.keyword for r in result.requests], [keyword] * len(pages))
                self.assertEqual(result.pages(), pages)
                self.assertTrue(after_prompts(result).startswith(
                    printablesafe(searchurl(result.host, keyword, 1)) + b"\r\n"), result)


class WireTest(TestCase):
    """The requests as the stand-in receives them: the request line, exactly
    the seven headers in order (six without a cookie), one connection."""

    def test_requests_byte_for_byte(self):
        cases = [
            # keyword typed, session cookie
            ("", COOKIE),
            ("中文", COOKIE),
            ("c# 编程?", COOKIE),
            ("100%&x=1", None),
        ]
        for typed, cookie in cases:
            with self.subTest(keyword=typed, cookie=cookie):
                result = crawl(templated(16), stdin=gbk(typed + "\n\n"), cookie=cookie)
                self.assertCompleted(result)
                keyword = typed or "python"
                printed = printablesafe(searchurl(result.host, keyword, 1))
                self.assertEqual(result.pages(), ["1", "1", "2"])
                for request, page in zip(result.requests, (1, 1, 2)):
                    self.assertEqual(request.line, b"GET " + wiretarget(
                        searchurl(result.host, keyword, page)) + b" HTTP/1.1")
                    self.assertEqual(request.headers, headerset(result.host, printed, cookie))
                    self.assertEqual(request.keyword, keyword)
                self.assertEqual([r.conn for r in result.requests], [1, 1, 1])
                self.assertEqual(result.connections, 1)
                self.assertSecret(result)

    def test_a_request_is_sent_again_only_when_no_answer_began(self):
        # The kept-alive connection closed before any byte of the answer
        # came: the request goes out once more, on a new connection; never
        # once a byte has come. (case, the stand-in's drop, pages asked for,
        # their connections)
        twice = (FAILED + r"the request for page 2 went out twice, and both times the "
                 r"connection closed before any answer came: first the kept-alive one, "
                 r"then a new one")
        cases = [
            ("closed before any byte", "before-answer", ["1", "1", "2", "2"], [1, 1, 1, 2], twice),
            ("closed after the headers", "after-headers", ["1", "1", "2"], [1, 1, 1], CLOSED),
            ("closed mid-body", "mid-body", ["1", "1", "2"], [1, 1, 1], CLOSED),
        ]
        cases = [case[:4] + (case[4] + GO_ON_FROM_2,) for case in cases]
        for case, drop, pages, conns, message in cases:
            with self.subTest(case):
                result = crawl(withpage(templated(16), 2, drop=drop))
                self.assertFailedWith(result, 3, message)
                self.assertEqual(result.pages(), pages)
                self.assertEqual([r.conn for r in result.requests], conns)
                self.assertEqual(result.listing, listing([1]) + gbk("第2页......\n"))

    def test_a_connection_closed_quietly_after_each_answer(self):
        # A service with a very short keep-alive time: each page is still
        # asked for once, each on a connection of its own.
        scenario = templated(46)
        scenario["default"]["close_quietly"] = True
        result = crawl(scenario)
        self.assertCompleted(result)
        self.assertEqual(result.pages(), ["1", "1", "2", "3", "4"])
        self.assertEqual([r.conn for r in result.requests], [1, 2, 3, 4, 5])
        self.assertEqual(result.listing, listing([1, 2, 3, 4]))


    def test_every_kept_alive_connection_closed_at_the_next_request(self):
        # Schannel never checks a kept-alive connection before it reuses it,
        # so here every request after the first takes its one re-send, on a
        # new connection, however many pages the run has.
        scenario = templated(171)  # 12 pages
        scenario["kept_alive"] = "drop"
        result = crawl(scenario)
        self.assertCompleted(result)
        self.assertEqual(result.listing, listing(range(1, 13)))
        self.assertEqual(result.pages(), ["1"] + [str(p) for p in range(1, 13) for _ in "12"])
        self.assertEqual([r.conn for r in result.requests], [(c + 1) // 2 for c in range(1, 26)])


class PlanTest(TestCase):
    """Which pages are listed for a total and a start page."""

    def test_page_plans(self):
        cases = [
            # total, start page typed, pages listed
            (0, "", []),
            (15, "", [1]),
            (16, "", [1, 2]),
            (31, "9", [3]),
            (30, "3", []),
            (7, "-2", [-2, -1, 0, 1]),
            # As a Chinese input method types it in full-width mode.
            (46, "２", [2, 3, 4]),
            (46, "\u30002", [2, 3, 4]),
            (7, "－１", [-1, 0, 1]),
        ]
        for total, start, pages in cases:
            with self.subTest(total=total, start=start):
                result = crawl(templated(total), stdin=gbk("\n{}\n".format(start)))
                self.assertEqual(result.status, 0, result)
                # A start beyond the last page is pulled back, and said so.
                said = (b"ebooklist: the start page 9 lies beyond the last page of the results; "
                        b"the listing starts from page 3 instead\r\n" if start == "9" else b"")
                self.assertRegex(result.stderr, rb"\A" + re.escape(said) + harness.CLOSING +
                                 rb"\Z")
                url = printablesafe(searchurl(result.host, "python", 1))
                self.assertEqual(after_prompts(result),
                                 url + b"\r\n" + gbk("共 {} 本\n".format(total)) + shown(pages))
                self.assertEqual(result.pages(), ["1"] + [str(p) for p in pages])
                self.assertEqual(result.listing, listing(pages))


# What ebook.bat holds afterwards, besides exact bytes.
UNTOUCHED = "untouched"  # the earlier file, as it was
DIRECTORY = "directory"  # the directory in its place, still empty

# The rows of the failure table that a Windows run can meet on pipes: a
# name, how the run is set up, the exit status, the message (a regular
# expression for what follows "ebooklist: "), and what ebook.bat holds
# afterwards. Set-up keys: scenario (None: no stand-in), env (changes;
# SEARCHHOST "refused" for a port nobody listens on), stdin, listing
# (DIRECTORY: a directory stands at ebook.bat; else an earlier listing),
# pages (asked for), cmd (a command that cmd runs before the program),
# nohandles (the standard handles it starts without: tests/e2e/nohandles.cc).
TABLE = [
    ("completed", dict(scenario=GOOD, pages=["1", "1", "2", "3"]),
     0, None, listing([1, 2, 3])),
    # No standard output, or no standard input, at all (NULL), as a program
    # started detached has them: the console's lines are dropped and the run
    # goes on, as with a closed descriptor on Linux; no input is an empty one.
    ("no standard output", dict(scenario=GOOD, pages=["1", "1", "2", "3"], nohandles="out"),
     0, None, listing([1, 2, 3])),
    ("no standard input", dict(scenario=GOOD, pages=[], nohandles="in"),
     2, r"end of input at the question for the search keyword", UNTOUCHED),
    ("completed, pages that should hold books hold none",
     dict(scenario=dict(GOOD, pages={"2": {"status": 429, "body": ""},
                                     "3": {"status": 429, "body": ""}}),
          pages=["1", "1", "2", "3"]),
     0, r"page 2 held no books, although the total promises 15 \(HTTP status 429\)\r\n"
        r"ebooklist: page 3 held no books, although the total promises 1 on this last page "
        r"\(HTTP status 429\)\r\nebooklist: 2 pages of the listing held no books although the "
        r"total promised some: pages 2 to 3", listing([1]) + gbk("第2页......\n第3页......\n")),
    ("no SEARCHHOST, the example in cmd's form", dict(env={"SEARCHHOST": None}),
     2, r"SEARCHHOST is not set: set it to the search service's host name, "
        r'for example set "SEARCHHOST=books\.example\.com"', UNTOUCHED),
    ("bad SEARCHHOST", dict(env={"SEARCHHOST": "books example"}),
     2, r'SEARCHHOST "books example" is not a host name or host:port; set it like this: '
        r'set "SEARCHHOST=books\.example\.com"', UNTOUCHED),
    ("SEARCHHOST as the address bar shows it, the host in cmd's form",
     dict(env={"SEARCHHOST": "https://books.example.com/"}),
     2, r'SEARCHHOST "https://books\.example\.com/" is a web address, and only its host name is '
        r'wanted; set it like this: set "SEARCHHOST=books\.example\.com"', UNTOUCHED),
    # cmd's set SEARCHHOST="host" keeps the quotes, and set SEARCHHOST = host
    # makes a variable "SEARCHHOST " whose value is " host".
    ("SEARCHHOST in quotes", dict(env={"SEARCHHOST": '"books.example.com"'}),
     2, r'SEARCHHOST ""books\.example\.com"" is in quotes, which are not part of a host name; '
        r'set it like this: set "SEARCHHOST=books\.example\.com"', UNTOUCHED),
    ("SEARCHHOST named with a trailing space",
     dict(env={"SEARCHHOST": None}, cmd="set SEARCHHOST = books.example.com"),
     2, r'SEARCHHOST is not set, but "SEARCHHOST " is, with white space in its name, as "set '
        r'SEARCHHOST = \.\.\." makes it: remove the spaces around "=" and set it like this: '
        r'set "SEARCHHOST=books\.example\.com"', UNTOUCHED),
    # Schannel in this libcurl matches a certificate's DNS names only, so an
    # IP address would fail at the first request, after both questions.
    ("SEARCHHOST an IPv4 address", dict(env={"SEARCHHOST": "127.0.0.1:8443"}),
     2, r'SEARCHHOST "127\.0\.0\.1:8443" is an IP address, and Windows\' TLS can check the '
        r"library's certificate against a host name only; set it like this: "
        r'set "SEARCHHOST=books\.example\.com", with the library\'s host name', UNTOUCHED),
    ("SEARCHHOST an IPv6 address", dict(env={"SEARCHHOST": "[::1]"}),
     2, r'SEARCHHOST "\[::1\]" is an IP address, .*', UNTOUCHED),
    ("SESSIONCOOKIE with its label", dict(env={"SESSIONCOOKIE": "Cookie: " + COOKIE}),
     2, r'SESSIONCOOKIE begins with the label "Cookie:", which the request adds itself; leave '
        r'the label out and set it like this: set "SESSIONCOOKIE=JSESSIONID=\.\.\.; '
        r'Hm_lvt_\.\.\."', UNTOUCHED),
    ("SESSIONCOOKIE with a control character",
     dict(env={"SESSIONCOOKIE": COOKIE[:30] + "\x01" + COOKIE[30:]}),
     2, r"SESSIONCOOKIE holds a control character, which cannot go into a request header",
     UNTOUCHED),
    ("unreadable CURL_CA_BUNDLE", dict(env={"CURL_CA_BUNDLE": r"C:\nonexistent\ca.pem"}),
     2, r'CURL_CA_BUNDLE "C:\\nonexistent\\ca\.pem" is not a readable file', UNTOUCHED),
    # Standard input a pipe whose writer has closed it. Windows ends a
    # ReadFile on it with ERROR_BROKEN_PIPE, as its documentation of ReadFile
    # says, and the program takes that for the end of input. Wine reports a
    # read of no bytes instead, so these rows take that path, and no test
    # under Wine can see the ERROR_BROKEN_PIPE one.
    ("end of input at the keyword", dict(scenario=GOOD, stdin=b"", pages=[]),
     2, r"end of input at the question for the search keyword", UNTOUCHED),
    ("end of input at the start page", dict(scenario=GOOD, stdin=b"python\r\n", pages=[]),
     2, r"end of input at the question for the start page", UNTOUCHED),
    ("keyword not valid GBK: a lead byte before a space",
     dict(scenario=GOOD, stdin=b"\x81 book\r\n\r\n", pages=[]),
     2, r"the search keyword is not valid GBK text", UNTOUCHED),
    ("keyword not valid GBK: a lead byte at the end",
     dict(scenario=GOOD, stdin=gbk("书") + b"\x81\r\n\r\n", pages=[]),
     2, r"the search keyword is not valid GBK text", UNTOUCHED),
    ("connection refused", dict(env={"SEARCHHOST": "refused"}),
     3, r"request to localhost:(\d+) failed: nothing at localhost:\1 accepts connections "
        r"\(Failed to connect to localhost port \1 .*Couldn't connect to server\): check the "
        r"port in SEARCHHOST, and the network or VPN connection", UNTOUCHED),
    ("certificate of another CA", dict(scenario=GOOD, env={"CURL_CA_BUNDLE": "other"},
                                       pages=[]),
     3, UNTRUSTED, UNTOUCHED),
    # Without CURL_CA_BUNDLE, libcurl leaves the check to Schannel itself,
    # which on Windows refuses a certificate whose authority the certificate
    # store does not hold; the program then points at that store
    # (trouble_test has the words). No row here can show it: Wine's Schannel
    # checks neither the chain nor the name itself, and a run without
    # CURL_CA_BUNDLE completes against the stand-in, whose CA no store holds,
    # even with its expired certificate or its one for another name.
    ("first page without a total, no cookie set",
     dict(scenario={"default": {"body": resultpage("", books())}}, cookie=None, pages=["1"]),
     3, r"the first result page holds no total number of books \(HTTP status 200\), and "
        r"SESSIONCOOKIE is not set, while the library probably wants a logged-in session: .*",
     UNTOUCHED),
    ("first page without a total",
     dict(scenario={"default": {"body": resultpage("", books())}}, pages=["1"]),
     3, r"the first result page holds no total number of books \(HTTP status 200\); "
        r"if SESSIONCOOKIE has expired, copy a fresh one from the browser", UNTOUCHED),
    ("start page not a whole number", dict(scenario=GOOD, stdin=b"\r\n2.5\r\n", pages=[]),
     2, r'the start page "2\.5" is not a whole number: type digits, for example 2', UNTOUCHED),
    ("body cannot be decoded, first page",
     dict(scenario=withpage(GOOD, 1, coding="gzip", truncate=60), pages=["1"]),
     3, FAILED + r"the answer's body cannot be decoded: its gzip data ends early", UNTOUCHED),
    ("body cannot be decoded, later page",
     dict(scenario=withpage(GOOD, 2, coding="gzip", truncate=60), pages=["1", "1", "2"]),
     3, FAILED + r"the answer's body cannot be decoded: its gzip data ends early" + GO_ON_FROM_2,
     SO_FAR),
    ("connection dropped mid-body, later page",
     dict(scenario=withpage(GOOD, 2, drop="mid-body"), pages=["1", "1", "2"]),
     3, CLOSED + GO_ON_FROM_2, SO_FAR),
    ("listing file not creatable: a directory stands there",
     dict(scenario=GOOD, listing=DIRECTORY, pages=["1"]),
     4, r"cannot create the listing file ebook\.bat in Z:\\\S+: .+; run the program from a "
        r"folder you can write to", DIRECTORY),
]


class RowRunner(TestCase):
    """Runs a row of a table of failures (see TABLE)."""

    def runrow(self, setup):
        cwd = self.workdir(None if setup.get("listing") is DIRECTORY else EARLIER)
        if setup.get("listing") is DIRECTORY:
            os.mkdir(os.path.join(cwd, "ebook.bat"))
        env = dict(setup.get("env", {}))
        kwargs = dict(tty=False, stdin=setup.get("stdin", b"\r\n\r\n"), cwd=cwd, timeout=30,
                      program=setup.get("program"))
        if "nohandles" in setup:
            exe = os.path.abspath(harness.binary())
            launcher = os.path.join(os.path.dirname(exe), "nohandles.exe")
            kwargs["program"] = [launcher, setup["nohandles"], "Z:" + exe.replace("/", "\\")]
        if "cmd" in setup:
            exe = "Z:" + os.path.abspath(harness.binary()).replace("/", "\\")
            kwargs["program"] = ["cmd", "/c", setup["cmd"] + "& " + exe]
        if setup.get("offline"):
            # In a network namespace of its own, where no name can be looked up.
            if not harness.offline():
                self.skipTest("unshare may not make a network namespace here")
            words = [shlex.quote(word) for word in harness.offline() +
                     list(kwargs["program"] or [])]
            if not kwargs["program"]:
                words.append('"$EBOOKLIST"')
            kwargs["program"] = harness.wrapper("exec " + " ".join(words))
        if setup.get("scenario") is None:
            host = env.pop("SEARCHHOST", "localhost:1")
            if host == "refused":
                host = "localhost:{}".format(harness.refusedport())
            with harness.Unanswered() as unanswered:
                if host == "unanswered":
                    host = "localhost:{}".format(unanswered.port)
                env = dict({"SEARCHHOST": host, "SESSIONCOOKIE": COOKIE}, **env)
                return run(harness.baseenv(**env), **kwargs), cwd
        with Standin(setup["scenario"], **setup.get("standin", {})) as server:
            if env.get("CURL_CA_BUNDLE") == "other":
                env["CURL_CA_BUNDLE"] = harness.otherca()
            return run(server.env(cookie=setup.get("cookie", COOKIE), **env), standin=server,
                       **kwargs), cwd


class FailureTableTest(RowRunner):
    """One run per row: the message on standard error, the status, what
    ebook.bat holds afterwards, and the cookie's value nowhere."""

    def test_failure_table(self):
        for name, setup, status, message, after in TABLE:
            with self.subTest(name):
                result, cwd = self.runrow(setup)
                if status == 0 and message:
                    self.assertEqual(result.status, 0, result)
                    self.assertRegex(result.stderr, rb"\Aebooklist: " + message.encode() +
                                     rb"\r\n" + harness.CLOSING + rb"\Z")
                elif status == 0:
                    self.assertCompleted(result)
                else:
                    self.assertFailedWith(result, status, message)
                if "pages" in setup:
                    self.assertEqual(result.pages(), setup["pages"])
                listingfile = os.path.join(cwd, "ebook.bat")
                if after is UNTOUCHED:
                    self.assertUntouched(cwd, EARLIER)
                elif after is DIRECTORY:
                    self.assertEqual(os.listdir(listingfile), [])
                else:
                    self.assertEqual(result.listing, after)
                self.assertSecret(result)


# A few failures, each with its message in English and in Chinese (regular
# expressions for the line after "ebooklist: "; PORT stands for the refused
# port), as test_failures.py has them for Linux.
LANGUAGE_FAILURES = [
    ("missing setting", dict(env={"SEARCHHOST": None}), 2,
     r"SEARCHHOST is not set: set it to the search service's host name, for example "
     r'set "SEARCHHOST=books\.example\.com"',
     r"未设置 SEARCHHOST：请把它设为搜索服务的主机名，例如 "
     r'set "SEARCHHOST=books\.example\.com"'),
    ("start page not a number", dict(scenario=GOOD, stdin=b"\r\nx1\r\n", pages=[]), 2,
     r'the start page "x1" is not a whole number: type digits, for example 2',
     r"起始页“x1”不是整数：请输入数字，例如 2"),
    ("service not reachable", dict(env={"SEARCHHOST": "refused"}), 3,
     r"request to localhost:PORT failed: nothing at localhost:PORT accepts connections \(Failed "
     r"to connect to localhost port PORT .*Couldn't connect to server\): check the port in "
     r"SEARCHHOST, and the network or VPN connection",
     r"向 localhost:PORT 发出的请求失败：localhost:PORT 拒绝了连接（Failed to connect to "
     r"localhost port PORT .*Couldn't connect to server）：请检查 SEARCHHOST 中的端口是否正确，"
     r"以及网络或 VPN 连接"),
    ("host name not found", dict(env={"SEARCHHOST": "books.example.com"}, offline=True), 3,
     r"request to books\.example\.com failed: this computer cannot find the host name "
     r"books\.example\.com \(.+\): check that SEARCHHOST is spelt as the browser's address "
     r"bar shows it, and that this computer is online \(on the campus network, or on its VPN, "
     r"if the library asks for that\)",
     r"向 books\.example\.com 发出的请求失败：本机找不到主机名 books\.example\.com（.+）：请检查 "
     r"SEARCHHOST 的拼写是否与浏览器地址栏中显示的一致，并确认本机已经联网（如果图书馆有此要求，"
     r"还要连上校园网，或者通过 VPN 连入校园网）"),
    # Windows gives up on an unanswered connection itself after about 21 s,
    # before the connect limit of 30 s, and libcurl then reports WSAETIMEDOUT,
    # which is worded without the limit (a unit row of trouble_test.cc). No
    # test here sees that path: under Wine the sockets are Linux's, which wait
    # far longer than the limit.
    ("no answer to the connection",
     dict(env={"SEARCHHOST": "unanswered", "EBOOKLIST_TEST_STALL_SECONDS": "2"}), 3,
     r"request to localhost:\d+ failed: no connection could be made within 2 s \(.+\): a "
     r"firewall or the network may be holding it up; check the network or VPN connection, or "
     r"try again later",
     r"向 localhost:\d+ 发出的请求失败：2 秒内未能建立连接（.+）：可能是防火墙或网络挡住了连接；"
     r"请检查网络或 VPN 连接，或者稍后再试"),
    # Schannel's words for these, which tell them apart where libcurl gives no value.
    ("an expired certificate", dict(scenario=GOOD, standin={"certificate": "expired"},
                                    pages=[]), 3,
     r"request to localhost:\d+ failed: the library's certificate has expired or is not valid "
     r"yet \(schannel: CertGetCertificateChain trust error CERT_TRUST_IS_NOT_TIME_VALID\): "
     r"check this computer's date and time first, since a wrong clock is the usual cause; if "
     r"they are right, the library has to renew its certificate",
     r"向 localhost:\d+ 发出的请求失败：图书馆的证书已过期或尚未生效（schannel: "
     r"CertGetCertificateChain trust error CERT_TRUST_IS_NOT_TIME_VALID）：请先检查本机的日期和"
     r"时间，时钟不准是最常见的原因；如果日期和时间都没错，那就需要图书馆更新它的证书"),
    ("a certificate for another name", dict(scenario=GOOD, standin={"certificate": "othername"},
                                            pages=[]), 3,
     r"request to localhost:\d+ failed: the library's certificate is for another name than "
     r"localhost \(schannel: CertGetNameString\(\) failed to match connection hostname "
     r"\(localhost\) against server certificate names\): set SEARCHHOST to the name that the "
     r"browser's address bar shows; a network that wants a login first \(on a campus, in a "
     r"hotel or cafe\) answers with a certificate of its own, so open a web page in the "
     r"browser and log in to the network if it asks",
     r"向 localhost:\d+ 发出的请求失败：图书馆证书上的名称不是 localhost（schannel: "
     r"CertGetNameString\(\) failed to match connection hostname \(localhost\) against server "
     r"certificate names）：请把 SEARCHHOST 设为浏览器地址栏中显示的主机名；需要先登录才能上网的"
     r"网络（如校园、酒店或咖啡馆的网络）会用它自己的证书代替图书馆的证书，所以请先在浏览器中随便"
     r"打开一个网页，如果页面要求登录网络，就先登录"),
    ("listing file not creatable", dict(scenario=GOOD, listing=DIRECTORY, pages=["1"]), 4,
     r"cannot create the listing file ebook\.bat in Z:\\\S+: Access denied; run the program "
     r"from a folder you can write to",
     # Windows' own words in Chinese: "拒绝访问。" on Windows, "访问被拒绝。" in Wine.
     r"无法创建列表文件 ebook\.bat（位于文件夹 Z:\\\S+）：(拒绝访问|访问被拒绝)。?；请在你有写入"
     r"权限的文件夹中运行本程序"),
]

# (setting, environment changes, Chinese, the code page's codec, standard
# error to a file). Wine's display language follows LC_MESSAGES, its code
# page LC_CTYPE (C.UTF-8: 1252). Chinese that the code page cannot hold would
# come out as "?": there the messages stay English.
LANGUAGE_SETTINGS = [
    ("English, code page 936", {}, False, "gbk", False),
    ("Chinese, code page 936", {"LC_MESSAGES": "zh_CN.UTF-8"}, True, "gbk", False),
    ("Chinese, code page 936, standard error to a file", {"LC_MESSAGES": "zh_CN.UTF-8"}, True,
     "gbk", True),
    ("Chinese, code page 1252", {"LC_CTYPE": "C.UTF-8", "LC_MESSAGES": "zh_CN.UTF-8"}, False,
     "cp1252", False),
    ("English, code page 1252", {"LC_CTYPE": "C.UTF-8"}, False, "cp1252", False),
]


class LanguageTest(RowRunner):
    """The failures' messages in the display language, in the code page on
    pipes and in a file, Windows' own words in that language too."""

    def test_failures_in_english_and_chinese(self):
        harness.baseenv()  # prepares Wine
        if not wine.haslocale():
            self.skipTest("Wine needs the zh_CN.UTF-8 locale to tell LC_MESSAGES apart")
        exe = "Z:" + os.path.abspath(harness.binary()).replace("/", "\\")
        for setting, env, chinese, codec, tofile in LANGUAGE_SETTINGS:
            for name, setup, status, english, translated in LANGUAGE_FAILURES:
                with self.subTest(setting=setting, failure=name):
                    port = harness.refusedport()
                    changes = dict(setup.get("env", {}), **env)
                    if changes.get("SEARCHHOST") == "refused":
                        changes["SEARCHHOST"] = "localhost:{}".format(port)
                    setup = dict(setup, env=changes)
                    if tofile:
                        setup["program"] = ["cmd", "/c", exe + " 2>stderr.txt"]
                    result, cwd = self.runrow(setup)
                    stderr = result.stderr
                    if tofile:
                        self.assertEqual(stderr, b"")
                        with open(os.path.join(cwd, "stderr.txt"), "rb") as f:
                            stderr = f.read()
                    self.assertEqual(result.status, status, result)
                    text = stderr.decode(codec)  # strictly: the bytes are in that code page
                    expected = (translated if chinese else english).replace("PORT", str(port))
                    self.assertRegex(text, r"\Aebooklist: " + expected + r"\r\n\Z")
                    hanzi = [c for c in text if "\u4e00" <= c <= "\u9fff"]
                    self.assertEqual(bool(hanzi), chinese, text)
                    if "pages" in setup:
                        self.assertEqual(result.pages(), setup["pages"])


class PathTest(TestCase):
    """A working directory and a CA file whose names hold Chinese characters
    (and a space): Windows hands them over as UTF-16, and the program must
    keep them whole."""

    def setUp(self):
        harness.baseenv()  # prepares Wine
        if not wine.haslocale():
            self.skipTest("Wine has no UTF-8 locale for file names (no localedef)")

    def test_chinese_names(self):
        base = self.workdir()
        cwd = os.path.join(base, "书目 列表")
        cadir = os.path.join(base, "证书")
        os.mkdir(cwd)
        os.mkdir(cadir)
        with open(os.path.join(cwd, "ebook.bat"), "wb") as f:
            f.write(EARLIER)
        cafile = os.path.join(cadir, "根 证书.pem")
        with Standin(templated(16)) as server:
            shutil.copy(server.ca, cafile)
            result = run(server.env(cookie=COOKIE, ca=cafile), tty=False, stdin=b"\r\n\r\n",
                         cwd=cwd, standin=server)
            self.assertCompleted(result)
            self.assertEqual(result.listing, listing([1, 2]))
            self.assertEqual(sorted(os.listdir(cwd)), ["ebook.bat", MARK])
            # The same name holding another CA: the file named is the one read.
            with open(cafile, "w") as f:
                f.write(harness.otherca())
            result = run(server.env(cookie=COOKIE, ca=cafile), tty=False, stdin=b"\r\n\r\n",
                         cwd=cwd, standin=server)
            self.assertFailedWith(result, 3, UNTRUSTED)
            # A name that does not exist, in the message as typed.
            missing = os.path.join(cadir, "无此文件.pem")
            result = run(server.env(cookie=COOKIE, ca=missing), tty=False, stdin=b"\r\n\r\n",
                         cwd=cwd, standin=server)
            self.assertFailedWith(result, 2, 'CURL_CA_BUNDLE "{}" is not a readable file'.format(
                re.escape(missing)))
        with open(os.path.join(cwd, "ebook.bat"), "rb") as f:
            self.assertEqual(f.read(), listing([1, 2]))


# Wine keeps a file's alternate data stream as a file of that name beside it.
MARK = "ebook.bat:Zone.Identifier"
INTERNET = b"[ZoneTransfer]\r\nZoneId=3\r\n"


def attributes(cwd):
    """The DOS attributes of ebook.bat in CWD, as Wine's attrib shows them
    (letters such as A, H, R, S)."""
    shown = subprocess.run(wine.command(["cmd", "/c", "attrib", "ebook.bat"]),
                           env=harness.baseenv(), cwd=cwd, capture_output=True, check=True)
    return {c for c in shown.stdout.decode("gbk").split("Z:")[0] if c.isalpha()}


def setattributes(cwd, *flags):
    for flag in flags:  # one at a time: Wine's attrib takes only the last of several
        subprocess.run(wine.command(["cmd", "/c", "attrib", flag, "ebook.bat"]),
                       env=harness.baseenv(), cwd=cwd, capture_output=True, check=True)


class ListingFileTest(TestCase):
    """ebook.bat as Windows keeps it: marked as coming from the internet,
    and an existing one emptied with its attributes kept."""

    def test_marked_as_coming_from_the_internet(self):
        # Its lines are titles from the web and Windows runs a .bat on a
        # double-click: the mark makes Explorer warn first. The listing's
        # own bytes stay as they are, and a second run leaves one mark.
        title = "C++ Primer & echo PWNED>pwned.txt"
        scenario = {"default": {"body": resultpage(1, [("7", title)])}}
        cwd = self.workdir(EARLIER)
        for attempt in (1, 2):
            with self.subTest(run=attempt):
                result = crawl(scenario, cwd=cwd)
                self.assertCompleted(result)
                self.assertEqual(result.listing, gbk("第1页......\n7   《" + title + "》.pdf\n"))
                self.assertEqual(sorted(os.listdir(cwd)), ["ebook.bat", MARK])
                with open(os.path.join(cwd, MARK), "rb") as f:
                    self.assertEqual(f.read(), INTERNET)

    def test_a_hidden_system_file_is_emptied_and_keeps_its_attributes(self):
        # Created over with plain attributes, Windows refuses a hidden or
        # system file ("Access is denied"); Wine does not, but shows that
        # the attributes stay. Wine keeps them even for a file created over
        # (CREATE_ALWAYS), so the refusal itself, the reason the program opens
        # the file as it is, can only be seen on Windows: it has no row here.
        cwd = self.workdir(EARLIER)
        setattributes(cwd, "+h", "+s")
        self.assertLessEqual({"H", "S"}, attributes(cwd))
        result = crawl(templated(0), cwd=cwd)
        self.assertCompleted(result)
        self.assertEqual(result.listing, b"")
        self.assertLessEqual({"H", "S"}, attributes(cwd))

    def test_a_read_only_file_is_a_clear_failure(self):
        # Wine keeps the read-only attribute as a file mode without write
        # permission, which root writes through: as root, the program runs
        # as nobody (see asnobody). A folder named ebook.bat with the
        # attribute is no read-only file: the folder is what stands there.
        # (Wine's attrib leaves a folder's attribute alone; its mode gives it.)
        # (case, a folder in its place, the reason in the message)
        cases = [("a read-only file", False, r"the file is read-only \(Access denied\)"),
                 ("a read-only folder in its place", True, r"Access denied")]
        for case, folder, reason in cases:
            with self.subTest(case):
                cwd = self.workdir(None if folder else EARLIER)
                if folder:
                    os.mkdir(os.path.join(cwd, "ebook.bat"), 0o555)
                else:
                    setattributes(cwd, "+r")
                with Standin(templated(16)) as server, \
                        asnobody(server.ca, cwd) as (program, env):
                    result = run(server.env(cookie=COOKIE, **env), tty=False,
                                 stdin=b"\r\n\r\n", cwd=cwd, standin=server, program=program,
                                 timeout=30)
                self.assertFailedWith(result, 4, r"cannot create the listing file ebook\.bat in "
                                                 r".+: " + reason + r"; run the program from a "
                                                 r"folder you can write to")
                self.assertEqual(result.pages(), ["1"])
                self.assertEqual(attributes(cwd) & {"R"}, {"R"})


@contextlib.contextmanager
def asnobody(ca, cwd):
    """The program and the environment changes for a run as an ordinary user:
    the user running the tests, or nobody when that is root (made with
    setpriv from util-linux). Nobody gets a Wine prefix of its own (Wine runs
    only in a prefix that the user owns), a copy of the program and of the
    CA file CA where it can read them, and the working directory CWD."""
    if os.geteuid() != 0:
        yield None, {"CURL_CA_BUNDLE": ca}
        return
    home = tempfile.mkdtemp(prefix="ebooklist-e2e-nobody-")
    try:
        exe = shutil.copy(harness.binary(), home)
        shutil.copy(ca, os.path.join(home, "ca.pem"))
        for path in (home, cwd):
            for root, dirs, files in os.walk(path):
                for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                    os.chown(name, 65534, 65534)
        env = {"WINEPREFIX": os.path.join(home, "wine"), "HOME": home, "LOCPATH": None,
               "CURL_CA_BUNDLE": os.path.join(home, "ca.pem")}
        nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        prepare = harness.baseenv(**env)
        subprocess.run(nobody + ["wineboot", "-u"], env=prepare, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                       timeout=120)
        try:
            yield harness.wrapper("exec {} wine '{}'".format(" ".join(nobody), exe)), env
        finally:
            subprocess.run(nobody + ["wineserver", "-k"], env=prepare, capture_output=True)
    finally:
        shutil.rmtree(home, True)


class SystemTextTest(TestCase):
    """Windows' own words for an error, in the system's language, inside a
    libcurl message: whole, in the code page, next to a file name given in
    Chinese. libcurl's Schannel opens the CA file sharing it for reading
    only, so while cmd holds it open for the program's output (>>), that
    open fails with a sharing violation, for which Wine has a Chinese and
    a Spanish text."""

    def test_windows_words_in_a_curl_message(self):
        exe = "Z:" + os.path.abspath(harness.binary()).replace("/", "\\")
        program = ["cmd", "/c", exe + " >>%CURL_CA_BUNDLE%"]
        # (locale, its code page, the CA file's folder, the message with
        # {host}, {file} and {words}, Wine's words). Under the Chinese locale
        # the display language is Chinese too, and so is the message.
        cases = [
            ("zh_CN.UTF-8", "gbk", "证书",
             "向 {host} 发出的请求失败：schannel: failed to open CA file '{file}': {words}",
             "共享冲突。"),
            ("es_ES.UTF-8", "cp1252", "ca",
             "request to {host} failed: schannel: failed to open CA file '{file}': {words}",
             "Violación de recurso compartido."),
        ]
        for locale, codepage, folder, message, words in cases:
            with self.subTest(locale=locale):
                if codepage == "gbk" and not wine.haslocale():
                    self.skipTest("Wine has no UTF-8 locale for file names (no localedef)")
                cadir = os.path.join(self.workdir(), folder)
                os.mkdir(cadir)
                # A name whose UTF-8 bytes read as GBK text too: read as
                # system text, it would show as other characters.
                cafile = os.path.join(cadir, "证书.pem" if codepage == "gbk" else "root.pem")
                with Standin(templated(16)) as server:
                    shutil.copy(server.ca, cafile)
                    result = run(server.env(cookie=COOKIE, ca=cafile, LC_ALL=locale), tty=False,
                                 stdin=b"\r\n\r\n", standin=server, program=program)
                self.assertEqual(result.status, 3, result)
                self.assertEqual(result.stderr.decode(codepage), "ebooklist: " + message.format(
                    host=server.host, file=cafile, words=words) + "\r\n")


def project_version():
    with open(os.path.join(harness.REPO, "CMakeLists.txt")) as f:
        return re.search(r"project\(ebooklist VERSION ([0-9.]+)", f.read()).group(1)


WINDOWS7_IMPORTS = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "windows7-imports.txt")


class ExeTest(TestCase):
    """What the exe is made of, read with the toolchain's own tools (no
    Wine): what it imports, and its resources."""

    def tool(self, name, *args):
        return subprocess.run(["x86_64-w64-mingw32-" + name, *args], capture_output=True,
                              text=True, check=True).stdout

    def test_imports_only_what_windows_7_has(self):
        # Windows 7 SP1, 64-bit, is the oldest Windows the program is for.
        # Every function it imports must be on the list of those checked to
        # be in Windows 7 SP1 (see the list's head); a function new to the
        # exe fails here until it has been checked and added.
        known = set()
        with open(WINDOWS7_IMPORTS) as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    dll, function = line.split()
                    known.add((dll.lower(), function))
        imports, dll = set(), None
        for line in self.tool("objdump", "-p", harness.binary()).splitlines():
            found = re.match(r"\s*DLL Name: (\S+)", line)
            if found:
                dll = found.group(1).lower()
                continue
            entry = re.match(r"\t[0-9a-f]+\t +[0-9]+  (\S+)$", line)
            if entry and dll:
                imports.add((dll, entry.group(1)))
        self.assertGreater(len(imports), 100)
        self.assertEqual(sorted(imports - known), [], "imports not known to be in Windows 7 SP1")
        self.assertEqual({d for d, _ in imports}, {"advapi32.dll", "bcrypt.dll", "crypt32.dll",
                                                    "kernel32.dll", "msvcrt.dll", "winhttp.dll",
                                                    "ws2_32.dll"})

    def test_resources_hold_the_manifest_and_the_version(self):
        rc = self.tool("windres", "-i", harness.binary(), "-J", "coff", "-O", "rc")
        manifest = "".join(re.findall(r'^  "(.*)"$', rc.split("RT_MANIFEST")[1], re.M))
        manifest = manifest.replace('""', '"').replace("\\n", "\n")
        self.assertIn("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                      "WindowsSettings\">true</longPathAware>", manifest)
        # Windows 7, 8, 8.1 and 10/11: no compatibility shims.
        self.assertEqual(re.findall(r'<supportedOS Id="\{([0-9a-f-]+)\}"/>', manifest), [
            "35138b9a-5d96-4fbd-8e2d-a2440225f93a", "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",
            "1f676c76-80e1-4239-95bb-83d0f6d0da78", "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"])
        self.assertIn('<requestedExecutionLevel level="asInvoker"', manifest)
        # The listing stays in the system's ANSI code page.
        self.assertNotIn("activeCodePage", re.sub(r"<!--.*?-->", "", manifest, flags=re.S))
        version = project_version()
        numbers = ", ".join(version.split(".") + ["0"])
        self.assertIn(" FILEVERSION " + numbers + "\n", rc)
        self.assertIn(" PRODUCTVERSION " + numbers + "\n", rc)
        for name, value in (("ProductName", "ebooklist"), ("FileVersion", version),
                            ("ProductVersion", version), ("OriginalFilename", "ebooklist.exe")):
            self.assertIn('VALUE "{}", "{}"'.format(name, value), rc)
        self.assertRegex(rc, r'VALUE "FileDescription", "ebooklist: [^"]+"')


# --- Wine's console ------------------------------------------------------------

ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def screen(console):
    """The text the console showed, its cursor codes and line breaks taken
    out (it wraps long lines), as UTF-8 like the terminal it drew on."""
    return ESCAPES.sub(b"", console).replace(b"\r", b"").replace(b"\n", b"").decode("utf-8")


def asking(data, times=1):
    """True once the console shows DATA (TIMES times) and takes the
    terminal's input raw.
    Wine's console turns the terminal's line editing off only once the
    program waits for a line; what is typed before then would be echoed and
    taken a line at a time, Enter as a line feed the console does not count
    as Enter."""
    data = data.encode() if isinstance(data, str) else data

    def condition(state):
        if ESCAPES.sub(b"", state.output).count(data) < times:
            return False
        try:  # the terminal, as the program has it
            fd = os.open("/proc/{}/fd/0".format(state.proc.pid), os.O_RDWR | os.O_NOCTTY)
        except OSError:
            return False
        try:
            return not termios.tcgetattr(fd)[3] & termios.ICANON
        finally:
            os.close(fd)
    return condition


KEYWORD_SHOWN = KEYWORD_PROMPT.rstrip()  # the console draws trailing spaces as moves
START_SHOWN = START_PROMPT.rstrip()


def answer(text):
    """Types TEXT and Enter (a CR: the terminal's input is raw)."""
    return harness.type_bytes(text.encode() + b"\r")


class ConsoleTest(TestCase):
    """The program in Wine's console on a pseudo-terminal, with the
    zh_CN.UTF-8 locale: a typed Chinese keyword reaches the service intact,
    the Chinese text shows, and Ctrl-C ends the run with status 130."""

    def setUp(self):
        harness.baseenv()  # prepares Wine
        if not wine.haslocale():
            self.skipTest("Wine's console needs the zh_CN.UTF-8 locale (no localedef)")

    def console(self, scenario, steps, cwd=None, program=None, env=None, errtty=False):
        with Standin(scenario) as server:
            result = run(server.env(cookie=COOKIE, **(env or {})), (), standin=server,
                         steps=steps, cwd=cwd, timeout=30, program=program, errtty=errtty)
            result.host = server.host
        return result

    def test_a_chinese_keyword_typed_at_the_console(self):
        # Whatever the console's code page: the program reads and writes it
        # through the console's Unicode calls. cmd sets the code page first.
        exe = "Z:" + os.path.abspath(harness.binary()).replace("/", "\\")
        for codepage in ("936", "437", "65001"):
            with self.subTest(codepage=codepage):
                program = ["cmd", "/c", "chcp {} >nul & {}".format(codepage, exe)]
                self.check_chinese_keyword(program)

    def check_chinese_keyword(self, program):
        result = self.console(templated(16), [(asking(KEYWORD_SHOWN), answer("中文")),
                                              (asking(START_SHOWN), answer(""))],
                              program=program)
        self.assertCompleted(result)
        self.assertEqual([r.keyword for r in result.requests], ["中文"] * 3)
        self.assertIn(b"keywords=%E4%B8%AD%E6%96%87&", result.requests[0].line)
        url = printablesafe(searchurl(result.host, "中文", 1)).decode()
        lines = ["共 16 本"] + consolelines([1, 2])
        self.assertIn(KEYWORD_SHOWN + "中文" + START_SHOWN + url + "".join(lines),
                      screen(result.console))
        self.assertEqual(result.listing, listing([1, 2]))

    def test_settings_asked_when_started_with_nothing_set(self):
        # As a double-click starts it: alone on its console, SEARCHHOST not
        # set. The host, then the cookie, typed without being shown; a
        # cookie pasted with its label is refused and asked for again.
        host_shown = harness.HOST_PROMPT.rstrip()
        cookie_shown = harness.COOKIE_PROMPT.rstrip()
        with Standin(templated(16)) as server:
            steps = [(asking(host_shown), answer(server.host)),
                     (asking(cookie_shown), answer("Cookie: " + COOKIE)),
                     (asking(cookie_shown, 2), answer(COOKIE)),
                     (asking(KEYWORD_SHOWN), answer("")),
                     (asking(START_SHOWN), answer(""))]
            result = run(server.env(SEARCHHOST=None, SESSIONCOOKIE=None), (), standin=server,
                         steps=steps, timeout=30)
        self.assertEqual(result.status, 0, result)
        self.assertRegex(result.stderr, rb"\A" + harness.CLOSING + rb"\Z")
        self.assertEqual([r.header("Cookie") for r in result.requests], [[COOKIE.encode()]] * 3)
        self.assertEqual([r.header("Host") for r in result.requests], [[server.host.encode()]] * 3)
        shown = screen(result.console)
        self.assertIn(host_shown + server.host + cookie_shown +
                      'SESSIONCOOKIE begins with the label "Cookie:"', shown)
        self.assertEqual(result.listing, listing([1, 2]))
        # The cookies' names are shown, an analytics id among them; never a value.
        for secret in SECRETS[:2]:
            self.assertNotIn(secret, result.console + result.stderr)

    def test_settings_pasted_and_typed_in_full_width(self):
        # A host typed in an input method's full-width mode; request headers
        # pasted whole at the cookie question give their Cookie line; a
        # keyword pasted with a line after it: that line is dropped, the
        # start page is still asked. With SEARCHHOST set, the cookie alone
        # is asked. A key held down may come as one input record with a
        # repeat count, which the reading of the rest of a paste counts as
        # that many characters; Wine's console gives one record per key, so
        # no test here sees such a record.
        wide = "".join(chr(ord(c) + 0xFEE0) for c in "localhost:")
        cookie_shown = harness.COOKIE_PROMPT.rstrip()
        pasted = ("GET /ebook/web/search HTTP/1.1\rHost: books.example.com\rCookie: " + COOKIE +
                  "\rAccept: */*\r")
        # The rest of a paste may come a moment after its first line, as a
        # terminal writes a long paste in parts: it is dropped all the same.
        def late(state):
            state.write("书\r".encode())
            time.sleep(0.03)
            state.write(b"2\r")

        for case, env, keyword in (("nothing set", {"SEARCHHOST": None}, answer("书\r2")),
                                   ("SEARCHHOST set", {}, answer("书\r2")),
                                   ("the keyword's second line a moment later", {}, late)):
            with self.subTest(case), Standin(templated(16)) as server:
                port = server.host.rsplit(":", 1)[1]
                steps = [(asking(harness.HOST_PROMPT.rstrip()), answer(wide + port))] \
                    if env else []
                steps += [(asking(cookie_shown), harness.type_bytes(pasted.encode())),
                          (asking(KEYWORD_SHOWN), keyword),
                          (asking(START_SHOWN), answer(""))]
                result = run(server.env(SESSIONCOOKIE=None, **env), (), standin=server,
                             steps=steps, timeout=30)
                self.assertCompleted(result)
                self.assertEqual([r.header("Cookie") for r in result.requests],
                                 [[COOKIE.encode()]] * 3)
                self.assertEqual([r.header("Host") for r in result.requests],
                                 [[server.host.encode()]] * 3)
                self.assertEqual([r.keyword for r in result.requests], ["书"] * 3)
                self.assertEqual(result.pages(), ["1", "1", "2"])
                shown = screen(result.console)
                self.assertIn(
                    "took the cookie from the Cookie line of the pasted request headers and "
                    "dropped their other lines"
                    "the pasted request headers are for the host books.example.com, while this "
                    "run asks {}, as SEARCHHOST says"
                    "received the cookie: {} characters, holding the cookies JSESSIONID, "
                    "Hm_lvt_0123456789abcdef0123456789abcdef, "
                    "Hm_lpvt_0123456789abcdef0123456789abcdef".format(server.host, len(COOKIE)),
                    shown)
                # The keyword, typed after the cookie, is echoed again.
                self.assertIn(KEYWORD_SHOWN + "书1 more line came with the answer and was "
                              "dropped, so that it answers no other question" + START_SHOWN, shown)
                # The names are shown, an analytics id among them; never a value.
                for secret in SECRETS[:2]:
                    self.assertNotIn(secret, result.console + result.stderr)

    def test_a_warning_waits_for_enter(self):
        # Alone on the console, a completed run that warned of a short or
        # damaged listing waits for Enter as a failed run does; a clean one,
        # or one started by cmd, ends at once.
        # (case, scenario, start page, program, waits)
        exe = "Z:" + os.path.abspath(harness.binary()).replace("/", "\\")
        empty = withpage(GOOD, 2, body=resultpage(31, []))
        lost = {"default": {"body": resultpage(1, [("7", "a\u0085b")])}}
        cases = [
            ("a clean run", GOOD, "", None, False),
            ("a page without the books promised", empty, "", None, True),
            ("a character that became ?", lost, "", None, True),
            ("the start page pulled back", GOOD, "9", None, True),
            ("a warning, started by cmd", empty, "", ["cmd", "/c", exe], False),
        ]
        for case, scenario, start, program, waits in cases:
            with self.subTest(case):
                seen = {}

                def ended_or_waiting(state):
                    if state.proc.poll() is not None:
                        return True
                    if b"Press Enter" not in state.output:
                        return False
                    return time.monotonic() - seen.setdefault("at", time.monotonic()) >= 1.0

                def enter_if_waiting(state):
                    seen["waiting"] = state.proc.poll() is None
                    if seen["waiting"]:
                        state.write(b"\r")

                steps = [(asking(KEYWORD_SHOWN), answer("")), (asking(START_SHOWN), answer(start)),
                         (ended_or_waiting, enter_if_waiting)]
                result = self.console(scenario, steps, program=program)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(seen.get("waiting", False), waits, result)
                self.assertEqual(b"Press Enter to close this window." in result.console, waits)

    def test_progress_in_the_window_title(self):
        # Standard error the console: its window's title tells the page being
        # listed and is given back at the end (Wine's console draws a title
        # as the terminal's OSC 0). Standard error a pipe: no title at all.
        steps = [(asking(KEYWORD_SHOWN), answer("")), (asking(START_SHOWN), answer(""))]
        cases = [("standard error the console", harness.wrapper('exec wine "$EBOOKLIST" 2>&1'),
                  [b"ebooklist 1/3", b"ebooklist 2/3", b"ebooklist 3/3"]),
                 ("standard error a pipe", None, [])]
        for case, program, titles in cases:
            with self.subTest(case):
                result = self.console(templated(31), steps, program=program)
                self.assertEqual(result.status, 0, result)
                shown = re.findall(rb"\x1b\]0;([^\x07]*)\x07", result.console)
                self.assertEqual(shown[:len(titles)], titles)
                self.assertEqual(len(shown), len(titles) + 1 if titles else 0, shown)
                if titles:
                    self.assertFalse(shown[-1].startswith(b"ebooklist"), shown)

    # A title's control characters reach the console made visible, so that a
    # page cannot drive it; ebook.bat keeps them as they are.
    def test_title_controls_are_made_visible(self):
        title = "a\x1b[2Jb\x07c\x7fd\u0085e"
        scenario = {"default": {"body": resultpage(1, [("7", title)])}}
        # U+0085 has no form in GBK: the warning waits for Enter.
        result = self.console(scenario, [(asking(KEYWORD_SHOWN), answer("")),
                                         (asking(START_SHOWN), answer("")),
                                         (asking("Press Enter to close this window."),
                                          answer(""))])
        self.assertEqual(result.status, 0, result)
        lost = LOST.format("1 character", "character", "it")
        self.assertRegex(result.stderr, (r"\A" + lost).encode() + harness.CLOSING + rb"\Z")
        self.assertIn("7《a^[[2Jb^Gc^?d<U+0085>e》.pdf", screen(result.console))
        self.assertEqual(result.listing, gbk("第1页......\n7   《" + title + "》.pdf\n"))

    # A program started with Ctrl-C ignored (start /b, a new process group)
    # turns Ctrl-C back on when it starts. That has no row here: Wine
    # delivers no Ctrl-C to such a process, whether it turns it back on or
    # not, so only Windows can tell the two apart.
    def test_ctrl_c(self):
        # (case, scenario, steps, pages asked for, ebook.bat afterwards; with
        # it, the message says how to go on)
        held = withpage(GOOD, 2, hold={"seconds": 60})
        cases = [
            ("at the keyword question", GOOD,
             [(asking(KEYWORD_SHOWN), harness.type_bytes(b"\x03"))], [], None),
            ("at the start page question", GOOD,
             [(asking(KEYWORD_SHOWN), answer("书")),
              (asking(START_SHOWN), harness.type_bytes(b"\x03"))], [], None),
            ("while page 2 is held", held,
             [(asking(KEYWORD_SHOWN), answer("")),
              (asking(START_SHOWN), answer("")),
              (harness.when_holding(2), harness.type_bytes(b"\x03"))],
             ["1", "1", "2"], SO_FAR),
        ]
        for case, scenario, steps, pages, after in cases:
            with self.subTest(case):
                cwd = self.workdir(EARLIER)
                result = self.console(scenario, steps, cwd=cwd)
                goon = GO_ON_FROM_2.replace("\\", "").encode() if after else b""
                self.assertEqual((result.status, result.stderr),
                                 (INTERRUPTED, b"ebooklist: interrupted" + goon + b"\r\n"), result)
                self.assertEqual(result.pages(), pages)
                if after is None:
                    self.assertUntouched(cwd, EARLIER)
                else:
                    self.assertEqual(result.listing, after)

    def test_a_failed_run_waits_for_enter(self):
        # Alone on the console (as in a window opened by a double-click), the
        # message stays until Enter is pressed, which the console window
        # itself asks for. An Enter typed while a request took its time does
        # not count: only one pressed after the message. Started by cmd,
        # which shares the console and shows the message after, the run ends
        # at once.
        # (case, scenario, steps before the message, program, waits, status, message)
        exe = "Z:" + os.path.abspath(harness.binary()).replace("/", "\\")
        nototal = {"default": {"body": resultpage("", books()), "hold": {"seconds": 3}}}
        notanumber = [(asking(KEYWORD_SHOWN), answer("")), (asking(START_SHOWN), answer("二"))]
        cases = [
            ("a start page that is not a number", GOOD, notanumber, None, True,
             2, 'the start page "二" is not a whole number: type digits, for example 2'),
            ("Enter typed while the first page is held", nototal,
             [(asking(KEYWORD_SHOWN), answer("")), (asking(START_SHOWN), answer("")),
              (harness.when_holding(1), harness.type_bytes(b"x\r\r"))], None, True,
             3, "the first result page holds no total number of books (HTTP status 200); "
                "if SESSIONCOOKIE has expired, copy a fresh one from the browser"),
            ("started by cmd", GOOD, notanumber, ["cmd", "/c", exe], False,
             2, 'the start page "二" is not a whole number: type digits, for example 2'),
            # Ctrl-Z and Enter at the start of a line is the end of input at
            # Windows' console, whose ReadConsoleW gives the line as "\x1a\r\n":
            # a failure as the end of input on a pipe is. It has no row here:
            # Wine's console line editing drops a typed Ctrl-Z, and the line
            # comes as an empty answer.
        ]
        for case, scenario, steps, program, waits, status, message in cases:
            with self.subTest(case):
                cwd = self.workdir(EARLIER)
                started = {}

                def a_second_after_the_message(state):
                    if b"Press Enter" not in state.output and state.proc.poll() is None:
                        return False
                    return time.monotonic() - started.setdefault("at", time.monotonic()) >= 1.0

                def enter_if_waiting(state):
                    started["waiting"] = state.proc.poll() is None
                    if started["waiting"]:
                        state.write(b"\r")

                result = self.console(scenario, steps + [(a_second_after_the_message,
                                                          enter_if_waiting)],
                                      cwd=cwd, program=program)
                self.assertEqual(result.status, status, result)
                self.assertEqual(started.get("waiting", False), waits, result)
                self.assertEqual(result.stderr, gbk("ebooklist: " + message + "\n"))
                self.assertEqual(b"Press Enter to close this window." in result.console, waits)
                self.assertUntouched(cwd, EARLIER)

    def test_a_failed_run_waits_for_enter_in_chinese(self):
        # A double-clicked run of a user whose display language is Chinese:
        # the message and the wait, both on the console window, in Chinese,
        # through the console's Unicode calls whatever the code page, 1252
        # included.
        steps = [(asking(KEYWORD_SHOWN), answer("")), (asking(START_SHOWN), answer("x1"))]
        for codepage, env in (("936", {"LC_MESSAGES": "zh_CN.UTF-8"}),
                              ("1252", {"LC_CTYPE": "C.UTF-8", "LC_MESSAGES": "zh_CN.UTF-8"})):
            with self.subTest(codepage=codepage):
                cwd = self.workdir(EARLIER)
                waited = {}

                def waiting(state):
                    return "按回车键关闭此窗口。" in screen(state.output)

                def enter(state):
                    waited["before"] = state.proc.poll() is None
                    time.sleep(0.5)
                    waited["still"] = state.proc.poll() is None
                    state.write(b"\r")

                result = self.console(GOOD, steps + [(waiting, enter)], cwd=cwd, env=env,
                                      errtty=True)
                self.assertEqual(result.status, 2, result)
                self.assertEqual(waited, {"before": True, "still": True}, result)
                self.assertEqual(result.stderr, b"")
                self.assertIn("ebooklist: 起始页“x1”不是整数：请输入数字，例如 2按回车键关闭此窗口。",
                              screen(result.console))
                self.assertUntouched(cwd, EARLIER)
        # Standard error a pipe in the code page 1252, which cannot hold
        # Chinese: the messages stay English, on the console window too.
        with self.subTest("code page 1252, standard error a pipe"):
            result = self.console(GOOD, steps + [(asking("Press Enter to close this window."),
                                                  answer(""))],
                                  env={"LC_CTYPE": "C.UTF-8", "LC_MESSAGES": "zh_CN.UTF-8"})
            self.assertEqual((result.status, result.stderr), (2, b'ebooklist: the start page "x1" '
                             b'is not a whole number: type digits, for example 2\r\n'), result)

    def test_a_keyword_from_a_file_on_the_console(self):
        # Standard input from a file, standard output the console: the
        # keyword is read in the ANSI code page (GBK), as input that is not
        # the console always is.
        exe = "Z:" + os.path.abspath(harness.binary()).replace("/", "\\")
        cwd = self.workdir()
        with open(os.path.join(cwd, "in.txt"), "wb") as f:
            f.write(gbk("编程\n\n"))
        result = self.console(templated(16), [], cwd=cwd,
                              program=["cmd", "/c", exe + " < in.txt"])
        self.assertCompleted(result)
        self.assertEqual([r.keyword for r in result.requests], ["编程"] * 3)
        self.assertEqual(result.listing, listing([1, 2]))

if __name__ == "__main__":
    harness.main()
