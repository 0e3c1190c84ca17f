#!/usr/bin/python3
"""Crawl benchmark: ebooklist against the network's floor, and its memory.

  bench/crawl_bench.py [--quick] [--ebooklist PATH] [--rounds N] [--pages N]
                       [--rtt-ms 40,0] [--no-scraper] [--no-memory] [--memory-breakdown]
                       [--write-scenario FILE --total N]

Serves result pages of 15 books, about 30 KB of HTML each, from the stand-in
search service (tests/standin.py) behind a latency proxy (bench/latency_proxy.py)
and times, alternating in each round:

  ebooklist  the program, keyword "python" and start page 1 typed on stdin;
             it fetches page 1 for the total, then pages 1..N;
  floor      ONE curl command fetching the same N+1 URLs with the same
             headers, over one kept-alive HTTP/1.1 TLS connection: the least
             that this sequence of requests costs on the link;
  scraper    (informative) curl run once per URL, a new TLS connection for
             every page, as a typical hand-written scraper does.

for each round-trip time given (default 40 ms, then none added). The proxy
counts the connections each run opened, the stand-in's log shows the
requests, and each run's output is checked (ebooklist's listing file must
list every book of every page) so that a broken run is never timed as fast.

Then it measures ebooklist's peak resident memory (/usr/bin/time -v) for a
1-page and a 1000-page crawl, trusting the test CA alone and the system's CA
store with it (libcurl reads the whole store when no CA file is set); with
--memory-breakdown also where that memory is, mapping by mapping.

--write-scenario FILE writes the stand-in scenario for a total of --total
books and exits (to serve the same pages by hand: standin.py --scenario FILE).
"""

import argparse
import json
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
STANDIN = os.path.join(ROOT, "tests", "standin.py")
PROXY = os.path.join(HERE, "latency_proxy.py")
PYTHON = "/usr/bin/python3"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"

BOOKS_PER_PAGE = 15
KEYWORD = "python"
PATH = "/ebook/web/search/search4HomePage?keywords="
QUERY = ("&keywords4srch=&isbn4srch=&clc14srch=&clc24srch=&clc34srch="
         "&startDate4srch=&endDate4srch=&queryType=single&formReq=yes&classGrade="
         "&class4srch=&clc4srch=&keywords=python&tst=m5&orderColumn=score"
         "&orderType=DESC&currentPage=")
PAGESIZE = "&countsOfPerPage=15"
USER_AGENT = ("Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like "
              "Gecko) Chrome/79.0.3945.130 Safari/537.36")
ACCEPT = ("text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/"
          "apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.9")
COOKIE = ("JSESSIONID=0123456789ABCDEF0123456789ABCDEF; "
          "Hm_lvt_0123456789abcdef0123456789abcdef=1600000000; "
          "Hm_lpvt_0123456789abcdef0123456789abcdef=1600000123")


# --- the pages ----------------------------------------------------------------

_TOPICS = ["Python", "Java", "C++", "Go", "Rust", "Linux", "SQL", "JavaScript", "数据结构",
           "算法", "机器学习", "深度学习", "操作系统", "计算机网络", "编译原理", "数据库"]
_FORMS = ["{t}编程入门", "深入浅出{t}", "{t}实战（第{n}版）", "{t}核心技术", "{t}从入门到精通",
          "{t}程序设计教程", "精通{t}", "{t}高级编程", "{t}与数据分析", "{t}权威指南",
          "{t}&amp;{u}对照学习", "{t}项目开发实例"]
_WORDS = ("本书系统地介绍了核心概念与基本原理，并结合大量实例讲解了在实际项目中的应用方法。"
          "全书共分为十二章，内容涵盖环境搭建、语法基础、数据类型、函数与模块、面向对象、"
          "异常处理、文件操作、网络编程、并发编程、数据库访问、测试与调试以及性能优化。"
          "每章均配有习题和参考答案，适合作为高等院校相关专业的教材，也可供工程技术人员参考。")
_PUBLISHERS = ["清华大学出版社", "人民邮电出版社", "机械工业出版社", "电子工业出版社",
               "高等教育出版社", "科学出版社"]
_CLASSES = ["A 马克思主义、列宁主义", "B 哲学、宗教", "C 社会科学总论", "D 政治、法律",
            "E 军事", "F 经济", "G 文化、科学、教育、体育", "H 语言、文字", "I 文学",
            "J 艺术", "K 历史、地理", "N 自然科学总论", "O 数理科学和化学",
            "P 天文学、地球科学", "Q 生物科学", "R 医药、卫生", "S 农业科学", "T 工业技术",
            "TP 自动化技术、计算机技术", "U 交通运输", "V 航空、航天", "X 环境科学、安全科学"]


