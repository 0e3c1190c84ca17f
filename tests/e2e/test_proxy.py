"""Runs through real proxies on loopback, for either build (the Windows program
under Wine with --binary build-windows/ebooklist.exe): tinyproxy, an HTTP
proxy that tunnels with CONNECT, and microsocks, a SOCKS5 proxy.

Through a proxy a run lists exactly what it lists directly, over one tunnel
for the whole run, and TLS is still checked against the search service. A
failure of the proxy says so on its one line: which proxy, from which
variable, what it answered and what to do. A proxy's password shows nowhere,
whatever the variable holds."""

import os
import socket

import harness
from harness import (COOKIE, Microsocks, Standin, Tinyproxy, filelines, run, templated, wine)

# A recognisable proxy password; "Passw0rd" must never show, whole or in part
# of a broken URL.
PASSWORD = "Pr0xy-Passw0rd"
SECRETS = [b"Passw0rd", COOKIE.encode(), b"0123456789ABCDEF0123456789ABCDEF",
           b"0123456789abcdef0123456789abcdef"]

GOOD = templated(31)
# Every kept-alive connection closed as the next request comes on it.
DROPPING = dict(templated(31), kept_alive="drop")
# The first page held back: its request is the first through a new tunnel.
HELD_1 = dict(templated(31), pages={"1": dict(templated(31)["default"], hold={"seconds": 30})})

# How the proxy of a row is run: a name for each kind.
TINY = "tinyproxy"
AUTH = "tinyproxy asking for a password"
FORBIDDING = "tinyproxy allowing CONNECT to port 1 only"
IMPATIENT = "tinyproxy closing a silent connection after 1 s"
SOCKS = "microsocks"
SOCKS_AUTH = "microsocks asking for a password"
SILENT = "a listener that takes the connection and never answers"
DOWN = "nothing listening"

FROM = " from https_proxy "
REQUEST = r"request to localhost:\d+ through the proxy {address}" + FROM + "failed: "

