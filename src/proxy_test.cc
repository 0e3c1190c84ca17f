#include "proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "failure.h"

namespace ebooklist {
namespace {

// An environment of exactly `values`.
Lookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// The proxy chooseproxy() gives, as "url from source", or "direct".
std::string chosen(std::map<std::string, std::string> values, const SystemProxy& system = {},
                   const char* host = "books.example.com") {
  const Proxy proxy =
      chooseproxy(environment(std::move(values)), *readhost(host), [&system] { return system; });
  return proxy.direct() ? "direct" : proxy.url + " from " + proxy.source;
}

TEST(ChooseProxy, FollowsCurlsVariablesForHttpsInTheirOrder) {
  EXPECT_EQ(chosen({}), "direct");
  EXPECT_EQ(chosen({{"http_proxy", "http://p:1"}, {"HTTP_PROXY", "http://p:1"}}), "direct");
  EXPECT_EQ(chosen({{"HTTPS_PROXY", "http://b:2"}, {"https_proxy", "http://a:1"}}),
            "http://a:1 from https_proxy");
  EXPECT_EQ(chosen({{"HTTPS_PROXY", "http://b:2"}, {"all_proxy", "http://c:3"}}),
            "http://b:2 from HTTPS_PROXY");
  EXPECT_EQ(chosen({{"ALL_PROXY", "http://d:4"}, {"all_proxy", "socks5h://c:3"}}),
            "socks5h://c:3 from all_proxy");
  EXPECT_EQ(chosen({{"https_proxy", ""}, {"ALL_PROXY", "http://d:4"}}),
            "http://d:4 from ALL_PROXY");
  // No scheme: http://; the scheme's letter case is curl's business no more.
  EXPECT_EQ(chosen({{"https_proxy", "proxy.example.com:3128"}}),
            "http://proxy.example.com:3128 from https_proxy");
  EXPECT_EQ(chosen({{"https_proxy", "SOCKS5H://u:p@h:1"}}), "socks5h://u:p@h:1 from https_proxy");
}

TEST(ChooseProxy, NoProxyListsTheHostsReachedDirectly) {
  const std::map<std::string, std::string> proxy = {{"https_proxy", "http://p:1"}};
  struct Row {
    const char* list;
    const char* host;
    bool direct;
  } rows[] = {
      {"*", "books.example.com", true},
      {"example.com", "books.example.com", true},
      {".example.com", "books.example.com", true},
      {"EXAMPLE.com.", "books.example.com:8443", true},
      {"example.com", "books.example.com.", true},
      {"other.org, example.com", "books.example.com", true},
      {"other.org example.com", "books.example.com", true},
      {"books.example.com", "books.example.com", true},
      {"notexample.com", "books.example.com", false},
      {"ample.com", "books.example.com", false},
      {"books.example.com.cn", "books.example.com", false},
      {"www.books.example.com", "books.example.com", false},
      {"localhost,127.0.0.1", "localhost:8443", true},
      {"127.0.0.1", "127.0.0.1:8443", true},
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.1.2.3", false},
      {"192.168.1.0/24", "192.168.2.1", false},
      {"10.1.2.3/32", "10.1.2.3", true},
      {"10.0.0.0/33", "11.1.2.3", false},  // past an IPv4 address's 32 bits: no range
      {"::1", "[::1]:8443", true},
      {"[::1]", "[::1]:8443", true},
      {"2001:DB8::1", "[2001:db8::1]:8443", true},  // hex digits in either case
      {"1.2.3", "10.1.2.3", false},                 // an address holds no domain
      // IPv6 ranges, against a bracketed address or a bare one.
      {"::1/128", "[::1]:8443", true},
      {"[::1]/128", "[::1]", true},
      {"2001:db8::/32", "[2001:db8:ab::5]", true},
      {"2001:db8::/32", "[2001:db9::5]", false},
      {"fe80::/10", "[febf::1]", true},
      {"fe80::/10", "[fec0::1]", false},
      {"::/129", "[::1]", false},
      // "/0" is the address alone, as in curl, not every address.
      {"10.1.2.3/0", "10.1.2.3", true},
      {"10.0.0.0/0", "10.1.2.3", false},
      {"2001:db8::/0", "[2001:db8::]", true},
      {"::/0", "[2001:db8::1]", false},
      {"", "books.example.com", false},
      {"*.example.com", "books.example.com", false},  // curl has no wildcards but "*" alone
  };
  for (const Row& row : rows) {
    std::map<std::string, std::string> values = proxy;
    values["no_proxy"] = row.list;
    EXPECT_EQ(chosen(values, {}, row.host), row.direct ? "direct" : "http://p:1 from https_proxy")
        << row.list << " for " << row.host;
  }
  // The address as no_proxy is matched against it: bare or in brackets.
  EXPECT_TRUE(noproxymatch("::1/128", "::1"));
  EXPECT_TRUE(noproxymatch("fe80::/10", "[fe80::1]"));
  EXPECT_FALSE(noproxymatch("fe80::/10", "fe80.example.com"));
  // no_proxy wins over NO_PROXY, as https_proxy over HTTPS_PROXY.
  EXPECT_EQ(
      chosen(
          {{"https_proxy", "http://p:1"}, {"no_proxy", "other.org"}, {"NO_PROXY", "example.com"}}),
      "http://p:1 from https_proxy");
  EXPECT_EQ(chosen({{"https_proxy", "http://p:1"}, {"NO_PROXY", "example.com"}}), "direct");
}

// Each of these holds the password PASS-W0RD, which must show in no message.
TEST(ReadProxy, AnUnusableUrlIsNamedWithoutItsPassword) {
  struct Row {
    const char* value;
    const char* shown;
    const char* why;
  } rows[] = {
      {"http://student:PASS-W0RD@127.0.0.1:99999", "http://student:***@127.0.0.1:99999",
       "its port \"99999\" is not a number from 1 to 65535"},
      {"http://student:PASS-W0RD@127.0.0.1:0", "http://student:***@127.0.0.1:0", "port \"0\""},
      {"htp://student:PASS-W0RD@127.0.0.1:3128", "htp://student:***@127.0.0.1:3128",
       "its scheme \"htp://\" is not a proxy's"},
      {"http://student:PASS#W0RD@127.0.0.1:3128", "http://student:***@127.0.0.1:3128",
       "holds \"#\", which must be written as %23"},
      {"http://student:PASS@W0RD@127.0.0.1:3128", "http://student:***@127.0.0.1:3128",
       "holds \"@\", which must be written as %40"},
      {"http://student:PASS W0RD@127.0.0.1:3128", "http://student:***@127.0.0.1:3128",
       "holds a space, which must be written as %20"},
      {"http://student:PASS/W0RD@127.0.0.1:3128", "http://student:***@127.0.0.1:3128",
       "holds \"/\", which must be written as %2F"},
      {"http://student:PASS?W0RD@127.0.0.1:3128", "http://student:***@127.0.0.1:3128",
       "holds \"?\", which must be written as %3F"},
      {"http://PASS-W0RD@", "http://***@", "it names no host"},
      // The "@" forgotten: the password runs into the host.
      {"http://student:PASS-W0RD127.0.0.1:3128", "http://student:***", "no host as host:port"},
      {"http://student:PASS-W0RD\x1b[2J@127.0.0.1:3128", "http://student:***@127.0.0.1:3128",
       "a control character"},
      {"http://stu\x1b"
       "dent:PASS-W0RD@127.0.0.1:3128",
       "http://stu^[dent:***@127.0.0.1:3128", "a control character"},
      {"http://student:PASS-W0RD\x7f@127.0.0.1:3128", "http://student:***@127.0.0.1:3128",
       "a control character"},
      {"user:PA://SS-W0RD@h:1", "user:***@h:1", "holds \"/\""},
      {"http://student:PASS-W0RD@ho(st:3128", "http://student:***@ho(st:3128", "no host"},
  };
  for (const Row& row : rows) {
    try {
      readproxy(row.value, "https_proxy");
      ADD_FAILURE() << row.value << " was taken";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.status, kUsage);
      EXPECT_NE(failure.message.find(std::string("the proxy ") + row.shown +
                                     " from https_proxy cannot be used: "),
                std::string::npos)
          << failure.message;
      EXPECT_NE(failure.message.find(row.why), std::string::npos) << failure.message;
      EXPECT_EQ(failure.message.find("W0RD"), std::string::npos) << failure.message;
      EXPECT_EQ(failure.message.find('\x1b'), std::string::npos) << failure.message;
    }
  }
}

TEST(ReadProxy, NamesAProxyByHostAndPort) {
  struct Row {
    const char* value;
    const char* address;
    bool credentials;
  } rows[] = {
      {"http://127.0.0.1:3128", "127.0.0.1:3128", false},
      {"http://student:p%40ss@proxy.example.com:8080/", "proxy.example.com:8080", true},
      {"proxy.example.com", "proxy.example.com:1080", false},  // curl's default port
      {"https://proxy.example.com", "proxy.example.com:443", false},
      {"HTTPS://proxy.example.com", "proxy.example.com:443", false},
      {"socks5h://[::1]:1080", "[::1]:1080", false},
      {"socks5h://u@[::1]", "[::1]:1080", true},
  };
  for (const Row& row : rows) {
    const Proxy proxy = readproxy(row.value, "https_proxy");
    EXPECT_EQ(proxy.address, row.address) << row.value;
    EXPECT_EQ(proxy.credentials, row.credentials) << row.value;
  }
}

TEST(HideCredentials, NoneOfThePasswordsFormsSurvives) {
  const Proxy proxy = readproxy("http://student:p%40ss%3Aw0rd@127.0.0.1:3128", "https_proxy");
  EXPECT_EQ(hidecredentials("in 'http://student:p%40ss%3Aw0rd@127.0.0.1:3128'", proxy),
            "in 'http://***@127.0.0.1:3128'");
  EXPECT_EQ(hidecredentials("p@ss:w0rd and p%40ss%3Aw0rd", proxy), "*** and ***");
  EXPECT_EQ(hidecredentials("w0rd!", readproxy("http://u:w0rd%21@h:1", "x")), "***");
  EXPECT_EQ(hidecredentials("nothing", readproxy("http://127.0.0.1:3128", "x")), "nothing");
}

TEST(WindowsProxy, TheEntryForHttpsOfAProxyList) {
  struct Row {
    const char* list;
    const char* url;  // nullptr: none
  } rows[] = {
      {"127.0.0.1:7890", "http://127.0.0.1:7890"},
      {"a:1;b:2", "http://a:1"},
      {"http=h:1;https=s:2;ftp=f:3", "http://s:2"},
      {"HTTPS=s:2", "http://s:2"},
      {"http=h:1; socks=k:3", "socks4://k:3"},
      {"socks=k:3;https=s:2", "http://s:2"},
      {"http=h:1", nullptr},  // http only: https goes direct, as in Windows
      {"https=https://s:2", "https://s:2"},
      {"https=;a:1", "http://a:1"},
      {"", nullptr},
  };
  for (const Row& row : rows) {
    const std::optional<std::string> url = windowsproxy(row.list);
    EXPECT_EQ(url.value_or("none"), row.url ? row.url : "none") << row.list;
  }
}

TEST(WindowsBypass, TheBypassListOfWindowsSettings) {
  struct Row {
    const char* bypass;
    const char* host;
    const char* port;
    bool bypassed;
  } rows[] = {
      {"", "books.example.edu.cn", "443", false},
      {"<local>", "intranet", "443", true},
      {"<local>", "books.example.edu.cn", "443", false},
      {"*.example.edu.cn", "books.example.edu.cn", "443", true},
      {"*.EXAMPLE.edu.cn", "books.example.edu.cn", "443", true},
      {"*.example.edu.cn", "example.edu.cn", "443", false},
      {"foo;*.example.edu.cn;bar", "books.example.edu.cn", "443", true},
      {"books.example.edu.cn", "books.example.edu.cn", "443", true},
      {"books.example.edu", "books.example.edu.cn", "443", false},
      {"10.*", "10.1.2.3", "443", true},
      {"10.*", "110.1.2.3", "443", false},
      {"192.168.*.*", "192.168.7.8", "443", true},
      {"books.example.edu.cn*", "books.example.edu.cn", "443", true},  // "*" matches nothing too
      {"books.example.edu.cn:8443", "books.example.edu.cn", "8443", true},
      {"books.example.edu.cn:8443", "books.example.edu.cn", "443", false},
      {"https://*.edu.cn", "books.example.edu.cn", "443", true},
      // Loopback is bypassed, unless the list says <-loopback>.
      {"", "localhost", "8443", true},
      {"", "127.0.0.1", "8443", true},
      {"", "::1", "8443", true},
      {"<-loopback>", "localhost", "8443", false},
      {"<-loopback>;<local>", "localhost", "8443", true},
      {"<-loopback>", "127.0.0.1", "8443", false},
      {"[::1]", "::1", "8443", true},
      {"<-loopback>;[::1]:8443", "::1", "8443", true},
      {"<-loopback>;[::1]:443", "::1", "8443", false},
      {"<local>", "fe80::1", "443", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(windowsbypass(row.bypass, row.host, row.port), row.bypassed)
        << row.bypass << " for " << row.host << ":" << row.port;
  }
}

TEST(ChooseProxy, TheEnvironmentFirstThenWindowsSettings) {
  const SystemProxy fixed{SystemProxy::kStatic, "127.0.0.1:7890", "<local>"};
  EXPECT_EQ(chosen({}, fixed), "http://127.0.0.1:7890 from Windows' settings");
  EXPECT_EQ(chosen({{"https_proxy", "http://p:1"}}, fixed), "http://p:1 from https_proxy");
  EXPECT_EQ(chosen({{"no_proxy", "*"}}, fixed), "direct");
  EXPECT_EQ(chosen({{"no_proxy", "other.org"}}, fixed),
            "http://127.0.0.1:7890 from Windows' settings");
  EXPECT_EQ(chosen({}, {SystemProxy::kStatic, "127.0.0.1:7890", "*.example.com"}), "direct");
  // A host without a port is reached on 443.
  EXPECT_EQ(chosen({}, {SystemProxy::kStatic, "127.0.0.1:7890", "books.example.com:443"}),
            "direct");
  EXPECT_EQ(chosen({}, {SystemProxy::kStatic, "http=h:1", ""}), "direct");
  // What a PAC script gave is for this URL already: no bypass list applies.
  EXPECT_EQ(chosen({}, {SystemProxy::kAutomatic, "p:8080", ""}, "localhost:8443"),
            "http://p:8080 from Windows' settings");
  EXPECT_EQ(chosen({}, {SystemProxy::kStatic, "p:8080", ""}, "localhost:8443"), "direct");
}

TEST(ChooseProxy, WindowsIsAskedOnlyWhenNoVariableDecides) {
  struct Row {
    std::map<std::string, std::string> values;
    bool asked;
  } rows[] = {
      {{}, true},
      {{{"http_proxy", "http://p:1"}}, true},
      {{{"https_proxy", "http://p:1"}}, false},
      {{{"ALL_PROXY", "socks5h://p:1"}}, false},
      {{{"no_proxy", "example.com"}}, false},
      {{{"no_proxy", "other.org"}}, true},
  };
  for (const Row& row : rows) {
    bool asked = false;
    chooseproxy(environment(row.values), *readhost("books.example.com"), [&asked] {
      asked = true;
      return SystemProxy{};
    });
    EXPECT_EQ(asked, row.asked) << (row.values.empty() ? "" : row.values.begin()->first);
  }
}

// The note follows from why the run goes direct, as chooseproxy() decided it.
TEST(HttpProxyNote, FollowsFromWhyTheRunGoesDirect) {
  const SystemProxy direct;
  const SystemProxy bypassed{SystemProxy::kStatic, "p:8080", "*.example.com"};
  struct Row {
    std::map<std::string, std::string> values;
    SystemProxy system;
    bool note;
  } rows[] = {
      {{{"http_proxy", "http://p:1"}}, direct, true},
      {{{"http_proxy", "http://p:1"}}, bypassed, true},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "example.com"}}, direct, false},
      {{{"http_proxy", "http://p:1"}, {"https_proxy", "http://p:1"}, {"no_proxy", "*"}},
       direct,
       false},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "other.org"}}, direct, true},
      {{{"http_proxy", "http://p:1"}, {"https_proxy", "http://p:2"}}, direct, false},
  };
  for (const Row& row : rows) {
    const Lookup lookup = environment(row.values);
    const Proxy chosen =
        chooseproxy(lookup, *readhost("books.example.com"), [&] { return row.system; });
    EXPECT_EQ(httpproxynote(lookup, chosen).has_value(), row.note)
        << row.values.size() << " variables, system " << row.system.kind;
  }
}

