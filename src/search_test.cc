#include "search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "failure.h"
#include "platform.h"

namespace ebooklist {
namespace {

// Sets an environment variable, or removes it when `value` is null.
void setvar(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

TEST(SearchUrl, CarriesTheKeywordUnescapedAndNineteenParameters) {
  EXPECT_EQ(
      "https://books.example:8443/ebook/web/search/search4HomePage?keywords=a b%&"
      "keywords4srch=&isbn4srch=&clc14srch=&clc24srch=&clc34srch=&startDate4srch=&"
      "endDate4srch=&queryType=single&formReq=yes&classGrade=&class4srch=&clc4srch=&"
      "keywords=python&tst=m5&orderColumn=score&orderType=DESC&currentPage=-2&countsOfPerPage=15",
      searchurl("books.example:8443", "a b%", -2));
  const std::string url = searchurl("h", "python", 0);
  EXPECT_NE(url.find("?keywords=python&"), std::string::npos);
  EXPECT_NE(url.find("&keywords=python&"), std::string::npos);
  EXPECT_NE(url.find("&currentPage=0&"), std::string::npos);
}

TEST(PrintableSafe, KeepsPrintableAsciiAndWhiteSpaceControlsOnly) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string in(1, static_cast<char>(byte));
    const bool keep = (byte >= 0x20 && byte <= 0x7E) || (byte >= 0x09 && byte <= 0x0D);
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
    EXPECT_EQ(keep ? in : std::string(escaped), printablesafe(in)) << "byte " << byte;
  }
  EXPECT_EQ("%E4%B8%AD a%b&c=d#\r", printablesafe("中 a%b&c=d#\r"));
}

TEST(WireSafe, EscapesWhatMayNotStandInARequestTarget) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"c#", "c%23"},
      {"a b", "a%20b"},
      {"中", "%E4%B8%AD"},
      {"100%&x=1", "100%&x=1"},
      {"%E4%B8%AD", "%E4%B8%AD"},  // printable-safe escapes pass through
      {"\t\n\v\f\r\x7f", "%09%0A%0B%0C%0D%7F"},
      {"\"<>[\\]^`{|}", "%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
      {"!$'()*+,;:@/?-._~", "!$'()*+,;:@/?-._~"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, wiresafe(c.in)) << c.in;
  const std::string url = searchurl("h", "中 c#\r", 3);
  EXPECT_EQ(wiresafe(url), wiresafe(printablesafe(url)));
}

TEST(BuildHeader, SevenHeadersInOrderWithASafeReferer) {
  const Settings settings{"books.example", "JSESSIONID=0123", ""};
  const Header header = buildheader("https://h/?k=a\tb\r\nX: y\x0b\x0c", settings);
  ASSERT_EQ(7u, header.size());
  const char* names[] = {"user-agent", "referer", "Accept-Encoding", "Accept-Language",
                         "Host",       "Accept",  "Cookie"};
  for (size_t i = 0; i < header.size(); ++i) EXPECT_EQ(names[i], header[i].first);
  EXPECT_EQ("https://h/?k=a\tb%0D%0AX: y%0B%0C", header[1].second);
  EXPECT_EQ("gzip, deflate, br", header[2].second);
  EXPECT_EQ("zh-CN,zh;q=0.9", header[3].second);
  EXPECT_EQ("books.example", header[4].second);
  EXPECT_EQ("JSESSIONID=0123", header[6].second);

  const Header nocookie = buildheader("r", Settings{"books.example", "", ""});
  ASSERT_EQ(6u, nocookie.size());
  EXPECT_EQ("Accept", nocookie.back().first);
}

