#!/usr/bin/env python3
"""Checks both result patterns of the program against Python's re.

Python's re, with str patterns, matches by the same rules as the program's
matcher: backtracking, lazy quantifiers, Unicode \\d, \\w and \\s, and "."
stopping only at a line feed. The one difference is \\s on five code points
(U+001C to U+001F, and U+180E), which the generated pages leave out.

    python_differential.py PROBE [--pages N] [--seed S]

PROBE is the pattern_probe program. Pages are made from seeds S, S+1, ...;
a mismatch prints the seed and the page, so that `--pages 1 --seed <seed>`
replays it. EXTENDED=1 in the environment raises the default page count.
Also compares the digit values the program gives every code point with
Python's unicodedata.decimal, when both use the same Unicode version.
"""

import argparse
import json
import os
import random
import re
import subprocess
import sys
import unicodedata

TOTAL = re.compile(r"共(\d+)本")
ITEM = re.compile(r"""toview\('(\d+).+?[\w\s]*?title="(.*?)\"""")
INT64_MAX = 2**63 - 1

# Pieces of generated pages: the literal parts of both patterns, whole, cut
# and nearly right; digits of several scripts (one to four bytes in UTF-8)
# and numbers that are no decimal digits; letters, CJK and characters outside
# \w; white space of several kinds; quotes and markup.
PIECES = [
    "toview('", "toview('", "title=\"", "title=\"", "\"", "\"", "'", "(", ")", "=",
    "toview(", "title=", "titl", "e=\"", "view('", "')", "title=\"\"", "\n  title=\"",
    "共", "本", "共12本", "共", "9223372036854775807", "9223372036854775808",
    "1", "2", "0", "9", "１", "２", "٣", "७", "𝟏", "𝟐", "²", "①",
    "a", "x", "t", "中", "书", "_", "é", "Ж", "-", ".", "\u0301", "\u200b",
    " ", " ", "\t", "\n", "\n", "\r", "\r\n", "\u3000", "\u00a0", "\v", "\f", "\u0085",
    "\u2028", "\u2003",
    "<b>", "</a>", "<", ">", "&amp;",
]
DIGITS = ["1", "2", "0", "9", "１", "٣", "७", "𝟏", "𝟐", "²"]
BLANKS = [" ", " ", "\t", "\n", "\r", "\u3000", "\u00a0", "\u2028", "\f"]
LEFT_OUT = {"\x1c", "\x1d", "\x1e", "\x1f", "\u180e"}


def page(seed):
    """A small page of random pieces, some arranged like a book's markup."""
    rnd = random.Random(seed)
    weights = [0 if rnd.random() < 0.3 else rnd.randint(1, 9) for _ in PIECES]
    weights[0] += 6
    weights[2] += 6
    weights[4] += 3

    def some(most):
        return "".join(rnd.choices(PIECES, weights, k=rnd.randint(0, most)))

    parts = []
    for _ in range(rnd.randint(1, 4)):
        if rnd.random() < 0.3:
            parts.append(some(30 if rnd.random() < 0.25 else 10))
            continue
        parts.append("toview('")
        parts.append("".join(rnd.choice(DIGITS) for _ in range(rnd.randint(1, 3))))
        parts.append(some(3))
        parts.append("".join(rnd.choice(BLANKS) for _ in range(rnd.randint(0, 3))))
        parts.append(some(2))
        parts.append("title=" if rnd.random() < 0.2 else "title=\"")
        parts.append(some(3))
        if rnd.random() < 0.75:
            parts.append("\"")
        parts.append(some(3))
    text = "".join(parts)
    assert not LEFT_OUT & set(text)
    return text


def expected(text):
    match = TOTAL.search(text)
    if match is None:
        total = None
    else:
        total = int(match.group(1))  # int() reads digits of every script
        if total > INT64_MAX:
            total = "overflow"
    books = [[m.group(1), m.group(2)] for m in ITEM.finditer(text)]
    return {"total": total, "books": books}


def check_pages(probe, count, seed):
    pages = [page(seed + k) for k in range(count)]
    stream = bytearray()
    for text in pages:
        data = text.encode("utf-8")
        stream += b"%d\n" % len(data) + data
    run = subprocess.run([probe, "pages"], input=bytes(stream), capture_output=True, check=True)
    # Only "\n" ends a line: names may hold U+2028, U+0085 and the like.
    lines = run.stdout.decode("utf-8").split("\n")[:-1]
    if len(lines) != count:
        print(f"probe answered {len(lines)} pages of {count}")
        return False
    failures = 0
    withbooks = books = totals = 0
    for k, (text, line) in enumerate(zip(pages, lines)):
        got = json.loads(line)
        want = expected(text)
        withbooks += bool(want["books"])
        books += len(want["books"])
        totals += want["total"] is not None
        if got != want:
            failures += 1
            if failures <= 5:
                print(f"mismatch, seed {seed + k}: page {text!r}\n  program {got}\n  python  {want}")
    print(f"{count} pages from seed {seed}: {withbooks} with entries, {books} entries, "
          f"{totals} with a total; {failures} mismatches")
    # The generator must keep reaching both patterns.
    return failures == 0 and withbooks > count // 4 and totals > count // 20


def check_digits(probe):
    run = subprocess.run([probe, "digits"], capture_output=True, check=True, text=True)
    lines = run.stdout.splitlines()
    version = lines[0].split()[1]
    if version != unicodedata.unidata_version:
        print(f"digit values not compared: the matcher has Unicode {version}, "
              f"Python {unicodedata.unidata_version}")
        return True
    got = {int(cp): int(value) for cp, value in (line.split() for line in lines[1:])}
    want = {}
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        value = unicodedata.decimal(chr(cp), None)
        if value is not None:
            want[cp] = value
    differ = sorted(set(got.items()) ^ set(want.items()))
    for cp, value in differ[:10]:
        print(f"digit value differs at U+{cp:04X}: program {got.get(cp)}, python {want.get(cp)}")
    print(f"{len(got)} decimal digits, Unicode {version}: {len(differ)} differences")
    return not differ


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("probe")
    extended = os.environ.get("EXTENDED") == "1"
    parser.add_argument("--pages", type=int, default=300000 if extended else 20000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    ok = check_digits(args.probe)
    ok = check_pages(args.probe, args.pages, args.seed) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
