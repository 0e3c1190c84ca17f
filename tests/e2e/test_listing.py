"""The listing file "ebook.bat" end to end: its exact bytes, when it is
emptied and when it is left alone, what it keeps after a failure or a kill,
its character set, and the runs that cannot write it."""

import os
import shutil
import signal
import subprocess

import harness
from harness import (COOKIE, EARLIER, Standin, consolelines, filelines, resultpage, run,
                     templated)





def held(scenario, page):
    """SCENARIO with PAGE held back by the stand-in until released."""
    answer = dict(scenario["default"], hold={"seconds": 60})
    return dict(scenario, pages={str(page): answer})



class ListingFileTest(harness.TestCase):

    def test_exact_bytes(self):
        # (case, scenario, start page typed, ebook.bat afterwards, standard
        # error, where PATH stands for ebook.bat's full path)
        cases = [
            ("two pages of two books: six lines", templated(30), "",
             filelines([1, 2]), b"ebooklist: listed 4 books on 2 pages in PATH\n"),
            ("a page without books keeps only its page line",
             dict(templated(45), pages={"2": {"body": resultpage(45, [])}}), "",
             filelines([1]) + "第2页......\n".encode() + filelines([3]),
             b"ebooklist: page 2 held no books, although the total promises 15 (HTTP status "
             b"200)\nebooklist: 1 page of the listing held no books although the total "
             b"promised some: page 2\nebooklist: listed 4 books on 3 pages in PATH\n"),
            ("zero and negative page numbers", templated(7), "-1",
             filelines([-1, 0, 1]), b"ebooklist: listed 6 books on 3 pages in PATH\n"),
            ("nothing to list", templated(0), "", b"",
             b"ebooklist: listed 0 books on 0 pages in PATH\n"),
            ("ids and titles exactly as found",
             {"default": {"body": resultpage(1, [("１２", " A &amp; B 《x》 "),
                                                 ("007", "tab\there")])}}, "",
             "第1页......\n１２   《 A &amp; B 《x》 》.pdf\n007   《tab\there》.pdf\n".encode(),
             b"ebooklist: listed 2 books on 1 page in PATH\n"),
            ("one book on one page", {"default": {"body": resultpage(1, [("7", "x")])}}, "",
             "第1页......\n7   《x》.pdf\n".encode(),
             b"ebooklist: listed 1 book on 1 page in PATH\n"),
        ]
        for case, scenario, start, expected, stderr in cases:
            with self.subTest(case):
                cwd = self.workdir(EARLIER)
                with Standin(scenario) as server:
                    result = run(server.env(cookie=COOKIE), ("", start), cwd=cwd,
                                 standin=server)
                path = os.path.join(cwd, "ebook.bat").encode()
                self.assertEqual((result.status, result.stderr),
                                 (0, stderr.replace(b"PATH", path)), result)
                self.assertEqual(result.listing, expected)

    def test_empty_plan_empties_an_earlier_file(self):
        # A total of 0, or a start page past the last page: nothing listed,
        # yet the file of the run before is emptied.
        for total, start in ((0, ""), (30, "3")):
            with self.subTest(total=total, start=start):
                cwd = self.workdir(EARLIER)
                with Standin(templated(total)) as server:
                    result = run(server.env(cookie=COOKIE), ("", start), cwd=cwd,
                                 standin=server)
                self.assertCompleted(result)
                self.assertEqual(result.pages(), ["1"])
                self.assertEqual(result.listing, b"")

    def test_run_ending_before_the_listing_leaves_an_earlier_file_untouched(self):
        # (case, scenario, start page typed, status, pages asked for)
        cases = [
            ("start page not a whole number", templated(31), "zwei", 2, []),
            ("start page below the lowest page", templated(31), "-99999999999999999999", 2,
             ["1"]),
            ("first request fails", {"default": {"drop": "before-answer"}}, "", 3, ["1"]),
            ("first page without a total", {"default": {"body": resultpage("", [])}}, "", 3,
             ["1"]),
        ]
        for case, scenario, start, status, pages in cases:
            with self.subTest(case):
                cwd = self.workdir(EARLIER)
                with Standin(scenario) as server:
                    result = run(server.env(cookie=COOKIE), ("", start), cwd=cwd,
                                 standin=server)
                self.assertFailed(result, status)
                self.assertEqual(result.pages(), pages)
                self.assertUntouched(cwd, EARLIER)

    def test_failed_page_request_keeps_every_line_before(self):
        broken = {
            "dropped mid-body": {"drop": "mid-body"},
            "gzip cut short": {"coding": "gzip", "truncate": 40},
            "br label on a plain body": {"label": "br"},
        }
        for case, breakage in broken.items():
            with self.subTest(case):
                scenario = templated(46)
                scenario["pages"] = {"3": dict(scenario["default"], **breakage)}
                with Standin(scenario) as server:
                    result = run(server.env(cookie=COOKIE), ("", ""), standin=server)
                self.assertFailed(result, 3, r"request to localhost:\d+ failed")
                self.assertEqual(result.pages(), ["1", "1", "2", "3"])
                self.assertEqual(result.listing, filelines([1, 2]) + "第3页......\n".encode())

    def test_killed_while_a_page_is_held_keeps_every_line_before(self):
        # The stand-in holds page 3 back; the run is ended from outside. The
        # file holds pages 1 and 2 and page 3's line, each line whole.
        cases = [
            ("SIGKILL", harness.send_signal(signal.SIGKILL), -signal.SIGKILL),
            ("SIGINT", harness.send_signal(signal.SIGINT), harness.INTERRUPTED),
            ("Ctrl-C typed", harness.type_bytes(b"\x03"), harness.INTERRUPTED),
        ]
        for case, action, status in cases:
            with self.subTest(case):
                with Standin(held(templated(46), 3)) as server:
                    result = run(server.env(cookie=COOKIE), ("", ""), standin=server,
                                 steps=[(harness.when_holding(3), action)], timeout=10)
                self.assertEqual(result.status, status, result)
                self.assertEqual(result.pages(), ["1", "1", "2", "3"])
                self.assertEqual(result.listing, filelines([1, 2]) + "第3页......\n".encode())

    def test_killed_mid_stream_leaves_whole_lines(self):
        # SIGKILL at whatever point the listing has reached when page 30
        # shows on the console: the file is the listing up to some line, and
        # holds at least every page before 30 (the file is written after the
        # console).
        total = 15 * 3000
        with Standin(templated(total)) as server:
            result = run(server.env(cookie=COOKIE), ("", ""), standin=server, tty=False,
                         steps=[(harness.when_output("第 30 页"),
                                 harness.send_signal(signal.SIGKILL))])
        self.assertEqual(result.status, -signal.SIGKILL, result)
        full = filelines(range(1, 3001))
        self.assertTrue(full.startswith(result.listing), result.listing[-200:])
        self.assertTrue(result.listing.endswith(b"\n"), result.listing[-200:])
        self.assertTrue(result.listing.startswith(filelines(range(1, 30))))


