"""The Windows program under Wine follows the proxy of Windows' own settings,
as browsers do, after the environment's variables:

    /usr/bin/python3 tests/e2e/test_systemproxy.py --binary build-windows/ebooklist.exe

Wine's WinHTTP reads the current user's settings from the binary value
DefaultConnectionSettings (as Internet Options writes it), which is written
here. These runs have a Wine prefix of their own, CACHE/wine-systemproxy: in
the prefix that the other tests share, a system proxy would send their runs
through it too."""

import http.server
import os
import struct
import subprocess
import threading
import unittest

import harness
from harness import COOKIE, Standin, Tinyproxy, filelines, run, templated, wine



def setUpModule():
    if not wine.isexe(harness.binary()):
        raise unittest.SkipTest("Windows' proxy settings are the Windows program's")
    os.environ["WINEPREFIX"] = os.path.join(wine.CACHE, "wine-systemproxy")


def connectionsettings(proxy="", bypass="", pacurl=""):
    """DefaultConnectionSettings for a static proxy and bypass list, or a PAC
    address: a magic 0x46, a counter, the flags (1 direct, 2 proxy, 4 PAC),
    then each string after its length."""
    flags = 1 | (2 if proxy else 0) | (4 if pacurl else 0)
    data = struct.pack("<III", 0x46, 1, flags)
    for text in (proxy, bypass, pacurl):
        data += struct.pack("<I", len(text)) + text.encode("ascii")
    return data + bytes(32)


