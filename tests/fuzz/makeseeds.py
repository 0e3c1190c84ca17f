#!/usr/bin/python3
"""Writes the hand-made seed inputs (seed-*) of each fuzz target's corpus.

The fuzzers grow their corpora from these; scripts/fuzz --minimize keeps them
whatever their coverage. Run with Debian's /usr/bin/python3, which has the
brotli module: ./tests/fuzz/makeseeds.py
"""

import gzip
import os
import zlib

import brotli

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def book(bookid, title, nl="\n"):
    """One book as the service lists it: a cover link, then a title link whose
    title attribute opens the line after the toview call."""
    return (
        f'<li class="book">{nl}'
        f'  <a href="javascript:;" onclick="toview(\'{bookid}\')" class="cover">{nl}'
        f'    <img src="/cover/{bookid}.jpg" alt=""></a>{nl}'
        f'  <a href="javascript:;" onclick="toview(\'{bookid}\')"{nl}'
        f'     title="{title}">{title}</a>{nl}'
        f"</li>{nl}"
    )


def page(total, books, nl="\n"):
    items = "".join(book(i, t, nl) for i, t in books)
    return (
        f"<!DOCTYPE html>{nl}<html><head><meta charset=\"utf-8\"><title>检索结果</title></head>{nl}"
        f'<body>{nl}<div class="count">共{total}本</div>{nl}<ul>{nl}{items}</ul>{nl}</body></html>{nl}'
    )


BASIC = page(37, [("1234567", "Python编程：从入门到实践"), ("2345678", "流畅的Python"),
                  ("3456789", "Python Cookbook（第3版）")])

RESULTS = {
    "basic.html": BASIC.encode(),
    "crlf.html": page(16, [("11", "Windows 行尾"), ("12", "第二本")], "\r\n").encode(),
    "fullwidth.html": page("１２３", [("１２３４", "全角编号"), ("١٢٣", "Arabic-Indic id"),
                                     ("४२", "Devanagari id")]).encode(),
    "empty-title.html": (
        '共2本\n<a onclick="toview(\'501\')" title="" data-x="after">x</a>\n'
        '<a onclick="toview(\'502\')"\n   title="">y</a>\n<i title="next">\n').encode(),
    "same-line.html": (
        '共3本\n<a onclick="toview(\'601\')">a</a><a onclick="toview(\'602\')" title="第二个的标题">b</a>\n'
        '<a onclick="toview(\'603\')"\n<b>title="behind a tag"</b>\n'
        '<a onclick="toview(\'604\')" title="no closing quote\n"\n').encode(),
    "entities.html": page(1, [("701", "Tom &amp; Jerry &lt;1&gt;"), ("702", "a  b\t c ")]).encode(),
    "totals.html": "共 12 本\n共12本\n共99本\n".encode(),
    "total-int64.html": "共9223372036854775807本".encode(),
    "total-past-int64.html": "共9223372036854775808本 共000000000000000000000000000001本".encode(),
    "controls.html": page(3, [("801", "nul\x00here"), ("802", "esc \x1b]0;title\x07 \x1b[2J"),
                              ("803", "bidi \u202e\u2066abc\u2069 c1 \u0085\u009b")]).encode(),
    "invalid-utf8.html": (b'\xef\xbb\xbf\xe5\x85\xb17\xe6\x9c\xac\n<a onclick="toview(\'9\xff01\')"\n'
                          b'  title="bad \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe4\xb8">\n'),
    "gzip.bin": gzip.compress(BASIC.encode(), mtime=0),
    "deflate.bin": zlib.compress(BASIC.encode()),
    "br.bin": brotli.compress(BASIC.encode()),
    "backtracking.html": ("toview('1" + "a" * 3000 + '"\n' +
                          "toview('1'" + "b" * 40 + "title=" * 20 + '"\n').encode(),
    "unicode-space.html": ('toview(\'77\')\u3000\u00a0\u2028\n\u3000title="全角空格"\n'
                           'toview(\'78\')"\x1c\ntitle="file separator"\n').encode(),
}