# The table. Each row: a name; the set-up (proxy: one of the kinds above;
# env: variables, in which {url} and {address} stand for the proxy's; scenario,
# default GOOD); the exit status; the message on standard error (a regular
# expression, {address} for the proxy's host:port) or None; and the number of
# CONNECT requests tinyproxy logged (None: not checked). A run that completes
# lists what a direct run lists.
TABLE = [
    ("through the proxy, one tunnel for the whole run",
     dict(proxy=TINY, env={"https_proxy": "{url}"}), 0, None, 1),
    ("HTTPS_PROXY, a user name and a password with %XX",
     dict(proxy=AUTH, env={"HTTPS_PROXY": "http://student:Pr0xy%2DPassw0rd@{address}"}),
     0, None, 1),
    ("all_proxy, a SOCKS5 proxy resolving the host", dict(proxy=SOCKS, env={"all_proxy": "{url}"}),
     0, None, None),
    ("no_proxy naming the host", dict(proxy=TINY, env={"https_proxy": "{url}",
                                                       "no_proxy": "example.com,localhost"}),
     0, None, 0),
    ("every kept-alive connection closed at the next request: each request sent again",
     dict(proxy=TINY, env={"https_proxy": "{url}"}, scenario=DROPPING,
          pages=["1", "1", "1", "2", "2", "3", "3"]), 0, None, 4),
    ("http_proxy only: a note, and the run goes direct",
     dict(proxy=TINY, env={"http_proxy": "http://student:" + PASSWORD + "@{address}"}),
     0, r"http_proxy is set, but it applies only to http:// addresses and the search service "
        r"is reached over https://, so this run connects directly; to go through that proxy, "
        r"set https_proxy to the same value", 0),
    ("a CA that did not sign the service's certificate",
     dict(proxy=TINY, env={"https_proxy": "{url}", "CURL_CA_BUNDLE": "{otherca}"}),
     3, REQUEST + r"CURL_CA_BUNDLE \"[^\"]+\" does not hold the authority that signed the "
        r"library's certificate \(.+\): set it to a PEM file that does, or unset it to trust "
        r"the system's", 1),
    # Through a SOCKS proxy the way stood too: the certificate is the service's.
    ("a CA that did not sign the service's certificate, through a SOCKS proxy",
     dict(proxy=SOCKS, env={"https_proxy": "socks5h://{address}", "CURL_CA_BUNDLE": "{otherca}"}),
     3, REQUEST + r"CURL_CA_BUNDLE \"[^\"]+\" does not hold the authority that signed the "
        r"library's certificate \(.+\): set it to a PEM file that does, or unset it to trust "
        r"the system's", None),
    ("no answer through the proxy", dict(proxy=TINY, scenario=HELD_1,
                                         env={"https_proxy": "{url}",
                                              "EBOOKLIST_TEST_STALL_SECONDS": "2"}),
     3, REQUEST + "no answer came for 2 s", 1),
    ("407: the proxy wants a user name and password",
     dict(proxy=AUTH, env={"https_proxy": "{url}"}),
     3, r"the proxy {address}" + FROM + r"asks for a user name and password \(it answered "
        r"407\): set https_proxy to http://USER:PASSWORD@{address}, with %XX for each special "
        r"character in them, such as %40 for @", 1),
    ("407: a wrong password", dict(proxy=AUTH, env={"https_proxy": "http://student:Wr0ng-"
                                                                   "Passw0rd@{address}"}),
     3, r"the proxy {address}" + FROM + r"did not accept the user name and password in its "
        r"URL \(it answered 40[17]\): check them, and write each special character in them as "
        r"%XX, such as %40 for @ and %23 for #", 1),
    ("SOCKS5 with a user name and a password",
     dict(proxy=SOCKS_AUTH, env={"https_proxy": "socks5h://student:" + PASSWORD + "@{address}"}),
     0, None, None),
    # The SOCKS proxy turned the login down: worded as the HTTP proxy's 407.
    ("SOCKS5: a wrong password",
     dict(proxy=SOCKS_AUTH, env={"https_proxy": "socks5h://student:Wr0ng-Passw0rd@{address}"}),
     3, r"the proxy {address}" + FROM + r"did not accept the user name and password in its "
        r"URL \(User was rejected by the SOCKS5 server \(1 \d+\)\.\): check them, and write "
        r"each special character in them as %XX, such as %40 for @ and %23 for #", None),
    ("SOCKS5: no user name and password given", dict(proxy=SOCKS_AUTH,
                                                      env={"https_proxy": "{url}"}),
     3, r"the proxy {address}" + FROM + r"asks for a user name and password \(No "
        r"authentication method was acceptable\.\): set https_proxy to "
        r"socks5h://USER:PASSWORD@{address}, with %XX for each special character in them, "
        r"such as %40 for @", None),
    ("403: the proxy refuses the host", dict(proxy=FORBIDDING, env={"https_proxy": "{url}"}),
     3, r"the proxy {address}" + FROM + r"refused to connect to localhost:\d+ \(it answered "
        r"403\): ask whoever runs the proxy to allow it, or add localhost to no_proxy to "
        r"connect directly", 1),
    ("the proxy takes the connection and never answers CONNECT",
     dict(proxy=SILENT, env={"https_proxy": "{url}", "EBOOKLIST_TEST_STALL_SECONDS": "2"}),
     3, r"the proxy {address}" + FROM + r"did not open the way to localhost:\d+ within 2 s: "
        r"check that the proxy works, or unset https_proxy to connect directly", None),
    # A SOCKS proxy asked for no HTTP tunnel: its silence is not put in the
    # tunnel's words.
    ("a SOCKS proxy takes the connection and never answers",
     dict(proxy=SILENT, env={"https_proxy": "socks5h://{address}",
                             "EBOOKLIST_TEST_STALL_SECONDS": "2"}),
     3, r"(?!.*did not open the way)the proxy {address}" + FROM + r"took the connection, but "
        r"no connection to localhost:\d+ was made through it within 2 s: check that the proxy "
        r"works, or unset https_proxy to connect directly", None),
    ("the proxy is down", dict(proxy=DOWN, env={"https_proxy": "{url}"}),
     3, r"the proxy {address}" + FROM + r"cannot be reached \(.+\): check that the proxy is "
        r"running and that https_proxy names its host and port, or unset https_proxy to "
        r"connect directly", None),
    ("https:// written for an ordinary HTTP proxy",
     dict(proxy=IMPATIENT, env={"https_proxy": "https://{address}"}),
     3, r"the proxy {address}" + FROM + r"did not complete a TLS handshake \(.+\): an ordinary "
        r"HTTP proxy is written with http://, not https://, in https_proxy", 0),
    ("a port out of range", dict(proxy=TINY, env={"https_proxy": "http://student:" + PASSWORD
                                                                 + "@127.0.0.1:99999"}),
     2, r'the proxy http://student:\*\*\*@127\.0\.0\.1:99999' + FROM + r'cannot be used: its '
        r'port "99999" is not a number from 1 to 65535; write the proxy\'s port there', 0),
    ("an unknown scheme", dict(proxy=TINY, env={"https_proxy": "htp://student:" + PASSWORD
                                                               + "@{address}"}),
     2, r'the proxy htp://student:\*\*\*@{address}' + FROM + r'cannot be used: its scheme '
        r'"htp://" is not a proxy\'s; write http:// for an ordinary proxy, or socks5h:// for a '
        r'SOCKS proxy', 0),
    ("a # left unencoded in the password",
     dict(proxy=TINY, env={"https_proxy": "http://student:Pr0xy#Passw0rd@{address}"}),
     2, r'the proxy http://student:\*\*\*@{address}' + FROM + r'cannot be used: its user name '
        r'or password holds "#", which must be written as %23; write every special character '
        r'in them as %XX', 0),
    ("an @ left unencoded in the password, and a control character",
     dict(proxy=TINY, env={"https_proxy": "http://student:Pr0xy@Passw0rd\x1b[2J@{address}"}),
     2, r'the proxy http://student:\*\*\*@{address}' + FROM + r'cannot be used: it holds a '
        r'control character; write it again without one', 0),
]


