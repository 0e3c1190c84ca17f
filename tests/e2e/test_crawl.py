"""The console crawl end to end: the built program in a pseudo-terminal (or on
pipes) against the stand-in search service over real HTTPS."""

import base64
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import harness
from harness import (books, consolelines, filelines, templated, COOKIE, EOF, KEYWORD_PROMPT, START_PROMPT, Standin, headerset,
                     printablesafe, resultpage, run, searchurl, wiretarget)

PROMPTS = (KEYWORD_PROMPT + START_PROMPT).encode()
INT64_MAX = 2**63 - 1





def after_prompts(result):
    """The console after the second prompt (pipes: no echo)."""
    head, sep, rest = result.console.partition(PROMPTS)
    assert sep, result
    return rest


def crawl(scenario, answers=("", ""), cookie=COOKIE, alpn=None, bind=None, **kwargs):
    with Standin(scenario, alpn=alpn, bind=bind) as server:
        result = run(server.env(cookie=cookie, **kwargs.pop("env", {})), answers,
                     standin=server, **kwargs)
        result.host = server.host
        result.connections = server.connections()
    return result


class DialogueTest(harness.TestCase):

    def test_whole_session_on_a_terminal(self):
        # Both answers empty: keyword python, start page 1. The terminal shows
        # the program's "\n" as CR LF and echoes what was typed.
        result = crawl(templated(16), answers=("", ""))
        self.assertCompleted(result)
        lines = result.console.split(b"\r\n")
        banner = [line.decode() for line in lines[:14]]
        url = printablesafe(searchurl(result.host, "python", 1))
        expected = (KEYWORD_PROMPT.encode() + b"\r\n" + START_PROMPT.encode() + b"\r\n" + url
                    + b"\r\n" + "\r\n".join(["共 16 本"] + consolelines([1, 2]) + [""]).encode())
        self.assertEqual(b"\r\n".join(lines[14:]), expected)
        self.assertEqual(len(banner), 14)
        self.assertEqual(banner[0], " " * 62)
        for line in banner:
            self.assertIn(len(line), (61, 62), repr(line))
        drawing = "".join(banner[1:11])
        self.assertLessEqual(set(drawing), set(" _|/\\`"))
        self.assertEqual(drawing.count("`"), 1)
        self.assertLessEqual(set("".join(banner[11:])), set(" \\()/'"))
        self.assertTrue(banner[13].strip() and len(banner[13].strip()) <= 3, banner[13])
        # Page 1 twice (total, then listing), then page 2, all on one connection.
        self.assertEqual(result.pages(), ["1", "1", "2"])
        self.assertEqual(result.connections, 1)
        self.assertEqual({r.conn for r in result.requests}, {1})
        self.assertEqual([r.keyword for r in result.requests], ["python"] * 3)

    def test_settings_asked_at_a_terminal(self):
        # At a terminal, after the banner: the host when SEARCHHOST is not in
        # the environment, then the cookie whenever SESSIONCOOKIE is not,
        # typed without echo and confirmed by its length and names. A wrong
        # answer says what is wrong and asks again; lines pasted with an
        # answer are dropped, a pasted block of request headers gives its
        # Cookie line. (case, host asked, [(question, typed, shown, said
        # after)], cookie sent)
        host_q, cookie_q = harness.HOST_PROMPT, harness.COOKIE_PROMPT
        received = ("received the cookie: {} characters, holding the cookies JSESSIONID, "
                    "Hm_lvt_0123456789abcdef0123456789abcdef, "
                    "Hm_lpvt_0123456789abcdef0123456789abcdef\n".format(len(COOKIE)))
        took = ("took the cookie from the Cookie line of the pasted request headers and dropped "
                "their other lines\n")
        wide = "".join(chr(ord(c) + 0xFEE0) for c in "localhost:") + "{port}"
        cases = [
            ("typed right at once", True,
             [(host_q, "{host}", "{host}", ""), (cookie_q, COOKIE, "", received)], COOKIE),
            ("no cookie", True,
             [(host_q, "{host}", "{host}", ""),
              (cookie_q, "", "", "no cookie given: the requests go without one\n")], ""),
            ("an address bar's URL, then a cookie with its label", True,
             [(host_q, "https://{host}/ebook", "https://{host}/ebook",
               'SEARCHHOST "https://{host}/ebook" is a web address, and only its host name is '
               "wanted; type it like this: {host}\n"),
              (host_q, "{host}", "{host}", ""),
              (cookie_q, "Cookie: " + COOKIE, "",
               'SESSIONCOOKIE begins with the label "Cookie:", which the request adds itself; '
               "leave the label out and paste the value alone\n"),
              (cookie_q, COOKIE, "", received)], COOKIE),
            ("nothing, then the host", True,
             [(host_q, "", "", "the library's host name is required: copy it from the "
               'browser\'s address bar, the part between "https://" and the next "/", for '
               "example books.example.com\n"),
              (host_q, "{host}", "{host}", ""), (cookie_q, COOKIE, "", received)], COOKIE),
            ("a full-width host, a cookie with white space around it", True,
             [(host_q, wide + "\u3000", wide + "\u3000",
               'SEARCHHOST "{host} " has white space around the host name; type it like this: '
               "{host}\n"),
              (host_q, wide, wide, ""), (cookie_q, " " + COOKIE + " \t", "", received)], COOKIE),
            ("SEARCHHOST set: the cookie only", False, [(cookie_q, COOKIE, "", received)], COOKIE),
            # SESSIONCOOKIE set: the host only, and the cookie set is the one sent.
            ("SESSIONCOOKIE set: the host only", True, [(host_q, "{host}", "{host}", "")],
             COOKIE),
            # Its length in characters, not bytes.
            ("a cookie beyond ASCII", False,
             [(cookie_q, "SID=值", "", "received the cookie: 5 characters, holding the cookies "
               "SID\n")], "SID=值"),
            ("a cookie pasted with two more lines", False,
             [(cookie_q, COOKIE + "\nReferer: https://{host}/\n", "",
               "2 more lines came with the answer and were dropped, so that they answer no "
               "other question\n" + received)], COOKIE),
            ("request headers pasted whole", False,
             [(cookie_q, "GET /ebook/web/search HTTP/1.1\nHost: {host}\ncookie: " + COOKIE +
               "\nUser-Agent: x", "", took + received)], COOKIE),
            ("HTTP/2 request headers of another host", False,
             [(cookie_q, ":authority: books.example.com\n:method: GET\nCOOKIE: " + COOKIE, "",
               took + "the pasted request headers are for the host books.example.com, while "
               "this run asks {host}, as SEARCHHOST says\n" + received)], COOKIE),
            # HTTP/2 may send the cookies in lines of their own: all of them.
            ("HTTP/2 request headers with the cookie split over lines", False,
             [(cookie_q, ":authority: {host}\ncookie: " + COOKIE.replace("; ", "\ncookie: "), "",
               took + received)], COOKIE),
        ]
        for case, askhost, steps, cookie in cases:
            with self.subTest(case), Standin(templated(16)) as server:
                port = server.host.rsplit(":", 1)[1]

                def filled(text):
                    return text.format(host=server.host, port=port)

                answers = [filled(typed) for _, typed, _, _ in steps] + ["", ""]
                prompts = [q for q, _, _, _ in steps] + [KEYWORD_PROMPT, START_PROMPT]
                env = {"SEARCHHOST": None} if askhost else {}
                askcookie = any(q == cookie_q for q, _, _, _ in steps)
                if not askcookie:
                    env["cookie"] = cookie
                result = run(server.env(**env), answers, standin=server, prompts=prompts)
                self.assertCompleted(result)
                self.assertEqual(result.pages(), ["1", "1", "2"])
                self.assertEqual([r.header("Cookie") for r in result.requests],
                                 [[cookie.encode()] if cookie else []] * 3)
                self.assertEqual([r.header("Host") for r in result.requests],
                                 [[server.host.encode()]] * 3)
                # The banner, the questions and what was said, the cookie not
                # echoed (only the line it ended), then the keyword question.
                text = result.text.split("\n", 14)[14]
                expected = (
                    "SEARCHHOST is not set, so the settings are asked here, for this run only; "
                    "to skip these questions, set SEARCHHOST and SESSIONCOOKIE before starting "
                    "the program.\n" if askhost and askcookie else
                    "SEARCHHOST is not set, so it is asked here, for this run only; to skip this "
                    "question, set SEARCHHOST before starting the program.\n" if askhost else
                    "SESSIONCOOKIE is not set, so it is asked here, for this run only; to skip "
                    "this question, set SESSIONCOOKIE before starting the program.\n")
                for question, _, shown, said in steps:
                    expected += question + filled(shown) + "\n" + filled(said)
                self.assertEqual(text[:len(expected + KEYWORD_PROMPT)], expected + KEYWORD_PROMPT,
                                 result)
                for secret in (COOKIE.encode(), b"0123456789ABCDEF0123456789ABCDEF"):
                    self.assertNotIn(secret, result.console + result.stderr)

    def test_echo_comes_back_after_the_cookie(self):
        # The cookie is typed unseen; what is typed after it is echoed again.
        prompts = (harness.COOKIE_PROMPT, KEYWORD_PROMPT, START_PROMPT)
        result = crawl(templated(16), answers=(COOKIE, "java", "2"), cookie=None,
                       prompts=prompts)
        self.assertCompleted(result)
        self.assertNotIn(COOKIE, result.text)
        self.assertIn(KEYWORD_PROMPT + "java\n", result.text)
        self.assertIn(START_PROMPT + "2\n", result.text)

    def test_pasted_headers_for_the_host_as_searchhost_names_it(self):
        # The host of pasted request headers is the one SEARCHHOST names,
        # letter case aside and with https's port 443 written or not; any
        # other port is another host; headers without a Host line name none.
        # The input ends at the keyword question, before any request.
        # (SEARCHHOST, the line pasted before the Cookie line, reported)
        cases = [
            ("localhost:443", "Accept: */*", False),
            ("localhost:443", "Host: localhost", False),
            ("LOCALHOST", "host: localhost:443", False),
            ("localhost:443", "Host: localhost:8443", True),
        ]
        for searchhost, hostline, reported in cases:
            with self.subTest(searchhost=searchhost, hostline=hostline), \
                    Standin(templated(1)) as server:
                pasted = hostline + "\ncookie: " + COOKIE
                result = run(server.env(SEARCHHOST=searchhost), [pasted, EOF],
                             prompts=[harness.COOKIE_PROMPT, KEYWORD_PROMPT])
                self.assertFailed(result, 2, "end of input.*keyword")
                self.assertEqual(result.requests, [])
                self.assertEqual("the pasted request headers are for the host" in result.text,
                                 reported, result)

    def test_a_full_width_host_in_the_environment(self):
        # As an input method's full-width mode types it into SEARCHHOST.
        wide = "".join(chr(ord(c) + 0xFEE0) for c in "localhost:")
        with Standin(templated(16)) as server:
            port = server.host.rsplit(":", 1)[1]
            result = run(server.env(cookie=COOKIE, SEARCHHOST=wide + port, LANG="C.UTF-8"),
                         ("", ""), tty=False, standin=server)
        self.assertCompleted(result)
        self.assertEqual([r.header("Host") for r in result.requests], [[server.host.encode()]] * 3)

    def test_what_is_said_before_the_questions(self):
        # Arguments are ignored, with one line that says so; at a terminal,
        # English messages explain the two Chinese questions first. (case,
        # arguments, terminal, Chinese messages, lines before the last one)
        ignored = ("ebooklist: ebooklist takes no arguments and ignores them: its settings come "
                   "from the environment or from its questions; its guide is man ebooklist, or "
                   "README.txt beside ebooklist.exe\n").encode()
        questions = harness.QUESTIONS + b"\n"
        cases = [
            ("a terminal", "", True, False, questions),
            ("pipes", "", False, False, b""),
            ("--help at a terminal", "--help", True, False, ignored + questions),
            ("two arguments on pipes", "-k python", False, False, ignored),
            ("Chinese messages at a terminal", "", True, True, b""),
        ]
        for case, arguments, tty, chinese, said in cases:
            with self.subTest(case):
                env = {"LOCPATH": harness.locales(), "LANG": "zh_CN.UTF-8"} if chinese else {}
                program = harness.wrapper('exec "$EBOOKLIST" ' + arguments)
                result = crawl(templated(16), tty=tty, program=program, env=env)
                self.assertEqual(result.status, 0, result)
                last = "ebooklist: 已列出".encode() if chinese else harness.CLOSING
                self.assertRegex(result.fullstderr, rb"\A" + re.escape(said) + last, result)
                self.assertEqual(result.fullstderr.count(b"\n"), said.count(b"\n") + 1, result)
                self.assertEqual(result.pages(), ["1", "1", "2"])

    def test_progress_in_the_window_title(self):
        # Standard error a terminal: the title tells the page being listed,
        # pushed on the terminal's title stack before and popped after, also
        # when the run fails part way. (case, scenario, status, pages shown)
        terminal = harness.wrapper('exec "$EBOOKLIST" 2>&1')
        dropped = dict(templated(31), pages={"2": dict(templated(31)["default"],
                                                       drop="mid-body")})
        cases = [("completed", templated(31), 0, [1, 2, 3]),
                 ("failed on page 2", dropped, 3, [1, 2])]
        for case, scenario, status, pages in cases:
            with self.subTest(case), Standin(scenario) as server:
                result = run(server.env(cookie=COOKIE), ("", ""), standin=server,
                             program=terminal)
                self.assertEqual(result.status, status, result)
                codes = re.findall(rb"\x1b\[2[23];0t|\x1b\]0;[^\x07]*\x07", result.console)
                self.assertEqual(codes, [b"\x1b[22;0t"] + [
                    "\x1b]0;ebooklist {}/3\x07".format(p).encode() for p in pages] +
                    [b"\x1b[23;0t"])
                # Given back before the last word on standard error.
                self.assertLess(result.console.index(b"\x1b[23;0t"),
                                result.console.rindex(b"ebooklist: "))
        # Standard error a pipe or a file: never a title, whatever standard
        # output is.
        for tty in (True, False):
            with self.subTest(stdout="terminal" if tty else "pipe"):
                result = crawl(templated(31), tty=tty)
                self.assertCompleted(result)
                self.assertNotIn(b"\x1b", result.console + result.stderr)

    def test_whole_session_on_pipes(self):
        # Without a terminal: no echo, and the prompts run on into the URL line.
        result = crawl(templated(3, count=3), answers=("c#", "1"), tty=False)
        self.assertCompleted(result)
        url = printablesafe(searchurl(result.host, "c#", 1))
        self.assertEqual(after_prompts(result),
                         url + b"\n" + "\n".join(["共 3 本"] + consolelines([1], 3) + [""]).encode())
        self.assertEqual(result.console.count(b"\n"), 14 + 1 + 1 + 4)

    def test_answers_as_typed(self):
        # (standard input, keyword the server gets, pages asked for). Only the
        # line ending goes: "\n" or "\r\n"; nothing is trimmed off a keyword.
        cases = [
            (b"  spaced  \n\n", "  spaced  ", ["1", "1", "2", "3"]),
            (b"py\r\n2\r\n", "py", ["1", "2", "3"]),
            (b"py\r\n  2  ", "py", ["1", "2", "3"]),   # last line without "\n"
            (b"\r\n\r\n", "python", ["1", "1", "2", "3"]),
            (b" \n2\n", " ", ["1", "2", "3"]),
            (b"a\rb\n3\n", "a\rb", ["1", "3"]),          # a CR inside stays
            (b"a\r\r\n1\n", "a\r", ["1", "1", "2", "3"]),  # only the CR of the line ending goes
            (b" \n \n", None, None),                  # " " is no start page: no request
        ]
        for stdin, keyword, pages in cases:
            with self.subTest(stdin=stdin):
                result = crawl(templated(31), tty=False, stdin=stdin)
                if keyword is None:
                    self.assertFailed(result, 2, "start page")
                    self.assertEqual(result.pages(), [])
                    continue
                self.assertEqual(result.requests[0].keyword, keyword)
                self.assertIn(printablesafe(searchurl(result.host, keyword, 1)) + "\n共 31 本\n".encode(),
                              result.console)
                self.assertCompleted(result)
                self.assertEqual(result.pages(), pages)

    def test_keyword_typed_with_spaces_on_a_terminal(self):
        result = crawl(templated(1), answers=("  中 文  ", ""))
        self.assertCompleted(result)
        self.assertIn(b"\r\n" + printablesafe(searchurl(result.host, "  中 文  ", 1)) + b"\r\n",
                      result.console)
        self.assertIn(b"keywords=%20%20%E4%B8%AD%20%E6%96%87%20%20&", result.requests[0].line)

    def test_a_pasted_line_that_comes_a_moment_later(self):
        # A terminal may write a paste in parts: a line that comes a moment
        # after the answer is dropped with the paste all the same, and the
        # start page is still asked.
        def paste(state):
            state.write(b"java\n")
            time.sleep(0.03)
            state.write(b"2\n")
        steps = [(harness.when_output(KEYWORD_PROMPT), paste),
                 (harness.when_output("1 more line came with the answer"),
                  harness.type_bytes(b"\n"))]
        result = crawl(templated(31), answers=(), steps=steps)
        self.assertCompleted(result)
        self.assertEqual(result.pages(), ["1", "1", "2", "3"])
        self.assertEqual({r.keyword for r in result.requests}, {"java"})