ESCAPING = {  # the first byte picks the page number
    "python.bin": b"\x00python",
    "chinese.bin": "\x01中文 关键词".encode(),
    "hash-percent.bin": b"\x02a#b%zz%41&c=d?e/f",
    "controls.bin": b"\x03\r\n\t\x0b\x0c\x7f\x00\x1b[1m",
    "escapes.bin": b"\x04%E4%B8%AD%",
    "invalid-utf8.bin": b"\x05\xff\xfe\xc0\xaf\xe4\xb8",
    "delimiters.bin": b'\x00"<>[\\]^`{|} \'',
    "crlf-answer.bin": b"\x01Python \r",
}

DECODING = {
    "text.txt": "中文 English ﬁ € 😀 ก é\n".encode(),
    "overlong.bin": b"\xc0\x80 \xc1\xbf \xe0\x80\xaf \xf0\x80\x80\xaf",
    "surrogates.bin": b"\xed\xa0\x80\xed\xbf\xbf \xed\x9f\xbf",
    "past-max.bin": b"\xf4\x90\x80\x80 \xf5\x80\x80\x80 \xf8\x88\x80\x80\x80 \xf4\x8f\xbf\xbf",
    "truncated.bin": b"\xe4\xb8 \xf0\x9f\x98 \xc3",
    "lone.bin": b"\x80\xbf\xfe\xff a \xe4",
    "controls.bin": "\x00\x07\x1b[31m\x7f\u0085\u009b\u2028\u202e".encode(),
    "gzip.bin": gzip.compress("中文页面".encode(), mtime=0),
    "br.bin": brotli.compress("中文页面".encode()),
    "gbk.bin": "中文".encode("gbk"),
}

# The first byte picks the Content-Encoding value, by its index in the body
# target's table (gzip 2, deflate 3 and 4, br 5, "gzip, br" 8, compress 12,
# gzip in two members 14),
# and how the target cuts and codes; the rest is the body.
BODY = {
    "identity.bin": b"\x01" + BASIC.encode(),
    "gzip-page.bin": b"\x02" + BASIC.encode(),
    "zlib-page.bin": b"\x03" + BASIC.encode(),
    "raw-page.bin": b"\x04" + BASIC.encode(),
    "br-page.bin": b"\x05" + BASIC.encode(),
    "gzip-br-page.bin": b"\x08" + BASIC.encode(),
    "gzip-coded.bin": b"\x02" + gzip.compress(BASIC.encode(), mtime=0),
    "gzip-cut.bin": b"\x02" + gzip.compress(BASIC.encode(), mtime=0)[:100],
    "zlib-coded.bin": b"\x03" + zlib.compress(BASIC.encode()),
    "br-coded.bin": b"\x05" + brotli.compress(BASIC.encode()),
    "br-lying.bin": b"\x05" + gzip.compress(BASIC.encode(), mtime=0),
    "gzip-trailing.bin": b"\x02" + gzip.compress(b"one", mtime=0) + gzip.compress(b"two", mtime=0),
    "compress.bin": b"\x0c\x1f\x9d\x90",
    "members-page.bin": b"\x0e" + BASIC.encode(),
}

STARTPAGE = {
    "one.txt": b"1",
    "empty.txt": b"",
    "spaces.txt": b" \t2 \r",
    "negative.txt": b"-2",
    "plus.txt": b"+7",
    "letters.txt": b"abc",
    "max.txt": b"9223372036854775807",
    "past-max.txt": b"9223372036854775808",
    "min.txt": b"-9223372036854775808",
    "past-min.txt": b"-9223372036854775809",
    "zeros.txt": b"000000000000000000000000000042",
    "two-numbers.txt": b"1 2",
    "fullwidth.txt": "２".encode(),
    "signs.txt": b"--1",
}


def main():
    for target, seeds in (("results", RESULTS), ("escaping", ESCAPING),
                          ("decoding", DECODING), ("body", BODY), ("startpage", STARTPAGE)):
        directory = os.path.join(CORPUS, target)
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(directory, "seed-" + name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