TEST(HttpProxyNote, OnlyWhenNothingForHttpsIsSet) {
  const Proxy none;
  EXPECT_NE(httpproxynote(environment({{"http_proxy", "http://p:1"}}), none).value_or(""), "");
  EXPECT_NE(httpproxynote(environment({{"HTTP_PROXY", "http://p:1"}}), none)
                .value_or("")
                .find("HTTP_PROXY is set"),
            std::string::npos);
  // Both set: the lower-case one is named, as curl reads it first.
  EXPECT_EQ(
      httpproxynote(environment({{"HTTP_PROXY", "http://p:1"}, {"http_proxy", "http://p:2"}}), none)
          .value_or("")
          .find("http_proxy is set"),
      0u);
  EXPECT_FALSE(httpproxynote(environment({}), none));
  const std::optional<std::string> note =
      httpproxynote(environment({{"http_proxy", "http://u:SECRET@p:1"}}), none);
  EXPECT_EQ(note.value_or("").find("SECRET"), std::string::npos);
  // A proxy from Windows' settings: the run goes through it, whatever http_proxy says.
  EXPECT_FALSE(httpproxynote(environment({{"http_proxy", "http://p:1"}}),
                             readproxy("http://s:2", kSystemSettings)));
}

}  // namespace
}  // namespace ebooklist
