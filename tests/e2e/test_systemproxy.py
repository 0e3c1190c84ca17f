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
    """An HTTP server on loopback that serves one PAC script."""

    def __init__(self, script):
        self.script = script.encode()

    def __enter__(self):
        script = self.script

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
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
        with Standin(templated(31)) as server, Tinyproxy() as proxy:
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
                                    "http://127.0.0.1:{}/none.pac".format(harness.freeport())),
                 {}, 1),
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

    def test_a_pac_script(self):
        with Standin(templated(31)) as server, Tinyproxy() as proxy:
            script = ('function FindProxyForURL(url, host) {{ return "PROXY {}; DIRECT"; }}'
                      .format(proxy.address))
            with PacServer(script) as pac:
                setsystemproxy(connectionsettings(pacurl=pac.url))
                result = self.crawl(server)
            self.assertListed(result)
            self.assertEqual(len(proxy.connects(1)), 1)

    def test_a_failure_names_the_proxy_from_windows_settings(self):
        port = harness.freeport()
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
