"""The check of the messages' catalogues (po/*.po) against the program.

Every message the program writes is a string literal in a call of msg() or
msgkey() (src/messages.h); xgettext finds them all. A catalogue passes when:
  - msgfmt --check accepts it;
  - every message of the program has a translation (not empty, not fuzzy);
  - it translates no message that the program no longer has (a message
    whose English changed needs its translation looked at again);
  - each translation has the placeholders of its message ({host}, ...), each
    spelt the same, none dropped or added, in the same order;
  - a question (a message that ends in ": ") ends in a space in translation too;
  - no Chinese translation has a space between two Chinese characters, also
    once a placeholder holds one of the program's own phrases (the proxy's
    source "Windows' settings", the proxy named with its source, ...), and
    none has ASCII brackets around Chinese text.

The tests below run the check on the real sources and catalogues, and on a
planted message without translation and planted placeholder mistakes, which
it must report.

    /usr/bin/python3 tests/catalogue_test.py [--source-dir DIR]

Needs gettext's tools (Debian package gettext): xgettext, msgen, msgfmt.
"""

import argparse
import gettext
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLACEHOLDER = re.compile(r"\{[a-z]+\}")
HAN = "\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff"
SPACED_HAN = re.compile("[{0}] +[{0}]".format(HAN))
HAN_IN_ASCII_BRACKETS = re.compile(r"\([^()]*[{}][^()]*\)".format(HAN))
# The placeholders that the program fills with one of its own messages,
# translated: each with those messages (the placeholders inside them filled
# with "x") or a literal value. A translation is checked with each of them;
# only in "the proxy {proxy} from {source}..." is {proxy} the bare address.
PHRASES = {
    "source": ["https_proxy", "Windows' settings"],
    "proxy": ["the proxy {proxy} from {source}"],
    "how": ["type it like this: {host}", "set it like this: {command}", "paste the value alone"],
    "cure": ["set no_proxy=* to connect directly", "unset {variable} to connect directly"],
    "encoding": ["the locale's character set {codeset}", "the code page {codeset}"],
}


def program_sources(source_dir):
    """The program's own sources: src/*.cc without the tests."""
    return sorted(path for path in glob.glob(os.path.join(source_dir, "src", "*.cc"))
                  if not path.endswith("_test.cc"))


def _compiled(po, temp):
    """The messages of a .po file as msgfmt compiles them (translated ones only)."""
    mo = os.path.join(temp, "out.mo")
    subprocess.run(["msgfmt", "-o", mo, po], check=True, capture_output=True)
    with open(mo, "rb") as f:
        return dict(gettext.GNUTranslations(f)._catalog)


def messages(sources, temp):
    """The English messages of `sources`, as xgettext finds them."""
    pot = os.path.join(temp, "messages.pot")
    subprocess.run(["xgettext", "--language=C++", "--from-code=UTF-8", "--keyword=",
                    "--keyword=msg:1", "--keyword=msgkey:1", "--omit-header", "--force-po",
                    "-o", pot] + list(sources), check=True)
    english = os.path.join(temp, "english.po")
    subprocess.run(["msgen", "-o", english, pot], check=True)
    return set(_compiled(english, temp)) - {""}


def problems(sources, po):
    """What is wrong with the catalogue `po` for the program of `sources`,
    one line each; none when it passes."""
    found = []
    name = os.path.basename(po)
    check = subprocess.run(["msgfmt", "--check", "-o", os.devnull, po], capture_output=True,
                           text=True)
    if check.returncode != 0:
        return ["{}: msgfmt --check: {}".format(name, check.stderr.strip())]
    with tempfile.TemporaryDirectory() as temp:
        wanted = messages(sources, temp)
        translated = _compiled(po, temp)
    translated.pop("", None)  # the header
    for english in sorted(wanted - set(translated)):
        found.append("{}: no translation of {!r}".format(name, english))
    for english in sorted(set(translated) - wanted):
        found.append("{}: the program has no message {!r}".format(name, english))
    for english in sorted(wanted & set(translated)):
        expected = PLACEHOLDER.findall(english)
        given = PLACEHOLDER.findall(translated[english])
        if given != expected:
            found.append("{}: the translation of {!r} has the placeholders {} instead of {}"
                         .format(name, english, " ".join(given) or "(none)",
                                 " ".join(expected) or "(none)"))
        # A question ends in a space, so that the answer does not run into it.
        if english.endswith(": ") and not translated[english].endswith(" "):
            found.append("{}: the translation of {!r} does not end in a space as the question "
                         "does".format(name, english))
        found.extend("{}: the translation of {!r} {}".format(name, english, fault)
                     for fault in typography(english, translated))
    return found