TEST(ValidHost, AcceptsHostNamesAndPortsOnly) {
  for (const char* good : {"localhost", "localhost:8443", "books.example.com", "127.0.0.1:1",
                           "a-b.example.", "x:65535", "[::1]", "[::1]:8443", "[2001:db8::1]:8443",
                           "[2001:DB8:0:0:0:0:0:1]", "[::ffff:192.0.2.1]:443"}) {
    EXPECT_TRUE(validhost(good)) << good;
  }
  for (const char* bad :
       {"", ":80", "host:", "host:0", "host:65536", "host:80x", "a b", "host/path", "https://host",
        "user@host", "-a.example", "a..b", "host\r\nX: y", "a:b:c",
        // IPv6 literals: only whole, bracketed addresses, and a port after
        // a colon
        "::1", "[::1", "::1]", "[]", "[::1]:", "[::1]:0", "[::1]8443", "[::1]]", "[[::1]]",
        "[::1]:80:80", "[2001:db8::1::2]", "[12345::1]", "[127.0.0.1]", "[fe80::1%eth0]",
        "[fe80::1%25eth0]", "[::1]/x", "[::g]", "x[::1]"}) {
    EXPECT_FALSE(validhost(bad)) << bad;
  }
  // A label is 1 to 63 characters long.
  EXPECT_TRUE(validhost(std::string(63, 'a') + ".example"));
  EXPECT_FALSE(validhost(std::string(64, 'a') + ".example"));
}

// Sets the three settings for one test and restores the environment after.
class SettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    setvar("SEARCHHOST", nullptr);
    setvar("SESSIONCOOKIE", nullptr);
    setvar("CURL_CA_BUNDLE", nullptr);
  }
  static Status failure() { return failed().status; }
  static Failure failed() {
    try {
      readsettings();
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string::npos, failure.message.find("SECRET")) << failure.message;
      return failure;
    }
    return Failure{kCompleted, ""};
  }
};

TEST_F(SettingsTest, ReportsEachBadSettingAsAUsageProblem) {
  setvar("SEARCHHOST", nullptr);
  EXPECT_EQ(kUsage, failure());
  setvar("SEARCHHOST", "not a host");
  EXPECT_EQ(kUsage, failure());
  setvar("SEARCHHOST", "localhost:8443");
  setvar("SESSIONCOOKIE", "JSESSIONID=SECRET\r\nX-Injected: 1");
  EXPECT_EQ(kUsage, failure());
  setvar("SESSIONCOOKIE", "JSESSIONID=SECRET");
  setvar("CURL_CA_BUNDLE", "/nonexistent/ca.pem");
  EXPECT_EQ(kUsage, failure());
  setvar("CURL_CA_BUNDLE", nullptr);
  EXPECT_EQ(kCompleted, failure());
  const Settings settings = readsettings();
  EXPECT_EQ("localhost:8443", settings.searchhost);
  EXPECT_EQ("JSESSIONID=SECRET", settings.sessioncookie);
}

// A setting is shown as typed, only its control characters made visible, so
// that it cannot drive the terminal the message goes to.
TEST_F(SettingsTest, ShowsASettingAsTypedWithItsControlsVisible) {
  setvar("SEARCHHOST", "a\x1b[2Jb%c d");
  EXPECT_EQ("SEARCHHOST \"a^[[2Jb%c d\" is not a host name or host:port", failed().message);
  setvar("SEARCHHOST", "localhost");
  setvar("CURL_CA_BUNDLE", "/none\x7f/%41\tca.pem");
  EXPECT_EQ("CURL_CA_BUNDLE \"/none^?/%41\tca.pem\" is not a readable file", failed().message);
}

// A system without its certificate file (a minimal Debian without the package
// ca-certificates) is told what is missing and how to mend it.
TEST(SystemCaTest, NamesTheCureWhenTheSystemsCertificateFileIsMissing) {
  try {
    checksystemca("/nonexistent/ca-certificates.crt");
    ADD_FAILURE() << "no failure for a missing certificate file";
  } catch (const Failure& failure) {
    EXPECT_EQ(kUsage, failure.status);
    EXPECT_EQ(
        "the system's certificate file /nonexistent/ca-certificates.crt is missing: install the "
        "package ca-certificates, or set CURL_CA_BUNDLE to a PEM file of certificate authorities",
        failure.message);
  }
  EXPECT_NO_THROW(checksystemca(std::nullopt));  // Windows: the system's store
  EXPECT_NO_THROW(checksystemca(systemcafile()));
}

}  // namespace
}  // namespace ebooklist
