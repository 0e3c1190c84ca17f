"""Running the Windows program, ebooklist.exe, under Wine for the end-to-end
tests: the Wine prefix, one wineserver for the whole test process, and the
environment a run needs.

The harness uses this when the program's path ends in ".exe": each run is
"wine PROGRAM" with environment().

The prefix is WINEPREFIX when the caller sets it (the caller then owns it:
locked and its wineserver stopped as it sees fit; a prefix not ready yet is
made here, under the lock file beside it, PREFIX.lock). Otherwise it is
CACHE/wine; the lock file beside it, wine.lock, is held exclusively while it
is made and shared while tests use it, so that test processes run side by
side while scripts/windows, which takes it exclusively, waits for them (and
they for it). Either way a prefix is made once and marked ready with a file
".ready" in it (prepare()); scripts/windows makes its prefix and the locale
below through this file too: `python3 tests/e2e/wine.py PREFIX`.

A wineserver that lingers 30 s after its last program (`wineserver -p30`) is
started before the first run, and a first run outside any test warms it up:
every later start of the program then takes well under 0.1 s instead of a
second, and the server ends by itself, so nothing here needs stopping.

Code page and display language: Wine takes the ANSI code page from LC_CTYPE
and the display language from LC_MESSAGES. LC_CTYPE=zh_CN.UTF-8 makes the
code page 936 (GBK), a Chinese Windows' default, and LC_MESSAGES=C keeps the
display language English, so that the program's messages are English unless
a test asks for Chinese (LC_MESSAGES=zh_CN.UTF-8). For Wine to read the two
apart, and file names and environment values as UTF-8, the locale must exist
on the Unix side; it is made with localedef once into CACHE/locales and given
as LOCPATH. Where localedef is missing, LC_ALL=zh_CN.UTF-8 still gives the
code page 936, but a Chinese display language too (with a note on standard
error).

CACHE is the one root of every cache the build and the tests keep,
$XDG_CACHE_HOME/ebooklist (~/.cache/ebooklist when XDG_CACHE_HOME is unset), as
in scripts/windows-deps and scripts/windows.
"""

import fcntl
import os
import shutil
import struct
import subprocess
import sys
import tempfile

CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"),
                     "ebooklist")
LOCALE = "zh_CN.UTF-8"
LINGER = 30  # seconds the wineserver outlives its last program
READY = ".ready"  # in a prefix once it is made

# The current user's proxy settings, and the value of them that says
# "direct" (the magic 0x46, a counter, the flag 1, three empty strings).
CONNECTIONS = (r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
               r"\Connections")
DIRECT = (struct.pack("<III", 0x46, 1, 1) + bytes(12 + 32)).hex()

_environment = None
_lockfile = None  # kept open for the life of the process: the shared lock


def isexe(program):
    return program.lower().endswith(".exe")


def command(program):
    """The command line that runs PROGRAM: a path, or a list that is already
    a Windows command line's words (run under Wine, e.g. ["cmd", "/c", ...])."""
    if isinstance(program, (list, tuple)):
        return ["wine"] + list(program)
    return ["wine", program] if isexe(program) else [program]


def environment(program):
    """The variables every run under Wine gets, after preparing Wine once."""
    global _environment
    if _environment is None:
        values = {"WINEPREFIX": _prefix(), "WINEDEBUG": "-all"}
        locpath = _locpath()
        if locpath:
            values.update(LOCPATH=locpath, LC_CTYPE=LOCALE, LC_MESSAGES="C")
        else:
            values["LC_ALL"] = LOCALE
        _startserver(program, values)
        _environment = values
    return dict(_environment)


def haslocale():
    """True when the runs have the Unix locale (see the top of this file),
    asked before Wine is prepared or after."""
    if _environment is None:
        return _locpath() is not None
    return "LOCPATH" in _environment


def _locked(path, mode):
    f = open(path, "a")
    fcntl.flock(f, mode)
    return f


def _prefix():
    global _lockfile
    given = os.environ.get("WINEPREFIX")
    if given:
        given = os.path.abspath(given)
        if not os.path.exists(os.path.join(given, READY)):
            with _locked(given.rstrip("/") + ".lock", fcntl.LOCK_EX):
                prepare(given)
        return given
    prefix = os.path.join(CACHE, "wine")
    os.makedirs(CACHE, exist_ok=True)
    lock = _locked(os.path.join(CACHE, "wine.lock"), fcntl.LOCK_EX)
    prepare(prefix)
    fcntl.flock(lock, fcntl.LOCK_SH)  # a downgrade: others may share it now
    _lockfile = lock
    return prefix


def prepare(prefix):
    """Makes the Wine prefix PREFIX, unless it is marked ready; whatever an
    earlier attempt left there is removed first. The caller holds its lock."""
    if os.path.exists(os.path.join(prefix, READY)):
        return
    shutil.rmtree(prefix, True)
    print("wine: preparing the Wine prefix " + prefix, file=sys.stderr)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    subprocess.run(["wineboot", "-u"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run(["wineserver", "-w"], env=env, check=True)
    open(os.path.join(prefix, READY), "w").close()


def _locpath():
    if shutil.which("localedef") is None:
        print("wine: no localedef (Debian package locales): file names and settings with "
              "characters beyond ASCII will not reach the program intact, and its messages "
              "are in Chinese", file=sys.stderr)
        return None
    path = os.path.join(CACHE, "locales")
    made = os.path.join(path, LOCALE)
    if not os.path.exists(made):
        os.makedirs(path, exist_ok=True)
        with _locked(os.path.join(CACHE, "locales.lock"), fcntl.LOCK_EX):
            if not os.path.exists(made):
                temp = tempfile.mkdtemp(prefix=".making-", dir=path)
                subprocess.run(["localedef", "-i", "zh_CN", "-f", "UTF-8",
                                os.path.join(temp, LOCALE)], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                if os.path.exists(os.path.join(temp, LOCALE, "LC_CTYPE")):
                    os.rename(os.path.join(temp, LOCALE), made)
                shutil.rmtree(temp, True)
    check = subprocess.run(["locale", "charmap"], capture_output=True, text=True,
                           env={"LOCPATH": path, "LC_ALL": LOCALE})
    return path if check.stdout.strip() == "UTF-8" else None


def _startserver(program, values):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **values}
    # Exits at once when a server for the prefix is already running.
    # Its output goes nowhere: a server that held on to ours would keep
    # whoever reads it (ctest, a pipe) waiting until the server ends.
    subprocess.run(["wineserver", "-p{}".format(LINGER)], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Windows' proxy settings say "direct": a new prefix has "Automatically
    # detect settings" on, and the program, following it, would look for a
    # WPAD server beyond loopback wherever the machine has a DNS domain.
    # Idempotent; test_systemproxy.py, in a prefix of its own, writes others.
    subprocess.run(["wine", "reg", "add", CONNECTIONS, "/v", "DefaultConnectionSettings",
                    "/t", "REG_BINARY", "/d", DIRECT, "/f"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The first program on a new server starts Wine's own services; here,
    # outside any test's session, so that no test waits for them or ends
    # them with its process group. Without SEARCHHOST the program ends at
    # once.
    subprocess.run(command(program), env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


if __name__ == "__main__":
    # scripts/windows, holding the lock of the prefix: makes it and the locale
    # when they are not made yet, and prints the locale's LOCPATH (nothing
    # where it cannot be made).
    prepare(os.path.abspath(sys.argv[1]))
    print(_locpath() or "")