def typography(english, translated):
    """What is wrong with the spacing and brackets of the translation of
    `english` in the catalogue `translated`, as it stands and with each of the
    program's phrases in its placeholders."""
    chinese = translated[english]
    faults = []
    for spaced in SPACED_HAN.findall(chinese):
        faults.append("has a space between Chinese characters: {!r}".format(spaced))
    for bracketed in HAN_IN_ASCII_BRACKETS.findall(chinese):
        faults.append("has ASCII brackets around Chinese text: {!r}".format(bracketed))
    for name in sorted(set(PLACEHOLDER.findall(chinese))):
        if name == "{proxy}" and english.startswith("the proxy {proxy} from {source}"):
            continue
        for phrase in PHRASES.get(name[1:-1], []):
            value = PLACEHOLDER.sub("x", translated.get(phrase, phrase))
            filled = chinese.replace(name, value)
            for spaced in SPACED_HAN.findall(filled):
                faults.append("has a space between Chinese characters with {} as {!r}: {!r}"
                              .format(name, value, spaced))
            if "）（" in filled:
                faults.append("has \"）（\" with {} as {!r}".format(name, value))
    return faults


class CatalogueTest(unittest.TestCase):
    def test_every_catalogue_translates_every_message_with_its_placeholders(self):
        catalogues = glob.glob(os.path.join(SOURCE_DIR, "po", "*.po"))
        self.assertTrue(catalogues)
        sources = program_sources(SOURCE_DIR)
        with tempfile.TemporaryDirectory() as temp:
            self.assertGreater(len(messages(sources, temp)), 40)
        for po in catalogues:
            self.assertEqual([], problems(sources, po))

    def test_the_check_reports_planted_mistakes(self):
        with tempfile.TemporaryDirectory() as temp:
            planted = os.path.join(temp, "planted.cc")
            with open(planted, "w", encoding="utf-8") as f:
                f.write('void planted() {\n'
                        '  msg("a message with no translation: {reason}");\n'
                        '  msg("request to {host} failed: {reason}", {});\n'
                        '}\n')
            po = os.path.join(temp, "zh_CN.po")
            with open(os.path.join(SOURCE_DIR, "po", "zh_CN.po"), encoding="utf-8") as f:
                text = f.read()
            # A dropped placeholder, and two placeholders swapped.
            text = text.replace('msgstr "无法创建列表文件 {file}：{reason}"',
                                'msgstr "无法创建列表文件：{reason}"')
            text = text.replace('msgstr "{first} 至 {last}"', 'msgstr "{last} 至 {first}"')
            # A question whose answer would run into it.
            text = text.replace('books.example.com： "', 'books.example.com："')
            # A space between Chinese characters, ASCII brackets around Chinese
            # text, and both faults that only a placeholder's Chinese value shows.
            text = text.replace('msgstr "内存不足"', 'msgstr "内存 不足"')
            text = text.replace('msgstr "该文件是只读的（{reason}）"',
                                'msgstr "该文件是只读的({reason}，只读)"')
            text = text.replace("请检查“{source}”中的主机名", "请检查 {source} 中的主机名")
            text = text.replace("找不到{proxy}：{reason}；", "找不到{proxy}（{reason}）：")
            with open(po, "w", encoding="utf-8") as f:
                f.write(text)
            found = problems(program_sources(SOURCE_DIR) + [planted], po)
        self.assertEqual([
            "zh_CN.po: no translation of 'a message with no translation: {reason}'",
            "zh_CN.po: the translation of \"The library's host name (SEARCHHOST), for example "
            "books.example.com: \" does not end in a space as the question does",
            "zh_CN.po: the translation of 'cannot create the listing file {file}: {reason}' "
            "has the placeholders {reason} instead of {file} {reason}",
            "zh_CN.po: the translation of 'out of memory' has a space between Chinese "
            "characters: '存 不'",
            "zh_CN.po: the translation of 'the file is read-only ({reason})' has ASCII brackets "
            "around Chinese text: '({reason}，只读)'",
            "zh_CN.po: the translation of '{first} to {last}' has the placeholders "
            "{last} {first} instead of {first} {last}",
            "zh_CN.po: the translation of '{proxy} cannot be found ({reason}): check the host "
            "name in {source}, or {cure}' has \"）（\" with {proxy} as '代理 x（来自 x）'",
            "zh_CN.po: the translation of '{proxy} cannot be found ({reason}): check the host "
            "name in {source}, or {cure}' has a space between Chinese characters with {source} "
            "as 'Windows 设置': '置 中'",
        ], found)

    def test_the_check_reports_a_message_the_program_no_longer_has(self):
        sources = [path for path in program_sources(SOURCE_DIR)
                   if not path.endswith(os.sep + "failure.cc")]
        self.assertEqual(["zh_CN.po: the program has no message 'interrupted'"],
                         problems(sources, os.path.join(SOURCE_DIR, "po", "zh_CN.po")))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", default=SOURCE_DIR)
    arguments, rest = parser.parse_known_args()
    SOURCE_DIR = os.path.abspath(arguments.source_dir)
    for tool in ("xgettext", "msgen", "msgfmt"):
        if shutil.which(tool) is None:
            sys.exit("catalogue_test: {} is missing (Debian package gettext)".format(tool))
    unittest.main(argv=[sys.argv[0]] + rest)