class ListingEncodingTest(harness.TestCase):
    """In a GB18030 or GBK locale, the console and the file are in that
    character set; the keyword typed in it goes out as UTF-8 escapes."""

    @classmethod
    def setUpClass(cls):
        cls.locpath = harness.locales()

    def crawl(self, charmap, title, answers, pages=1, english=True):
        scenario = {"default": {"body": resultpage(15 * pages, [("42", title), ("43", "二")])}}
        with Standin(scenario) as server:
            # The listing in a Chinese character set; the messages in English
            # unless asked for in Chinese.
            env = server.env(cookie=COOKIE, LOCPATH=self.locpath, LANG="zh_CN." + charmap,
                             **({"LC_MESSAGES": "C"} if english else {}))
            return run(env, answers, standin=server, encoding=charmap.lower())

    def check(self, result, charmap, pages, shown):
        """The console and the file list PAGES of two books, the first with
        the title SHOWN (text), both in CHARMAP."""
        console = "".join("第 {} 页......\r\n42《{}》.pdf\r\n43《二》.pdf\r\n".format(p, shown)
                          for p in pages)
        listing = "".join("第{}页......\n42   《{}》.pdf\n43   《二》.pdf\n".format(p, shown)
                          for p in pages)
        self.assertTrue(result.console.endswith(
            ("共 {} 本\r\n".format(15 * len(pages)) + console).encode(charmap)), result)
        self.assertEqual(result.listing, listing.encode(charmap))

    def test_gb18030(self):
        # Every character has a form in GB18030, four-byte ones included.
        title = "数据结构（第２版）😀กü€"
        result = self.crawl("GB18030", title, ("算法", ""), pages=2)
        self.assertCompleted(result)
        self.assertIn(harness.KEYWORD_PROMPT.encode("gb18030") + "算法".encode("gb18030"),
                      result.console)
        self.check(result, "gb18030", [1, 2], title)
        self.assertIn(b"keywords=%E7%AE%97%E6%B3%95&", result.console)
        self.assertEqual([r.keyword for r in result.requests], ["算法"] * 3)
        self.assertIn(b"keywords=%E7%AE%97%E6%B3%95&", result.requests[0].line)

    def test_gbk_writes_a_question_mark_for_what_it_cannot_represent(self):
        # 😀 and ก have no GBK form: each becomes one "?", on the console and
        # in the file, and the run goes on to the next book and page. At the
        # end, one line counts them and says what to do.
        for title, pages, shown, count, lacked in (
                ("中文😀书ก名", 2, "中文?书?名", "4 characters", "characters; to keep them"),
                ("书😀", 1, "书?", "1 character", "character; to keep it")):
            with self.subTest(count=count):
                result = self.crawl("GBK", title, ("算法", ""), pages=pages)
                self.assertEqual(result.status, 0, result)
                self.assertRegex(result.stderr, rb"\Aebooklist: " + count.encode() +
                                 rb' of the listing became "\?" in ebook\.bat, since the '
                                 rb"locale's character set GBK has no such " + lacked.encode() +
                                 rb", run the program in a UTF-8 locale, for example after "
                                 rb"export LC_ALL=C\.UTF-8 \(locale -a lists the installed "
                                 rb"ones\)\n" + harness.CLOSING + rb"\Z")
                self.check(result, "gbk", list(range(1, pages + 1)), shown)
                self.assertEqual([r.keyword for r in result.requests], ["算法"] * (pages + 1))

    def test_keyword_that_is_not_text_in_the_locale(self):
        # The locale is Chinese: so is the message, in the locale's set.
        for charmap, keyword in (("GB18030", b"\x81"), ("GB18030", b"ab\xff"), ("GBK", b"\x81\x20")):
            with self.subTest(charmap=charmap, keyword=keyword):
                result = self.crawl(charmap, "书", (keyword, ""), english=False)
                self.assertEqual((result.status, result.stderr),
                                 (2, "ebooklist: 搜索关键词不是有效的 {} 文本\n".format(charmap)
                                  .encode(charmap)), result)
                self.assertEqual(result.requests, [])


