#include "search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace ebooklist {
namespace {

TEST(SearchUrl, CarriesTheKeywordUnescapedAndNineteenParameters) {
  EXPECT_EQ(
      "https://books.example:8443/ebook/web/search/search4HomePage?keywords=a b%&"
      "keywords4srch=&isbn4srch=&clc14srch=&clc24srch=&clc34srch=&startDate4srch=&"
      "endDate4srch=&queryType=single&formReq=yes&classGrade=&class4srch=&clc4srch=&"
      "keywords=python&tst=m5&orderColumn=score&orderType=DESC&currentPage=-2&countsOfPerPage=15",
      searchurl(*readhost("books.example:8443"), "a b%", -2));
  const std::string url = searchurl(*readhost("h"), "python", 0);
  EXPECT_NE(url.find("?keywords=python&"), std::string::npos);
  EXPECT_NE(url.find("&keywords=python&"), std::string::npos);
  EXPECT_NE(url.find("&currentPage=0&"), std::string::npos);
}

TEST(PrintableSafe, KeepsPrintableAsciiAndWhiteSpaceControlsOnly) {
  // Tries all 256 byte values singly, the bytes from 0x80 up included, although alone they are not
  // valid UTF-8.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string in(1, static_cast<char>(byte));
    const bool keep = (byte >= 0x20 && byte <= 0x7E) || (byte >= 0x09 && byte <= 0x0D);
    // Room for "%", two hex digits and the closing NUL.
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
    EXPECT_EQ(keep ? in : std::string(escaped), printablesafe(in)) << "byte " << byte;
  }
  // Multi-byte text is escaped byte by byte, while "%", "#" and the carriage return stay.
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
}

TEST(SearchRequest, IsTheShownUrlsTargetMadeWireSafe) {
  // The console shows the printable-safe URL; what goes out must be the same
  // request whether the URL passed through that escaping or not.
  const std::string url = searchurl(*readhost("h"), "中 c#\r%", 3);
  const std::string shown = printablesafe(url);
  const Request request = searchrequest("中 c#\r%", 3);
  EXPECT_EQ(3, request.page);
  EXPECT_EQ(wiresafe(shown.substr(std::string("https://h").size())), request.target);
  EXPECT_EQ(
      0u, request.target.find("/ebook/web/search/search4HomePage?keywords=%E4%B8%AD%20c%23%0D%&"));
}

TEST(BuildHeader, SevenHeadersInOrderWithASafeReferer) {
  const Header header = buildheader("https://h/?k=a\tb\r\nX: y\x0b\x0c", *readhost("books.example"),
                                    "JSESSIONID=0123");
  ASSERT_EQ(7u, header.size());
  const char* names[] = {"user-agent", "referer", "Accept-Encoding", "Accept-Language",
                         "Host",       "Accept",  "Cookie"};
  for (size_t i = 0; i < header.size(); ++i) EXPECT_EQ(names[i], header[i].first);
  EXPECT_EQ("https://h/?k=a\tb%0D%0AX: y%0B%0C", header[1].second);
  EXPECT_EQ("gzip, deflate, br", header[2].second);
  EXPECT_EQ("zh-CN,zh;q=0.9", header[3].second);
  EXPECT_EQ("books.example", header[4].second);
  EXPECT_EQ("JSESSIONID=0123", header[6].second);

  const Header nocookie = buildheader("r", *readhost("books.example"), "");
  ASSERT_EQ(6u, nocookie.size());
  EXPECT_EQ("Accept", nocookie.back().first);
}

}  // namespace
}  // namespace ebooklist