def setsystemproxy(value):
    """Writes DefaultConnectionSettings into the current user's settings."""
    env = harness.baseenv()
    subprocess.run(["wine", "reg", "add", wine.CONNECTIONS, "/v", "DefaultConnectionSettings",
                    "/t", "REG_BINARY", "/d", value.hex(), "/f"], env=env, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


class PacServer:
    """An HTTP server on loopback that serves one PAC script, counting the
    requests for it; with held=True, each answer waits until release()."""

    def __init__(self, script, held=False):
        self.script = script.encode()
        self.requests = 0
        self.released = threading.Event()
        if not held:
            self.released.set()

    def release(self):
        self.released.set()

    def __enter__(self):
        script = self.script
        pac = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                pac.requests += 1
                pac.released.wait(30)
                self.send_response(200)
                self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
                self.send_header("Content-Length", str(len(script)))
                self.end_headers()
                self.wfile.write(script)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:{}/proxy.pac".format(self.server.server_address[1])
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        return False


class SystemProxyTest(harness.TestCase):
    """Each row writes Windows' proxy settings and runs the program, whose
    environment names no proxy unless the row says so."""

    def crawl(self, server, **env):
        return run(server.env(cookie=COOKIE, **env), tty=False, stdin=b"\r\n\r\n",
                   standin=server, timeout=60)

    def assertListed(self, result):
        self.assertCompleted(result)
        self.assertEqual(result.listing,
                         filelines([1, 2, 3]).decode().replace("\n", "\r\n").encode("gbk"))

    def test_the_system_proxy(self):
        direct = 'function FindProxyForURL(url, host) { return "DIRECT"; }'
        with Standin(templated(31)) as server, Tinyproxy() as proxy, PacServer(direct) as pac:
            # (case, settings, environment, CONNECTs through the proxy)
            rows = [
                ("the static proxy, loopback not bypassed",
                 connectionsettings(proxy.address, "*.example.com;<-loopback>"), {}, 1),
                ("a per-scheme list", connectionsettings(
                    "http=127.0.0.1:1;https={}".format(proxy.address), "<-loopback>"), {}, 1),
                ("no_proxy=* opts out", connectionsettings(proxy.address, "<-loopback>"),
                 {"no_proxy": "*"}, 0),
                ("the environment comes first", connectionsettings("127.0.0.1:1", "<-loopback>"),
                 {"https_proxy": proxy.url}, 1),
                ("loopback bypassed by default", connectionsettings(proxy.address, ""), {}, 0),
                ("a bypass list naming the host",
                 connectionsettings(proxy.address, "<-loopback>;*.example.com;local*"), {}, 0),
                ("a PAC address that gives nothing: the static proxy stands",
                 connectionsettings(proxy.address, "<-loopback>",
                                    "http://127.0.0.1:{}/none.pac".format(harness.refusedport())),
                 {}, 1),
                ("a PAC script that says DIRECT: the static proxy does not stand",
                 connectionsettings(proxy.address, "<-loopback>", pac.url), {}, 0),
                ("<local>: a name without a dot",
                 connectionsettings(proxy.address, "<local>;<-loopback>"), {}, 0),
            ]
            for case, settings, env, connects in rows:
                with self.subTest(case):
                    before = len(proxy.connects())
                    setsystemproxy(settings)
                    result = self.crawl(server, **env)
                    self.assertListed(result)
                    self.assertEqual(len(proxy.connects(before + connects)) - before, connects)

    # Automatic detection (Internet Options' "Automatically detect settings",
    # flag 8) is asked for too, but no test here can see it: WinHTTP finds the
    # script at http://wpad.<this computer's DNS domain>/wpad.dat, or through
    # DHCP, which a Wine prefix on loopback has neither of.
    def test_a_pac_script(self):
        with Standin(templated(31)) as server, Tinyproxy() as proxy:
            script = ('function FindProxyForURL(url, host) {{ return "PROXY {}; DIRECT"; }}'
                      .format(proxy.address))
            with PacServer(script) as pac:
                setsystemproxy(connectionsettings(pacurl=pac.url))
                result = self.crawl(server)
            self.assertListed(result)
            self.assertEqual(len(proxy.connects(1)), 1)
            # The script's answer is taken as soon as it comes, not once the
            # 5 s that a look-up may take at most have passed: the wait ends
            # on whichever of the look-up and Ctrl-C comes first. Either way
            # the run goes through the same proxy, so only its time tells the
            # two apart, and tests here are not timed.

    def test_windows_is_asked_only_when_no_variable_decides(self):
        with Standin(templated(31)) as server, Tinyproxy() as proxy:
            script = ('function FindProxyForURL(url, host) {{ return "PROXY {}"; }}'
                      .format(proxy.address))
            with PacServer(script) as pac:
                setsystemproxy(connectionsettings(pacurl=pac.url))
                for env in ({"https_proxy": proxy.url}, {"no_proxy": "localhost"}):
                    with self.subTest(env=env):
                        self.assertListed(self.crawl(server, **env))
                        self.assertEqual(pac.requests, 0)
                self.assertListed(self.crawl(server))
                self.assertEqual(pac.requests, 1)

    def test_a_slow_pac_script_does_not_hold_up_the_questions(self):
        # The script comes only once the first question has shown: a look-up
        # that held up the questions would give up on it (after 5 s) and go
        # direct; one that overlaps them takes the script's proxy.
        with Standin(templated(31)) as server, Tinyproxy() as proxy:
            script = ('function FindProxyForURL(url, host) {{ return "PROXY {}"; }}'
                      .format(proxy.address))
            with PacServer(script, held=True) as pac:
                setsystemproxy(connectionsettings(pacurl=pac.url))
                prompt = harness.KEYWORD_PROMPT.encode("gbk")
                result = run(server.env(cookie=COOKIE), tty=False, stdin=b"\r\n\r\n",
                             standin=server, timeout=60,
                             steps=[(harness.when_output(prompt), lambda state: pac.release())])
            self.assertListed(result)
            self.assertEqual(pac.requests, 1)
            self.assertEqual(len(proxy.connects()), 1)

    def test_a_failure_names_the_proxy_from_windows_settings(self):
        port = harness.refusedport()
        with Standin(templated(31)) as server:
            setsystemproxy(connectionsettings("127.0.0.1:{}".format(port), "<-loopback>"))
            result = self.crawl(server)
        self.assertEqual(result.status, 3, result)
        self.assertRegex(
            result.stderr.decode("gbk"),
            r"\Aebooklist: the proxy 127\.0\.0\.1:{} from Windows' settings cannot be reached "
            r"\(.+\): check that the proxy is running and that Windows' settings names its host "
            r"and port, or set no_proxy=\* to connect directly\r\n\Z".format(port))


if __name__ == "__main__":
    harness.main()