def bookid(page, index):
    """Book INDEX (0-14) of PAGE: "7", the page, two digits; unique for any
    page from 1 up."""
    return "7{}{:02d}".format(page, index + 1)


def booktitles(seed=11):
    rng = random.Random(seed)
    titles = []
    for _ in range(BOOKS_PER_PAGE):
        topic = rng.choice(_TOPICS)
        other = rng.choice([t for t in _TOPICS if t != topic])
        titles.append(rng.choice(_FORMS).format(t=topic, u=other, n=rng.randint(2, 5)))
    return titles


def pagetemplate(total, titles, target=30000):
    """The text of a result page, with "{{page}}" where the page number
    goes: the total as 共N本, and per book the title link as the search page
    writes it (toview call, a line break, an indented title attribute) among
    the usual cover, details, summary and buttons. Padded to about TARGET
    bytes of UTF-8."""
    rng = random.Random(total)

    def book(index, summary):
        ident = "7{{page}}%02d" % (index + 1)
        title = titles[index]
        return (
            '        <li class="book-item clearfix" data-index="{i}">\n'
            '          <div class="book-cover">\n'
            '            <a href="/ebook/web/detail?bookId={id}" target="_blank">'
            '<img src="/ebook/images/cover/{id}.jpg" alt="封面" width="120" height="160"></a>\n'
            '          </div>\n'
            '          <div class="book-info">\n'
            '            <h3 class="book-title">\n'
            '              <a href="javascript:void(0)" onclick="toview(\'{id}\')"\n'
            '        title="{title}">{title}</a>\n'
            '            </h3>\n'
            '            <p class="book-meta"><span class="label">作者：</span>'
            '<span class="author">{author}</span> <span class="sep">|</span> '
            '<span class="label">出版社：</span><span class="publisher">{pub}</span> '
            '<span class="sep">|</span> <span class="label">出版时间：</span>'
            '<span class="date">{year}-{month:02d}</span></p>\n'
            '            <p class="book-meta"><span class="label">ISBN：</span>'
            '<span class="isbn">978-7-{isbn}</span> <span class="sep">|</span> '
            '<span class="label">页数：</span><span>{pages}</span> <span class="sep">|</span> '
            '<span class="label">中图分类：</span><span>TP31{cls}</span></p>\n'
            '            <p class="book-summary">{summary}</p>\n'
            '            <div class="book-ops">\n'
            '              <a class="btn btn-primary" href="/ebook/web/read?bookId={id}" '
            'target="_blank"><i class="icon-read"></i>在线阅读</a>\n'
            '              <a class="btn btn-default" href="javascript:void(0)" '
            'data-action="favorite" data-id="{id}"><i class="icon-star"></i>收藏</a>\n'
            '            </div>\n'
            '          </div>\n'
            '        </li>\n').format(
                i=index, id=ident, title=title,
                author=rng.choice("王李张刘陈杨黄赵周吴") + rng.choice("伟芳娜敏静丽强磊军洋"),
                pub=rng.choice(_PUBLISHERS), year=rng.randint(2005, 2023),
                month=rng.randint(1, 12),
                isbn="{}-{}-{}".format(rng.randint(100, 999), rng.randint(10000, 99999),
                                       rng.randint(0, 9)),
                pages=rng.randint(200, 900), cls=rng.randint(1, 9), summary=summary)

    options = "".join('              <option value="{0}">{1}</option>\n'.format(
        c.split(" ")[0], c) for c in _CLASSES)
    head = (
        '<!DOCTYPE html>\n<html lang="zh-CN">\n<head>\n'
        '<meta charset="utf-8">\n<meta http-equiv="X-UA-Compatible" content="IE=edge">\n'
        '<title>电子书检索 - 检索结果</title>\n'
        '<link rel="stylesheet" href="/ebook/static/css/bootstrap.min.css?v=3.3.7">\n'
        '<link rel="stylesheet" href="/ebook/static/css/search.css?v=20200115">\n'
        '<script src="/ebook/static/js/jquery.min.js?v=1.12.4"></script>\n'
        '<script type="text/javascript">\n'
        '  var ctx = "/ebook";\n'
        '  function toview(bookId) {\n'
        '    var url = ctx + "/web/search/toView?bookId=" + bookId;\n'
        '    window.open(url, "_blank");\n'
        '  }\n'
        '  function gopage(n) {\n'
        '    $("#currentPage").val(n);\n'
        '    $("#searchForm").submit();\n'
        '  }\n'
        '  var _hmt = _hmt || [];\n'
        '  (function() {\n'
        '    var hm = document.createElement("script");\n'
        '    hm.src = "https://hm.example/hm.js?0123456789abcdef0123456789abcdef";\n'
        '    var s = document.getElementsByTagName("script")[0];\n'
        '    s.parentNode.insertBefore(hm, s);\n'
        '  })();\n'
        '</script>\n</head>\n<body>\n'
        '  <div class="top-bar"><div class="container">'
        '<span class="welcome">欢迎访问电子书平台</span>'
        '<a href="/ebook/web/login">登录</a> | <a href="/ebook/web/help">帮助</a></div></div>\n'
        '  <div class="header container">\n'
        '    <ul class="nav nav-tabs">\n'
        '      <li><a href="/ebook/web/index">首页</a></li>\n'
        '      <li class="active"><a href="/ebook/web/search">图书检索</a></li>\n'
        '      <li><a href="/ebook/web/class">分类浏览</a></li>\n'
        '      <li><a href="/ebook/web/new">新书推荐</a></li>\n'
        '      <li><a href="/ebook/web/rank">借阅排行</a></li>\n'
        '    </ul>\n'
        '    <form id="searchForm" action="/ebook/web/search/search4HomePage" method="get">\n'
        '      <input type="hidden" id="currentPage" name="currentPage" value="{{page}}">\n'
        '      <input type="hidden" name="countsOfPerPage" value="15">\n'
        '      <input type="text" class="form-control" name="keywords" value="{{keyword}}">\n'
        '      <select name="clc4srch" class="form-control">\n'
        '              <option value="">全部分类</option>\n' + options +
        '      </select>\n'
        '      <button type="submit" class="btn btn-primary">检索</button>\n'
        '    </form>\n'
        '  </div>\n'
        '  <div class="container main">\n'
        '    <div class="result-summary">检索到<span class="count">共' + str(total) +
        '本</span>电子书，当前第<span class="page">{{page}}</span>页</div>\n'
        '    <ul class="book-list">\n')
    tail_start = '    </ul>\n    <div class="pager">\n'
    pager = "".join('      <a href="javascript:gopage({0})">{0}</a>\n'.format(n)
                    for n in range(1, 11))
    tail = (tail_start + pager + '      <a href="javascript:gopage({{page}}+1)">下一页</a>\n'
            '    </div>\n  </div>\n'
            '  <div class="footer"><div class="container">'
            '<p>版权所有 电子书平台 | <a href="/ebook/web/about">关于我们</a> | '
            '<a href="/ebook/web/contact">联系我们</a></p></div></div>\n'
            '</body>\n</html>\n')
    fixed = len((head + tail).encode()) + sum(len(book(i, "").encode())
                                              for i in range(BOOKS_PER_PAGE))
    # The summaries take up the rest, each a slice of the blurb repeated.
    per = max(0, (target - fixed) // BOOKS_PER_PAGE)
    blurb = _WORDS * (per // len(_WORDS.encode()) + 2)
    rng = random.Random(total)  # the same meta data again for the real pass
    books = []
    for i in range(BOOKS_PER_PAGE):
        start = i * 7 % len(_WORDS)
        text = blurb[start:]
        # Cut to PER bytes of UTF-8 (3 bytes a character here).
        summary = text[:per // 3]
        books.append(book(i, summary))
    return head + "".join(books) + tail


def scenario(total):
    """The stand-in scenario: every page is the template with its number."""
    return {"default": {"template": True, "body": pagetemplate(total, booktitles())}}


def expectedlisting(pages, titles):
    """The listing file's lines for pages 1..PAGES."""
    lines = []
    for page in range(1, pages + 1):
        lines.append("第{}页......".format(page))
        for i, title in enumerate(titles):
            lines.append("{}   《{}》.pdf".format(bookid(page, i), title))
    return lines


def searchurl(host, page):
    return "https://" + host + PATH + KEYWORD + QUERY + str(page) + PAGESIZE


# --- processes ---------------------------------------------------------------


def waitfile(path, process, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                text = f.read().strip()
            if text:
                return int(text)
        if process.poll() is not None:
            raise RuntimeError("{} exited early with status {}".format(process.args,
                                                                       process.returncode))
        time.sleep(0.02)
    raise RuntimeError("{} did not start".format(process.args))


class Services:
    """The processes this benchmark starts, stopped by their own ids."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.processes = []
        self.count = 0

    def start(self, args, name):
        self.count += 1
        out = open(os.path.join(self.workdir, "{}-{}.out".format(name, self.count)), "w")
        process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL)
        out.close()
        self.processes.append(process)
        return process

    def standin(self, total, certdir):
        tag = "standin-{}-{}".format(total, self.count + 1)
        path = os.path.join(self.workdir, tag + ".json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(scenario(total), f, ensure_ascii=False)
        portfile = os.path.join(self.workdir, tag + ".port")
        log = os.path.join(self.workdir, tag + ".log")
        process = self.start([PYTHON, STANDIN, "--scenario", path, "--port-file", portfile,
                              "--log", log, "--certdir", certdir], tag)
        return waitfile(portfile, process, 60), log

    def proxy(self, target, delayms):
        tag = "proxy-{}-{}".format(delayms, self.count + 1)
        portfile = os.path.join(self.workdir, tag + ".port")
        controlfile = os.path.join(self.workdir, tag + ".control")
        process = self.start([PYTHON, PROXY, "--target", "127.0.0.1:{}".format(target),
                              "--delay-ms", str(delayms), "--port-file", portfile,
                              "--control-port-file", controlfile], tag)
        port = waitfile(portfile, process)
        return port, waitfile(controlfile, process), process

    def stop(self, process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def stopall(self):
        for process in reversed(self.processes):
            self.stop(process)


def proxystats(controlport):
    with socket.create_connection(("127.0.0.1", controlport), timeout=10) as sock:
        sock.sendall(b"stats\n")
        data = b""
        while not data.endswith(b"\n"):
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    return json.loads(data)


class RequestLog:
    """Reads the stand-in's request log as it grows."""

    def __init__(self, path):
        self.path = path
        self.offset = 0

    def new(self):
        if not os.path.exists(self.path):
            return []
        with open(self.path, encoding="utf-8") as f:
            f.seek(self.offset)
            text = f.read()
        done = text.rfind("\n") + 1
        self.offset += len(text[:done].encode("utf-8"))
        return [json.loads(line) for line in text[:done].splitlines() if line]


def runtimed(args, env=None, cwd=None, stdin=None, stdout=None):
    """Runs ARGS; returns (wall seconds, exit status, user+system CPU seconds)."""
    start = time.perf_counter()
    process = subprocess.Popen(args, env=env, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE,
                               stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL)
    if stdin is not None:
        process.stdin.write(stdin)
        process.stdin.close()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    err = process.stderr.read()
    process.stderr.close()
    return wall, process.returncode, usage.ru_utime + usage.ru_stime, err


def cpubusy():
    """(busy, total) jiffies of the whole machine, from /proc/stat."""
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:]]
    idle = fields[3] + fields[4]
    return sum(fields) - idle, sum(fields)


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


# --- the contenders ------------------------------------------------------------


class Bench:
    def __init__(self, args, workdir, ca, services):
        self.args = args
        self.workdir = workdir
        self.ca = ca
        self.services = services
        self.titles = booktitles()

    def ebooklistenv(self, host, ca):
        env = {k: v for k, v in os.environ.items()
               if k not in ("https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")}
        env.update({"SEARCHHOST": host, "SESSIONCOOKIE": COOKIE, "CURL_CA_BUNDLE": ca,
                    "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        return env

    def checklisting(self, rundir, pages):
        with open(os.path.join(rundir, "ebook.bat"), encoding="utf-8") as f:
            lines = f.read().splitlines()
        want = expectedlisting(pages, self.titles)
        books = sum(1 for line in lines if line.endswith("》.pdf"))
        if lines != want:
            first = next((i for i, (a, b) in enumerate(zip(lines, want)) if a != b),
                         min(len(lines), len(want)))
            raise RuntimeError("ebooklist's listing is wrong: {} lines ({} books), want {}; "
                               "first difference at line {}".format(len(lines), books,
                                                                    len(want), first + 1))
        return books

    def ebooklist(self, host, pages):
        rundir = tempfile.mkdtemp(prefix="run-", dir=self.workdir)
        with open(os.path.join(rundir, "stdout"), "wb") as out:
            wall, status, cpu, err = runtimed([self.args.ebooklist],
                                              env=self.ebooklistenv(host, self.ca), cwd=rundir,
                                              stdin=(KEYWORD + "\n1\n").encode(), stdout=out)
        if status != 0:
            raise RuntimeError("ebooklist failed with status {}: {}".format(
                status, err.decode(errors="replace")))
        books = self.checklisting(rundir, pages)
        shutil.rmtree(rundir)
        return wall, cpu, books

    def curlargs(self, host):
        headers = [("user-agent", USER_AGENT), ("referer", searchurl(host, 1)),
                   ("Accept-Encoding", "gzip, deflate, br"),
                   ("Accept-Language", "zh-CN,zh;q=0.9"), ("Host", host), ("Accept", ACCEPT),
                   ("Cookie", COOKIE)]
        args = ["curl", "--silent", "--show-error", "--http1.1", "--globoff", "--compressed",
                "--noproxy", "*", "--cacert", self.ca]
        for name, value in headers:
            args += ["-H", "{}: {}".format(name, value)]
        return args

    def urls(self, host, pages):
        return [searchurl(host, 1)] + [searchurl(host, p) for p in range(1, pages + 1)]

    def checkpages(self, data, count):
        text = data.decode("utf-8")
        totals = text.count("共{}本".format(self.args.pages * BOOKS_PER_PAGE))
        links = text.count("onclick=\"toview('")
        if totals != count or links != count * BOOKS_PER_PAGE:
            raise RuntimeError("curl fetched {} pages with {} books, want {} and {}".format(
                totals, links, count, count * BOOKS_PER_PAGE))

    def floor(self, host, pages):
        path = os.path.join(self.workdir, "floor.out")
        urls = self.urls(host, pages)
        with open(path, "wb") as out:
            wall, status, cpu, err = runtimed(self.curlargs(host) + urls, stdout=out)
        if status != 0:
            raise RuntimeError("curl failed with status {}: {}".format(
                status, err.decode(errors="replace")))
        with open(path, "rb") as f:
            self.checkpages(f.read(), len(urls))
        return wall, cpu, None

    def scraper(self, host, pages):
        path = os.path.join(self.workdir, "scraper.out")
        urls = self.urls(host, pages)
        start = time.perf_counter()
        cpu = 0.0
        with open(path, "wb") as out:
            for url in urls:
                _, status, used, err = runtimed(self.curlargs(host) + [url], stdout=out)
                cpu += used
                if status != 0:
                    raise RuntimeError("curl failed with status {}: {}".format(
                        status, err.decode(errors="replace")))
        wall = time.perf_counter() - start
        with open(path, "rb") as f:
            self.checkpages(f.read(), len(urls))
        return wall, cpu, None


# --- the crawl ------------------------------------------------------------------


def median(values):
    return statistics.median(values) if values else float("nan")


def crawlphase(bench, standinport, requestlog, rttms):
    args = bench.args
    port, control, proxy = bench.services.proxy(standinport, rttms / 2.0)
    host = "127.0.0.1:{}".format(port)
    wanted = [searchurl(host, 1)] + [searchurl(host, p) for p in range(1, args.pages + 1)]
    wanted = ["GET " + u[len("https://" + host):] + " HTTP/1.1" for u in wanted]
    names = ["ebooklist", "floor"] + ([] if args.no_scraper else ["scraper"])
    runners = {"ebooklist": bench.ebooklist, "floor": bench.floor, "scraper": bench.scraper}
    results = {name: {"wall": [], "cpu": [], "conns": []} for name in names}

    def once(name, record):
        before = proxystats(control)["connections"]
        requestlog.new()
        wall, cpu, _ = runners[name](host, args.pages)
        conns = proxystats(control)["connections"] - before
        lines = [r["line"] for r in requestlog.new() if r["event"] == "request"]
        if lines != wanted:
            raise RuntimeError("{} made {} requests, not the {} expected".format(
                name, len(lines), len(wanted)))
        if record:
            results[name]["wall"].append(wall)
            results[name]["cpu"].append(cpu)
            results[name]["conns"].append(conns)
        return wall, conns

    # Runs with no added delay take a fraction of a second, so they get more
    # rounds against the noise; the slow scraper column only the usual number.
    rounds = args.rounds if rttms > 0 or args.quick else 2 * args.rounds + 1
    load = loadavg()
    busy0, total0 = cpubusy()
    for name in names:  # warm-up, not counted
        once(name, False)
    for round_ in range(rounds):
        order = names if round_ % 2 == 0 else list(reversed(names))
        if round_ >= args.rounds:
            order = [name for name in order if name != "scraper"]
        line = []
        for name in order:
            wall, conns = once(name, True)
            line.append("{} {:.3f}s/{}c".format(name, wall, conns))
        print("  rtt {:g} ms round {}: {}".format(rttms, round_ + 1, ", ".join(line)),
              flush=True)
    busy1, total1 = cpubusy()
    bench.services.stop(proxy)
    machine = 100.0 * (busy1 - busy0) / max(1, total1 - total0)
    return {"rtt": rttms, "results": results, "load": load, "busy": machine, "rounds": rounds}


# --- memory ---------------------------------------------------------------------


def peakrss(bench, host, ca, pages, expect=True):
    rundir = tempfile.mkdtemp(prefix="mem-", dir=bench.workdir)
    timefile = os.path.join(rundir, "time.txt")
    env = bench.ebooklistenv(host, ca)
    with open(os.path.join(rundir, "stdout"), "wb") as out:
        process = subprocess.run(["/usr/bin/time", "-v", "-o", timefile, bench.args.ebooklist],
                                 env=env, cwd=rundir, input=(KEYWORD + "\n1\n").encode(),
                                 stdout=out, stderr=subprocess.PIPE)
    if expect:
        if process.returncode != 0:
            raise RuntimeError("ebooklist failed: " + process.stderr.decode(errors="replace"))
        bench.checklisting(rundir, pages)
    kib = None
    with open(timefile) as f:
        for line in f:
            if "Maximum resident set size" in line:
                kib = int(line.rsplit(":", 1)[1])
    shutil.rmtree(rundir)
    return kib


def memoryphase(bench, certdir, ca):
    args = bench.args
    results = []
    # A CA file as big as the system's store, with the test CA in it: what
    # trusting the default store costs.
    bundle = None
    if os.path.exists(SYSTEM_BUNDLE):
        bundle = os.path.join(bench.workdir, "system-plus-test-ca.pem")
        with open(bundle, "wb") as out:
            for path in (SYSTEM_BUNDLE, ca):
                with open(path, "rb") as f:
                    out.write(f.read())
    for pages in (1, args.memory_pages):
        standinport, _ = bench.services.standin(pages * BOOKS_PER_PAGE, certdir)
        standin = bench.services.processes[-1]
        # Through the proxy with no delay, for its prompt acknowledgements.
        port, _, proxy = bench.services.proxy(standinport, 0)
        host = "127.0.0.1:{}".format(port)
        for label, cafile in (("test CA only", ca), ("system store + test CA", bundle)):
            if cafile is None:
                continue
            figures = [peakrss(bench, host, cafile, pages) for _ in range(args.memory_runs)]
            results.append({"pages": pages, "ca": label, "kib": figures})
            print("  {} page(s), {}: peak RSS {} KiB".format(pages, label, figures), flush=True)
        bench.services.stop(proxy)
        bench.services.stop(standin)
    return results


def smapsbymapping(pid):
    """{mapping: [Rss KiB, Anonymous KiB]} from /proc/PID/smaps."""
    totals = {}
    current = "[anon]"
    with open("/proc/{}/smaps".format(pid)) as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            if "-" in fields[0] and not fields[0].endswith(":"):
                current = fields[5] if len(fields) > 5 else "[anon]"
                totals.setdefault(current, [0, 0])
            elif fields[0] == "Rss:":
                totals[current][0] += int(fields[1])
            elif fields[0] == "Anonymous:":
                totals[current][1] += int(fields[1])
    return totals


def memorybreakdown(bench, certdir, ca):
    """Where ebooklist's resident memory is, mid-crawl: the run is held at
    page 3 (after the TLS connection, the total and two pages) while its
    mappings are read."""
    release = os.path.join(bench.workdir, "release-page-3")
    pages = 4
    data = scenario(pages * BOOKS_PER_PAGE)
    held = dict(data["default"])
    held["hold"] = {"seconds": 60, "until": release}
    data["pages"] = {"3": held}
    path = os.path.join(bench.workdir, "held.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False)
    portfile = os.path.join(bench.workdir, "held.port")
    log = os.path.join(bench.workdir, "held.log")
    standin = bench.services.start([PYTHON, STANDIN, "--scenario", path, "--port-file", portfile,
                                    "--log", log, "--certdir", certdir], "held")
    port = waitfile(portfile, standin, 60)
    port, _, proxy = bench.services.proxy(port, 0)
    rundir = tempfile.mkdtemp(prefix="held-", dir=bench.workdir)
    requests = RequestLog(log)
    rows = []
    with open(os.path.join(rundir, "stdout"), "wb") as out:
        process = subprocess.Popen([bench.args.ebooklist], cwd=rundir, stdout=out,
                                   stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=bench.ebooklistenv("127.0.0.1:{}".format(port), ca))
        process.stdin.write((KEYWORD + "\n1\n").encode())
        process.stdin.close()
        deadline = time.monotonic() + 30
        while not any(r["event"] == "hold" for r in requests.new()):
            if time.monotonic() > deadline or process.poll() is not None:
                raise RuntimeError("ebooklist never reached the held page")
            time.sleep(0.02)
        rollup = {}
        with open("/proc/{}/smaps_rollup".format(process.pid)) as f:
            for line in f:
                fields = line.split()
                if len(fields) == 3 and fields[2] == "kB":
                    rollup[fields[0].rstrip(":")] = int(fields[1])
        rows = sorted(smapsbymapping(process.pid).items(), key=lambda kv: -kv[1][0])
        open(release, "w").close()
        process.wait(60)
        err = process.stderr.read()
        process.stderr.close()
    if process.returncode != 0:
        raise RuntimeError("ebooklist failed: " + err.decode(errors="replace"))
    bench.checklisting(rundir, pages)
    bench.services.stop(proxy)
    bench.services.stop(standin)

    out = ["", "Resident memory of ebooklist mid-crawl (from /proc/PID/smaps), KiB:",
           "Rss {Rss}, of which file-backed (shared library pages, shared with other "
           "processes) {file}, anonymous {Anonymous}; Pss {Pss}; private {private}".format(
               file=rollup.get("Rss", 0) - rollup.get("Anonymous", 0),
               private=rollup.get("Private_Clean", 0) + rollup.get("Private_Dirty", 0),
               **rollup),
           "| mapping | Rss KiB | of it anonymous KiB |", "|---|---|---|"]
    shown = 0
    for name, (rss, anon) in rows:
        if shown < 20:
            out.append("| {} | {} | {} |".format(os.path.basename(name) or name, rss, anon))
            shown += 1
    rest = rows[shown:]
    out.append("| {} others | {} | {} |".format(len(rest), sum(r[1][0] for r in rest),
                                               sum(r[1][1] for r in rest)))
    return out


# --- report ---------------------------------------------------------------------


def rttlabel(rtt):
    return "{:g} ms".format(rtt) if rtt > 0 else "none added"


def pairedratios(results):
    """The ratio of each round's two runs: (median, min, max)."""
    ratios = [e / f for e, f in zip(results["ebooklist"]["wall"], results["floor"]["wall"])]
    return median(ratios), min(ratios), max(ratios)


def report(args, phases, memory, breakdown):
    out = []
    out.append("")
    out.append("Crawl: {} pages of {} books (~{} KB HTML each), {} + 1 requests per run; "
               "medians of alternating rounds ({})".format(
                   args.pages, BOOKS_PER_PAGE, args.pagekb, args.pages,
                   ", ".join("{} at {}".format(p["rounds"], rttlabel(p["rtt"]))
                             for p in phases)))
    header = ("| round trip | ebooklist | floor: 1 curl, 1 conn | ratio | target | "
              "TLS conns ebooklist / floor |")
    rule = "|---|---|---|---|---|---|"
    if not args.no_scraper:
        header += " curl per page (new conn each) |"
        rule += "---|"
    out.append(header)
    out.append(rule)
    verdicts = []
    for phase in phases:
        r = phase["results"]
        e, f = median(r["ebooklist"]["wall"]), median(r["floor"]["wall"])
        ratio = e / f
        target = 1.10 if phase["rtt"] > 0 else 1.25
        ok = ratio <= target
        conns = sorted(set(r["ebooklist"]["conns"]))
        fconns = sorted(set(r["floor"]["conns"]))
        verdicts.append(ok and conns == [1] and fconns == [1])
        row = "| {} | {:.3f} s | {:.3f} s | {:.3f} | <= {:.2f} {} | {} / {} |".format(
            rttlabel(phase["rtt"]), e, f, ratio,
            target, "met" if ok else "MISSED", ",".join(map(str, conns)),
            ",".join(map(str, fconns)))
        if not args.no_scraper:
            s = median(r["scraper"]["wall"])
            row += " {:.3f} s ({:.2f}x floor, {} conns) |".format(
                s, s / f, ",".join(map(str, sorted(set(r["scraper"]["conns"])))))
        out.append(row)
    out.append("")
    out.append("Same-round ratios ebooklist/floor (median, min-max): " + "; ".join(
        "{}: {:.3f} ({:.3f}-{:.3f})".format(rttlabel(p["rtt"]), *pairedratios(p["results"]))
        for p in phases))
    out.append("CPU time per run (user+system, median): " + "; ".join(
        "{:g} ms rtt: ebooklist {:.3f} s, curl {:.3f} s".format(
            p["rtt"], median(p["results"]["ebooklist"]["cpu"]),
            median(p["results"]["floor"]["cpu"])) for p in phases))
    out.append("Machine load while measuring: " + "; ".join(
        "{:g} ms rtt: load average {} at start, CPUs {:.0f}% busy (all processes)".format(
            p["rtt"], p["load"], p["busy"]) for p in phases))
    if memory:
        out.append("")
        out.append("Peak resident memory of ebooklist (/usr/bin/time -v, {} runs each, "
                   "max shown):".format(args.memory_runs))
        out.append("| crawl | CA file | peak RSS | target |")
        out.append("|---|---|---|---|")
        byca = {}
        for m in memory:
            kib = max(m["kib"])
            byca.setdefault(m["ca"], []).append(kib)
            out.append("| {} page{} | {} | {:.1f} MiB ({} KiB) | < 16 MiB {} |".format(
                m["pages"], "" if m["pages"] == 1 else "s", m["ca"], kib / 1024.0, kib,
                "met" if kib < 16 * 1024 else "MISSED"))
        for ca, figures in byca.items():
            if len(figures) == 2:
                growth = (figures[1] - figures[0]) / figures[0] * 100.0
                ok = abs(growth) <= 10.0
                verdicts.append(ok)
                out.append("{}: {} pages vs 1 page: {:+.1f}% (target within 10%: {})".format(
                    ca, args.memory_pages, growth, "met" if ok else "MISSED"))
        verdicts.extend(max(m["kib"]) < 16 * 1024 for m in memory if m["ca"] == "test CA only")
    out.extend(breakdown)
    print("\n".join(out), flush=True)
    return all(verdicts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="a fast smoke run: 20 pages, 2 rounds, 100-page memory crawl")
    parser.add_argument("--ebooklist", default=os.path.join(ROOT, "build-bench", "ebooklist"),
                        help="the program (default: build-bench/ebooklist)")
    parser.add_argument("--rounds", type=int, help="timed rounds per round-trip time (5)")
    parser.add_argument("--pages", type=int, help="result pages to crawl (100)")
    parser.add_argument("--rtt-ms", default="40,0",
                        help="round-trip times to add, comma-separated (40,0)")
    parser.add_argument("--no-scraper", action="store_true",
                        help="leave out the curl-per-page column")
    parser.add_argument("--no-memory", action="store_true", help="leave out the memory figures")
    parser.add_argument("--memory-pages", type=int, help="pages of the long memory crawl (1000)")
    parser.add_argument("--memory-runs", type=int, default=3, help="runs per memory figure")
    parser.add_argument("--memory-breakdown", action="store_true",
                        help="also show where the resident memory is, mapping by mapping")
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    parser.add_argument("--write-scenario", metavar="FILE",
                        help="write the stand-in scenario for --total books and exit")
    parser.add_argument("--total", type=int, default=1500, help="total for --write-scenario")
    args = parser.parse_args()
    args.ebooklist = os.path.abspath(args.ebooklist)
    args.rounds = args.rounds or (2 if args.quick else 5)
    args.pages = args.pages or (20 if args.quick else 100)
    args.memory_pages = args.memory_pages or (100 if args.quick else 1000)
    if args.quick:
        args.memory_runs = 1
    args.pagekb = len(pagetemplate(args.pages * BOOKS_PER_PAGE, booktitles())
                      .replace("{{page}}", "50").replace("{{keyword}}", KEYWORD).encode()) // 1000

    if args.write_scenario:
        with open(args.write_scenario, "w", encoding="utf-8") as f:
            json.dump(scenario(args.total), f, ensure_ascii=False)
        return 0

    for need in (args.ebooklist, STANDIN, shutil.which("curl"), "/usr/bin/time"):
        if not need or not os.path.exists(need):
            print("crawl_bench: missing {}".format(need or "curl"), file=sys.stderr)
            return 2

    workdir = tempfile.mkdtemp(prefix="crawl-bench-")
    services = Services(workdir)
    try:
        certdir = os.path.join(workdir, "certs")
        standinport, log = services.standin(args.pages * BOOKS_PER_PAGE, certdir)
        ca = os.path.join(certdir, "ca.pem")
        bench = Bench(args, workdir, ca, services)
        print("crawl_bench: {} pages, {} rounds, load average {}, work dir {}".format(
            args.pages, args.rounds, loadavg(), workdir), flush=True)
        requestlog = RequestLog(log)
        phases = [crawlphase(bench, standinport, requestlog, float(rtt))
                  for rtt in args.rtt_ms.split(",") if rtt.strip()]
        services.stop(services.processes[0])
        memory = [] if args.no_memory else memoryphase(bench, certdir, ca)
        breakdown = memorybreakdown(bench, certdir, ca) if args.memory_breakdown else []
        ok = report(args, phases, memory, breakdown)
    finally:
        services.stopall()
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