def errortext(result):
    """Standard error as text, each line ending in "\\n" (the Windows program
    writes GBK and CR LF)."""
    if wine.isexe(harness.binary()):
        return result.stderr.decode("gbk").replace("\r\n", "\n")
    return result.stderr.decode("utf-8")


def listing(pages):
    text = filelines(pages)
    if wine.isexe(harness.binary()):
        return text.decode().replace("\n", "\r\n").encode("gbk")
    return text


class Silent:
    """A listener on 127.0.0.1 that the kernel takes connections for and
    nobody reads: a proxy that hangs."""

    def __enter__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.address = "127.0.0.1:{}".format(self.listener.getsockname()[1])
        self.url = "http://" + self.address
        return self

    def __exit__(self, *exc):
        self.listener.close()
        return False


class ProxyTableTest(harness.TestCase):

    def proxy(self, kind):
        if kind == SOCKS:
            return Microsocks()
        if kind == SOCKS_AUTH:
            return Microsocks(login=("student", PASSWORD))
        if kind == SILENT:
            return Silent()
        if kind == AUTH:
            return Tinyproxy(basicauth=("student", PASSWORD))
        if kind == FORBIDDING:
            return Tinyproxy(connectport=1)
        if kind == IMPATIENT:
            return Tinyproxy(timeout=1)
        return Tinyproxy()

    def crawl(self, scenario, env):
        self.server.set_scenario(scenario)
        return run(self.server.env(cookie=COOKIE, **env), ("", ""), tty=False,
                   standin=self.server, timeout=60)

    def test_proxy_table(self):
        # One stand-in for every run, so that every run prints the same URL.
        self.server = self.enterContext(Standin(GOOD))
        direct = self.crawl(GOOD, {})
        self.assertCompleted(direct)
        for name, setup, status, message, connects in TABLE:
            with self.subTest(name):
                with self.proxy(setup["proxy"]) as proxy:
                    address = proxy.address
                    if setup["proxy"] == DOWN:
                        address = "127.0.0.1:{}".format(harness.refusedport())
                    values = {"url": "http://" + address if setup["proxy"] == DOWN else proxy.url,
                              "address": address, "otherca": self.otherca()}
                    env = {key: value.format(**values) for key, value in setup["env"].items()}
                    result = self.crawl(setup.get("scenario", GOOD), env)
                    if connects is not None:
                        logged = proxy.connects(connects)
                        self.assertEqual(len(logged), connects, logged)
                expected = message.format(address=address.replace(".", r"\.")) if message else None
                if status == 0:
                    self.assertEqual(result.status, 0, result)
                    self.assertEqual(result.console, direct.console)
                    self.assertEqual(result.listing, listing([1, 2, 3]))
                    if "pages" not in setup:  # the same requests, byte for byte
                        self.assertEqual([(r.line, r.headers) for r in result.requests],
                                         [(r.line, r.headers) for r in direct.requests])
                    # A note, where one is due, then the line of a completed run.
                    note = r"ebooklist: " + expected + r"\n" if expected else ""
                    self.assertRegex(errortext(result),
                                     r"\A" + note + harness.CLOSING.decode() + r"\Z")
                else:
                    self.assertEqual(result.status, status, result)
                    self.assertRegex(errortext(result), r"\Aebooklist: " + expected + r"\n\Z")
                if "pages" in setup:
                    self.assertEqual(result.pages(), setup["pages"])
                for secret in SECRETS:
                    for output in (result.console, result.stderr, result.listing or b""):
                        self.assertNotIn(secret, output)

    def otherca(self):
        path = os.path.join(harness.certdir(), "other.pem")
        harness.otherca()
        return path


if __name__ == "__main__":
    harness.main()