class PlanTest(harness.TestCase):
    """Which pages are listed for a total and a start page."""

    def test_page_plans(self):
        # A start beyond the last page is pulled back, and said so.
        pulled = ("ebooklist: the start page {} lies beyond the last page of the results; the "
                  "listing starts from page {} instead\n")
        cases = [
            # total, start page typed, pages listed
            (0, "", []),
            (15, "", [1]),
            (16, "", [1, 2]),
            (45, "", [1, 2, 3]),
            (46, "", [1, 2, 3, 4]),
            (31, "9", [3]),
            (30, "3", []),
            (30, "4", []),
            (30, "40", []),
            (30, "2", [2]),
            (7, "0", [0, 1]),
            (7, "-2", [-2, -1, 0, 1]),
            (46, "  2  ", [2, 3, 4]),
            (46, "+3", [3, 4]),
            (46, "0003", [3, 4]),
            # As a Chinese input method types it in full-width mode.
            (46, "２", [2, 3, 4]),
            (46, "\u30002", [2, 3, 4]),
            (46, "＋３\u3000", [3, 4]),
            (7, "－１", [-1, 0, 1]),
            (7, "99999999999999999999", [1]),                    # past 64 bits: pulled back
            (INT64_MAX, str(INT64_MAX), [INT64_MAX // 15 + 1]),  # the very last page
        ]
        pulledback = {(31, "9"): ("9", 3), (30, "4"): ("4", 3), (30, "40"): ("40", 3),
                      (7, "99999999999999999999"): ("99999999999999999999", 1),
                      (INT64_MAX, str(INT64_MAX)): (str(INT64_MAX), INT64_MAX // 15 + 1)}
        for total, start, pages in cases:
            with self.subTest(total=total, start=start):
                result = crawl(templated(total), answers=("", start))
                self.assertEqual(result.status, 0, result)
                said = pulled.format(*pulledback[total, start]) if (total, start) in pulledback \
                    else ""
                self.assertRegex(result.stderr, rb"\A" + re.escape(said.encode()) +
                                 harness.CLOSING + rb"\Z")
                self.assertEqual(result.lines()[-len(pages) * 3 - 2:],
                                 ["共 {} 本".format(total)] + consolelines(pages) + [""])
                self.assertEqual(result.pages(), ["1"] + [str(p) for p in pages])
                self.assertEqual(result.listing is not None, True)
                if not pages:
                    self.assertEqual(result.listing, b"")

    def test_start_page_that_ends_the_run(self):
        # (total on the first page, start page typed, status, message,
        # whether the first page is asked for). A start page that is not a
        # whole number ends the run at once, with no request; one below the
        # lowest page, after the total line; a total too large, at it. Never
        # an ebook.bat.
        cases = [
            ("7", "abc", 2, r'start page "abc" is not a whole number: type digits, for example 2',
             False),
            ("7", "1.5", 2, "start page", False),
            ("7", "1 2", 2, "start page", False),
            ("7", "-", 2, "start page", False),
            ("7", "第2页", 2, "start page", False),
            ("7", "２ ３", 2, "start page", False),
            ("7", "2\x1b[2J", 2, r'start page "2\^\[\[2J" is not a whole number', False),
            ("7", "-99999999999999999999", 2, "start page", True),
            ("99999999999999999999", "1", 3, "total", True),
        ]
        for total, start, status, message, requested in cases:
            with self.subTest(total=total, start=start):
                result = crawl({"default": {"body": resultpage(total, books())}},
                               answers=("", start))
                self.assertFailed(result, status, message)
                self.assertEqual(result.pages(), ["1"] if requested else [])
                self.assertIsNone(result.listing)
                total_line = "共 {} 本\n".format(total)
                self.assertEqual(result.text.endswith(total_line), status == 2 and requested,
                                 result)


class WireTest(harness.TestCase):
    """The requests as the server receives them."""

    def test_http_1_1_even_when_the_server_offers_http_2(self):
        # A server that prefers HTTP/2 would get lower-cased names and no Host
        # header if the client took it up on the offer.
        result = crawl(templated(16), tty=False, alpn="h2,http/1.1")
        self.assertCompleted(result)
        self.assertEqual([r.line[-9:] for r in result.requests], [b" HTTP/1.1"] * 3)
        printed = printablesafe(searchurl(result.host, "python", 1))
        for request in result.requests:
            self.assertEqual(request.headers, headerset(result.host, printed, COOKIE))

    def test_request_lines_and_headers(self):
        # Every request: the target escaped for the wire, and exactly the
        # seven headers, the referer being the printed URL of page 1.
        keywords = [
            "python",
            "c#",
            "a b",
            "中文",
            "100%&x=1",
            "a+b/c?d:@!$'()*,;~",
            '"<>[\\]^`{|}',
            "a\tb",
            "v\x0bf\x0cc\rx",
            "\x01\x1f\x7f",
            "é😀",
        ]
        for keyword in keywords:
            with self.subTest(keyword=keyword):
                result = crawl(templated(16), answers=(keyword, ""), tty=False)
                self.assertCompleted(result)
                printed = printablesafe(searchurl(result.host, keyword, 1))
                self.assertTrue(after_prompts(result).startswith(printed + "\n共 16 本\n".encode()))
                self.assertEqual(len(result.requests), 3)
                for request, page in zip(result.requests, (1, 1, 2)):
                    self.assertEqual(request.line, b"GET " + wiretarget(
                        searchurl(result.host, keyword, page)) + b" HTTP/1.1")
                    self.assertEqual(request.headers, headerset(result.host, printed, COOKIE))
                    self.assertEqual(request.keyword, keyword)

    def test_an_ipv6_literal_host(self):
        # SEARCHHOST "[::1]:PORT" goes into the URL and the Host header as
        # written, brackets and all; brackets of the keyword are escaped on
        # the wire as always. The certificate names ::1.
        result = crawl(templated(16), answers=("[x]", ""), tty=False, bind="::1")
        self.assertCompleted(result)
        self.assertRegex(result.host, r"^\[::1\]:\d+$")
        printed = printablesafe(searchurl(result.host, "[x]", 1))
        self.assertTrue(printed.startswith(b"https://" + result.host.encode() + b"/"))
        self.assertTrue(after_prompts(result).startswith(printed + "\n共 16 本\n".encode()))
        for request, page in zip(result.requests, (1, 1, 2)):
            self.assertEqual(request.line, b"GET " + wiretarget(
                searchurl(result.host, "[x]", page)) + b" HTTP/1.1")
            self.assertIn(b"keywords=%5Bx%5D&", request.line)
            self.assertEqual(request.headers, headerset(result.host, printed, COOKIE))
        self.assertEqual(result.requests[0].header("Host"), [result.host.encode()])

    def test_examples_of_escaping(self):
        # The same rules, spelt out: (keyword, in the printed URL, on the wire).
        cases = [
            ("c#", b"keywords=c#&", b"keywords=c%23&"),
            ("a b", b"keywords=a b&", b"keywords=a%20b&"),
            ("中", b"keywords=%E4%B8%AD&", b"keywords=%E4%B8%AD&"),
            ("%&=", b"keywords=%&=&", b"keywords=%&=&"),
            ("a\tb\x0b", b"keywords=a\tb\x0b&", b"keywords=a%09b%0B&"),
        ]
        for keyword, printed, wire in cases:
            with self.subTest(keyword=keyword):
                result = crawl(templated(1), answers=(keyword, ""), tty=False)
                self.assertIn(printed, after_prompts(result).split(b"\n")[0])
                for request in result.requests:
                    self.assertIn(wire, request.line)
                referer = result.requests[0].header("referer")[0]
                self.assertNotRegex(referer, rb"[\x00-\x08\x0a-\x1f\x7f]")

    # A key log named in the environment, as browsers and curl honour it,
    # would let whoever captures the traffic read the session cookie.
    def test_tls_secrets_never_go_to_a_file(self):
        keylog = os.path.join(tempfile.mkdtemp(prefix="ebooklist-e2e-keylog-"), "keys.log")
        self.addCleanup(shutil.rmtree, os.path.dirname(keylog), True)
        result = crawl(templated(1), tty=False, env={"SSLKEYLOGFILE": keylog})
        self.assertCompleted(result)
        self.assertFalse(os.path.exists(keylog))

    def test_cookie_header_only_when_set(self):
        for cookie in (None, "", "a=1", COOKIE):
            with self.subTest(cookie=cookie):
                result = crawl(templated(16), cookie=cookie, tty=False)
                self.assertCompleted(result)
                printed = printablesafe(searchurl(result.host, "python", 1))
                for request in result.requests:
                    self.assertEqual(request.headers, headerset(result.host, printed, cookie))
                self.assertEqual(len(result.requests[0].headers), 7 if cookie else 6)
                if cookie:
                    self.assertNotIn(cookie.encode(), result.console + result.stderr)

    def test_set_cookie_is_never_sent_back(self):
        page = resultpage(31, books())
        scenario = {"default": {"body": page, "set_cookie": ["planted=1; Path=/",
                                                             "JSESSIONID=SERVER; Path=/"]},
                    "pages": {"2": {"body": page, "set_cookie": "second=2; Path=/ebook"}}}
        for cookie in (None, COOKIE):
            with self.subTest(cookie=cookie):
                result = crawl(scenario, cookie=cookie, tty=False)
                self.assertCompleted(result)
                self.assertEqual(result.pages(), ["1", "1", "2", "3"])
                printed = printablesafe(searchurl(result.host, "python", 1))
                for request in result.requests:
                    self.assertEqual(request.headers, headerset(result.host, printed, cookie))

    def test_one_connection_for_a_long_run(self):
        result = crawl(templated(150), tty=False)
        self.assertCompleted(result)
        self.assertEqual(result.pages(), ["1"] + [str(p) for p in range(1, 11)])
        self.assertEqual(result.connections, 1)

    def test_a_closed_connection_is_opened_again(self):
        # The service may close the connection after an answer; the next page
        # goes out on a new one, once.
        scenario = templated(31)
        scenario["pages"] = {"2": {"body": resultpage(31, books()), "template": True,
                                   "close": True}}
        result = crawl(scenario, tty=False)
        self.assertCompleted(result)
        self.assertEqual(result.pages(), ["1", "1", "2", "3"])
        self.assertEqual([r.conn for r in result.requests], [1, 1, 1, 2])


class BodyTest(harness.TestCase):
    """Whatever coding, charset or status the answer has, its body is read."""

    TITLE = "编码《测试》&amp; ü"

    def check_listed(self, answer, title):
        result = crawl({"default": answer}, tty=False)
        self.assertCompleted(result)
        expected = "共 1 本\n第 1 页......\n42《{}》.pdf\n".format(title).encode()
        self.assertTrue(result.console.endswith(expected), result)

    def test_content_codings(self):
        body = resultpage(1, [("42", self.TITLE)])
        for coding in ("identity", "gzip", "deflate", "rawdeflate", "br"):
            for chunked in (False, True):
                with self.subTest(coding=coding, chunked=chunked):
                    self.check_listed({"body": body, "coding": coding, "chunked": chunked},
                                      self.TITLE)

    # Header and coding names are compared in ASCII: in a Turkish locale,
    # tolower("I") is a dotless i (0xFD in ISO-8859-9), and a comparison by
    # the locale would find neither "GZIP" nor "CONTENT-ENCODING".
    def test_upper_case_coding_names_in_a_turkish_locale(self):
        if shutil.which("localedef") is None:
            self.skipTest("localedef is not installed (Debian package locales)")
        locpath = tempfile.mkdtemp(prefix="ebooklist-e2e-locales-")
        self.addCleanup(shutil.rmtree, locpath, True)
        subprocess.run(["localedef", "-i", "tr_TR", "-f", "ISO-8859-9",
                        os.path.join(locpath, "tr_TR.ISO-8859-9")], capture_output=True)
        made = subprocess.run(["locale", "charmap"], capture_output=True, text=True,
                              env={"LOCPATH": locpath, "LC_ALL": "tr_TR.ISO-8859-9"})
        if made.stdout.strip() != "ISO-8859-9":
            self.skipTest("cannot make the tr_TR.ISO-8859-9 locale")
        body = resultpage(1, [("42", "Kitap")])
        cases = [
            ("GZIP", {"coding": "gzip", "label": "GZIP"}),
            ("CONTENT-ENCODING: X-GZIP", {"coding": "gzip", "label": "",
                                          "headers": ["CONTENT-ENCODING: X-GZIP"]}),
            ("Content-Encoding: IDENTITY, BR", {"coding": "br", "label": "IDENTITY, BR"}),
        ]
        for case, fields in cases:
            with self.subTest(case):
                result = crawl({"default": dict({"body": body}, **fields)}, tty=False,
                               env={"LOCPATH": locpath, "LANG": "tr_TR.ISO-8859-9"})
                # 第, 页, 《 and 》 have no form in ISO-8859-9: the file is
                # in UTF-8, without a byte-order mark, and says so.
                self.assertEqual(result.status, 0, result)
                self.assertRegex(result.stderr, rb"\Aebooklist: ebook\.bat is written in UTF-8, "
                                 rb"since the locale's character set ISO-8859-9 cannot hold the "
                                 rb"listing's Chinese characters\n" + harness.CLOSING + rb"\Z")
                self.assertEqual(result.listing, "第1页......\n42   《Kitap》.pdf\n".encode())

    def test_declared_charset_is_ignored(self):
        body = resultpage(1, [("42", self.TITLE)])
        for charset in ("GBK", "gb2312", "iso-8859-1", "big5", None):
            with self.subTest(charset=charset):
                self.check_listed({"body": body, "charset": charset}, self.TITLE)

    def test_bytes_that_are_not_utf8(self):
        # A title in GBK is read as UTF-8: each bad sequence becomes U+FFFD.
        for title in ("中文书名", "读书", "é"):
            for encoding in ("gbk", "latin-1"):
                try:
                    raw = title.encode(encoding)
                except UnicodeEncodeError:
                    continue
                with self.subTest(title=title, encoding=encoding):
                    body = resultpage(1, [("42", "@@")]).encode().replace(b"@@", raw)
                    answer = {"body_b64": base64.b64encode(body).decode(),
                            "charset": encoding}
                    self.check_listed(answer, raw.decode("utf-8", "replace"))

    def test_error_statuses_still_give_their_body(self):
        body = resultpage(1, [("42", self.TITLE)])
        for status in (404, 500, 503, 302):
            with self.subTest(status=status):
                answer = {"body": body, "status": status}
                if status == 302:
                    answer["headers"] = ["Location: https://localhost:1/elsewhere"]
                self.check_listed(answer, self.TITLE)


    # A service that turns to error pages part way (rate limiting, a login
    # page once the session ends) leaves pages empty. The listing and the
    # status stay as they are, but standard error names each page the total
    # promised books on at once, and all of them at the end.
    def test_pages_that_should_hold_books_and_hold_none(self):
        busy = {"status": 429, "body": "Too Many Requests"}
        login = {"body": "<form action=login>请登录</form>"}
        expired = "; if SESSIONCOOKIE has expired, copy a fresh one from the browser"
        cases = [
            # total, start page, empty answers, pages listed, standard error
            (67, "", {"3": busy, "4": busy, "5": busy}, [1, 2, 3, 4, 5],
             ["page 3 held no books, although the total promises 15 (HTTP status 429)",
              "page 4 held no books, although the total promises 15 (HTTP status 429)",
              "page 5 held no books, although the total promises 7 on this last page "
              "(HTTP status 429)",
              "3 pages of the listing held no books although the total promised some: "
              "pages 3 to 5"]),
            (60, "", {"2": dict(busy, status=403), "4": busy}, [1, 2, 3, 4],
             ["page 2 held no books, although the total promises 15 (HTTP status 403)",
              "page 4 held no books, although the total promises 15 (HTTP status 429)",
              "2 pages of the listing held no books although the total promised some: "
              "pages 2, 4" + expired]),
            (31, "", {"2": login}, [1, 2, 3],
             ["page 2 held no books, although the total promises 15 (HTTP status 200)",
              "1 page of the listing held no books although the total promised some: "
              "page 2" + expired]),
            # Pages below 1 are promised nothing; a full last page promises 15.
            (30, "0", {"0": busy, "2": busy}, [0, 1, 2],
             ["page 2 held no books, although the total promises 15 (HTTP status 429)",
              "1 page of the listing held no books although the total promised some: "
              "page 2"]),
        ]
        for total, start, empty, pages, stderr in cases:
            with self.subTest(total=total, empty=sorted(empty)):
                scenario = templated(total)
                scenario["pages"] = empty
                result = crawl(scenario, answers=("", start), tty=False)
                self.assertEqual(result.status, 0, result)
                self.assertRegex(result.stderr, re.escape("".join(
                    "ebooklist: " + line + "\n" for line in stderr).encode()) + harness.CLOSING)
                full = [p for p in pages if str(p) not in empty]
                self.assertEqual(result.listing, b"".join(
                    filelines([p]) if p in full else "第{}页......\n".format(p).encode()
                    for p in pages))
                self.assertTrue(after_prompts(result).endswith("".join(
                    line + "\n" for p in pages
                    for line in (consolelines([p]) if p in full else consolelines([p], 0))
                ).encode()), result)
                # Standard error joined to standard output: each page's note
                # follows its page line, and the summary the last book line.
                joined = crawl(scenario, answers=("", start), tty=False,
                               program=harness.wrapper('exec "$EBOOKLIST" 2>&1'))
                lines = []
                for p in pages:
                    lines += consolelines([p]) if p in full else consolelines([p], 0)
                    lines += ["ebooklist: " + note for note in stderr[:-1]
                              if note.startswith("page {} ".format(p))]
                self.assertRegex(after_prompts(joined), re.escape("".join(
                    line + "\n" for line in lines + ["ebooklist: " + stderr[-1]]).encode()) +
                    harness.CLOSING + rb"\Z")


class FailureTest(harness.TestCase):
    """Each way a run fails: one line on standard error, the exit status, and
    never a signal; the cookie's value shows nowhere."""

    def test_settings_are_checked_before_the_banner(self):
        cases = [
            # environment changes, message
            ({"SEARCHHOST": None}, "SEARCHHOST"),
            ({"SEARCHHOST": ""}, "SEARCHHOST"),
            ({"SEARCHHOST": "bad host"}, "SEARCHHOST"),
            ({"SEARCHHOST": "localhost:"}, "SEARCHHOST"),
            ({"SEARCHHOST": "localhost:99999"}, "SEARCHHOST"),
            ({"SEARCHHOST": "https://localhost"}, "SEARCHHOST"),
            ({"SEARCHHOST": "localhost/x"}, "SEARCHHOST"),
            ({"SESSIONCOOKIE": COOKIE + "\x01"}, "SESSIONCOOKIE"),
            ({"SESSIONCOOKIE": COOKIE + "\n"}, "SESSIONCOOKIE"),
            ({"SESSIONCOOKIE": "\x7f" + COOKIE}, "SESSIONCOOKIE"),
            ({"SESSIONCOOKIE": "a=1\tb=2"}, "SESSIONCOOKIE"),  # a header value may hold TAB; no cookie does
            ({"SESSIONCOOKIE": "a=1\x1fb=2"}, "SESSIONCOOKIE"),  # the last control below space
            ({"CURL_CA_BUNDLE": "/nonexistent/ca.pem"}, "CURL_CA_BUNDLE"),
        ]
        for change, message in cases:
            with self.subTest(change=change):
                env = harness.baseenv(**{"SEARCHHOST": "localhost:1", "SESSIONCOOKIE": COOKIE,
                                         **change})
                # On pipes: at a terminal, a SEARCHHOST not set is asked for.
                result = run(env, ("", ""), tty=False)
                self.assertFailed(result, 2, message)
                self.assertEqual(result.console, b"")
                self.assertNotIn(COOKIE.encode(), result.stderr)

    def test_end_of_input_at_each_question(self):
        # On a terminal the question's line is ended, so that the shell's
        # prompt starts a line of its own; on pipes nothing is added to the
        # output.
        cases = [
            # answers (on a terminal) or standard input (on pipes), question,
            # the console's end
            ({"answers": (EOF,)}, "keyword", KEYWORD_PROMPT + "\r\n"),
            ({"answers": ("python", EOF)}, "start page", "python\r\n" + START_PROMPT + "\r\n"),
            ({"answers": ("", EOF)}, "start page", START_PROMPT + "\r\n"),
            ({"tty": False, "stdin": b""}, "keyword", KEYWORD_PROMPT),
            ({"tty": False, "stdin": b"python\n"}, "start page", KEYWORD_PROMPT + START_PROMPT),
        ]
        for how, question, end in cases:
            with self.subTest(how=how):
                with Standin(templated(1)) as server:
                    result = run(server.env(cookie=COOKIE), standin=server, **how)
                self.assertFailed(result, 2, "end of input.*" + question)
                self.assertEqual(result.requests, [])
                self.assertTrue(result.console.endswith(end.encode()), result)

    def test_service_failures(self):
        good = resultpage(16, books())
        failed = r"request to localhost:\d+ failed: \S"
        cases = [
            # name, scenario, environment, message, pages asked for
            ("untrusted: no CA given", templated(16), {"ca": False}, "(?i)certificate", []),
            ("untrusted: another CA", templated(16), {"ca": harness.otherca()},
             "(?i)certificate", []),
            ("dropped before the answer", {"default": {"drop": "before-answer"}}, {}, failed, ["1"]),
            ("dropped after the headers", {"default": {"body": good, "drop": "after-headers"}},
             {}, failed, ["1"]),
            ("dropped mid-body", {"default": {"body": good, "drop": "mid-body"}}, {}, failed,
             ["1"]),
            ("dropped mid-body, chunked",
             {"default": {"body": good, "drop": "mid-body", "chunked": True}}, {}, failed, ["1"]),
            ("corrupt gzip", {"default": {"body": good, "coding": "gzip", "corrupt": True}},
             {}, failed, ["1"]),
            ("corrupt deflate",
             {"default": {"body": good, "coding": "deflate", "corrupt": True}}, {}, failed, ["1"]),
            ("corrupt br", {"default": {"body": good, "coding": "br", "corrupt": True}},
             {}, failed, ["1"]),
            ("br label on a plain body", {"default": {"body": good, "label": "br"}}, {}, failed,
             ["1"]),
            ("no total", {"default": {"body": resultpage("", books())}}, {}, "total", ["1"]),
            ("total with spaces", {"default": {"body": "共 12 本"}}, {}, "total", ["1"]),
            ("empty 404", {"default": {"body": "", "status": 404}}, {}, "total", ["1"]),
            ("page 2 dropped mid-body",
             {"default": {"body": good}, "pages": {"2": {"body": good, "drop": "mid-body"}}},
             {}, "", ["1", "1", "2"]),
            ("page 2 corrupt",
             {"default": {"body": good},
              "pages": {"2": {"body": good, "coding": "gzip", "corrupt": True}}},
             {}, "", ["1", "1", "2"]),
        ]
        for name, scenario, env, message, pages in cases:
            with self.subTest(name):
                with Standin(scenario) as server:
                    result = run(server.env(cookie=COOKIE, **env), ("", ""), standin=server)
                    self.assertFailed(result, 3, message)
                    if message == failed:
                        self.assertIn(server.host, result.stderr.decode())
                    if pages:
                        self.assertEqual(result.pages(), pages)
                    else:  # the TLS handshake failed: no request was read
                        self.assertEqual(result.requests, [])
                        self.assertTrue(server.logged("tls-error"))
                self.assertNotIn(COOKIE.encode(), result.console + result.stderr)
                if len(pages) == 3:
                    self.assertTrue(result.text.endswith("第 2 页......\n"), result)

    def test_connection_refused(self):
        port = harness.refusedport()
        env = harness.baseenv(SEARCHHOST="localhost:{}".format(port), SESSIONCOOKIE=COOKIE)
        result = run(env, ("", ""))
        self.assertFailed(result, 3, r"localhost:{}.*(?i:connect)".format(port))
        self.assertNotIn(COOKIE.encode(), result.console + result.stderr)

    # When the kept-alive connection turns out to be closed before any byte
    # of the answer came, the request goes out once more, on a new
    # connection; never a third time, and never once any byte has come.
    def test_a_request_is_sent_again_only_when_no_answer_began(self):
        good = resultpage(16, books())
        cases = [
            ("closed before any byte", "before-answer", ["1", "1", "2", "2"],
             r"the request for page 2 went out twice, and both times the connection closed "
             r"before any answer came"),
            ("closed after the headers", "after-headers", ["1", "1", "2"], r"\S"),
            ("closed mid-body", "mid-body", ["1", "1", "2"], r"transfer closed with"),
        ]
        for case, drop, pages, message in cases:
            with self.subTest(case):
                scenario = {"default": {"body": good}, "pages": {"2": {"body": good, "drop": drop}}}
                with Standin(scenario) as server:
                    result = run(server.env(cookie=COOKIE), ("", ""), standin=server)
                self.assertFailed(result, 3, r"request to localhost:\d+ failed: " + message)
                self.assertEqual(result.pages(), pages)
                if len(pages) == 4:
                    self.assertEqual([r.conn for r in result.requests], [1, 1, 1, 2])

    # A service with a very short keep-alive time closes each connection
    # right after its answer, without saying so; the next request may go
    # out before the close is seen. Each page is still answered once, each
    # on a connection of its own.
    def test_a_connection_closed_quietly_after_each_answer(self):
        scenario = templated(46)
        scenario["default"]["close_quietly"] = True
        with Standin(scenario) as server:
            result = run(server.env(cookie=COOKIE), ("", ""), standin=server, tty=False)
            answered = [e["seq"] for e in server.events() if e["event"] == "answer"]
        self.assertCompleted(result)
        self.assertEqual(result.pages(), ["1", "1", "2", "3", "4"])
        self.assertEqual(sorted(answered), [r.seq for r in result.requests])
        self.assertEqual([r.conn for r in result.requests], [1, 2, 3, 4, 5])
        self.assertEqual(result.listing, filelines([1, 2, 3, 4]))

    # A service that closes every kept-alive connection just as the next
    # request goes out: each request after the first takes its one re-send,
    # on a new connection, however many pages the run has.
    def test_every_kept_alive_connection_closed_at_the_next_request(self):
        scenario = templated(171)  # 12 pages
        scenario["kept_alive"] = "drop"
        result = crawl(scenario, tty=False)
        self.assertCompleted(result)
        self.assertEqual(result.listing, filelines(range(1, 13)))
        # Each request twice, first on the kept-alive connection and then on
        # a new one (page 1's first request has a new connection of its own).
        self.assertEqual(result.pages(), ["1"] + [str(p) for p in range(1, 13) for _ in "12"])
        self.assertEqual([r.conn for r in result.requests], [(c + 1) // 2 for c in range(1, 26)])

    def test_interrupt_while_a_page_is_held(self):
        # Ctrl-C, as a signal and as typed at the terminal, while the server
        # holds page 2 back: the run ends at once, by SIGINT.
        scenario = templated(31)
        scenario["pages"] = {"2": {"body": resultpage(31, books()), "hold": {"seconds": 60}}}
        for action in (harness.send_signal(signal.SIGINT), harness.type_bytes(b"\x03")):
            with self.subTest(action=action):
                with Standin(scenario) as server:
                    result = run(server.env(cookie=COOKIE), ("", ""), standin=server,
                                 steps=[(harness.when_holding(2), action)], timeout=10)
                self.assertFailed(result, harness.INTERRUPTED, "interrupt")
                self.assertEqual(result.pages(), ["1", "1", "2"])


class EncodingTest(harness.TestCase):

    def test_c_and_utf8_locales_write_utf8(self):
        title = "数据结构与算法（第２版）"
        scenario = {"default": {"body": resultpage(1, [("42", title)])}}
        for locale in ({}, {"LANG": "C"}, {"LC_ALL": "POSIX"}, {"LANG": "C.UTF-8"},
                       {"LANG": "C.UTF-8", "LC_ALL": "C"}):
            with self.subTest(locale=locale):
                result = crawl(scenario, answers=("算法", ""), env=locale)
                self.assertCompleted(result)
                self.assertIn(KEYWORD_PROMPT.encode() + "算法".encode() + b"\r\n",
                              result.console)
                self.assertIn(b"keywords=%E7%AE%97%E6%B3%95&", result.console)
                self.assertTrue(result.console.endswith(
                    "共 1 本\r\n第 1 页......\r\n42《{}》.pdf\r\n".format(title).encode()))
                self.assertEqual(result.requests[0].keyword, "算法")

    def test_keyword_that_is_not_utf8(self):
        for keyword in (b"\xff", b"ab\xe4\xb8", b"\xc0\xaf", b"\xed\xa0\x80"):
            with self.subTest(keyword=keyword):
                result = crawl(templated(1), tty=False, stdin=keyword + b"\n1\n")
                self.assertFailed(result, 2, "keyword.*UTF-8")
                self.assertEqual(result.requests, [])


if __name__ == "__main__":
    harness.main()