class UnwritableListingTest(harness.TestCase):
    """A listing file that cannot be created ends the run at the start of the
    listing, before any page is requested; one that cannot be written ends
    it with a message and status 4, never 0."""

    def check_not_creatable(self, result, reason):
        self.assertFailed(result, 4, r"cannot create the listing file ebook\.bat in /\S+: " + reason +
                          "; run the program from a folder you can write to$")
        self.assertEqual(result.pages(), ["1"])
        self.assertTrue(result.text.endswith("共 31 本\n"), result)

    def test_a_directory_named_ebook_bat(self):
        cwd = self.workdir()
        os.mkdir(os.path.join(cwd, "ebook.bat"))
        with Standin(templated(31)) as server:
            result = run(server.env(cookie=COOKIE), ("", ""), cwd=cwd, standin=server)
        self.check_not_creatable(result, "Is a directory")
        self.assertEqual(os.listdir(os.path.join(cwd, "ebook.bat")), [])

    def test_a_read_only_directory(self):
        # Tests run as root, whom a directory's mode does not stop. Two ways
        # that do: the immutable attribute, and the program run as nobody.
        cwd = self.workdir()
        chattr = subprocess.run(["chattr", "+i", cwd], capture_output=True, text=True)
        if chattr.returncode != 0:
            self.skipTest("this file system or container refuses the immutable attribute ({}); "
                          "the run as nobody below covers the read-only directory"
                          .format(chattr.stderr.strip()))
        self.addCleanup(subprocess.run, ["chattr", "-i", cwd])
        with Standin(templated(31)) as server:
            result = run(server.env(cookie=COOKIE), ("", ""), cwd=cwd, standin=server)
        self.check_not_creatable(result, "Operation not permitted")
        self.assertEqual(os.listdir(cwd), [])

    def test_a_read_only_directory_for_an_ordinary_user(self):
        # Run as nobody when the tests run as root; as the user itself else.
        cwd = self.workdir()
        os.chmod(cwd, 0o555)
        program = None
        if os.geteuid() == 0:
            if shutil.which("setpriv") is None:
                self.skipTest("needs setpriv to run the program as nobody")
            program = harness.wrapper(
                'exec setpriv --reuid=nobody --regid=nogroup --clear-groups "$EBOOKLIST"')
        # The CA file of the stand-in lives in a private directory: give
        # nobody a copy it can read.
        public = self.workdir()
        os.chmod(public, 0o755)
        with Standin(templated(31)) as server:
            ca = shutil.copy(server.ca, public)
            os.chmod(ca, 0o644)
            result = run(server.env(cookie=COOKIE, ca=ca), ("", ""), cwd=cwd,
                         standin=server, program=program)
        self.check_not_creatable(result, "Permission denied")
        self.assertEqual(os.listdir(cwd), [])

    def test_a_full_disk(self):
        # ebook.bat is a link to /dev/full: it opens, and the first line
        # fails to go in, before page 1 is requested for the listing.
        cwd = self.workdir()
        os.symlink("/dev/full", os.path.join(cwd, "ebook.bat"))
        with Standin(templated(31)) as server:
            result = run(server.env(cookie=COOKIE), ("", ""), cwd=cwd, standin=server)
        self.assertFailed(result, 4,
                          "cannot write to the listing file ebook.bat: No space left on device")
        self.assertEqual(result.pages(), ["1"])

    def file_too_large(self):
        # A file size limit of 512 bytes (ulimit -f 1), with SIGXFSZ ignored
        # so that the write past it fails with EFBIG: the file fills up
        # in the second book line of page 4.
        program = harness.wrapper("trap '' XFSZ\nulimit -f 1\nexec \"$EBOOKLIST\"")
        with Standin(templated(15 * 20, count=4)) as server:
            result = run(server.env(cookie=COOKIE), ("", ""), standin=server, tty=False,
                         program=program)
        self.assertFailed(result, 4, "cannot write to the listing file ebook.bat: File too large")
        self.assertEqual(result.pages(), ["1", "1", "2", "3", "4"])
        return result

    def test_a_disk_that_fills_up_part_way(self):
        result = self.file_too_large()
        # Every line before the one that did not fit is there, and the part
        # of that line that went in is taken back out: the file ends with the
        # last whole line.
        full = filelines(range(1, 21), count=4)
        self.assertEqual(result.listing, full[:full.rindex(b"\n", 0, 512) + 1])
        # The console has every line listed before the run ended: page 4's
        # line and its first two books, the second being the one that did
        # not fit in the file.
        shown = consolelines(range(1, 5), count=4)[:-2]
        self.assertTrue(result.text.endswith("\n".join(shown) + "\n"), result)


if __name__ == "__main__":
    harness.main()
