#include "search.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <string>

#include "failure.h"

namespace ebooklist {
namespace {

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
                           "a-b.example.", "x:65535"}) {
    EXPECT_TRUE(validhost(good)) << good;
  }
  for (const char* bad :
       {"", ":80", "host:", "host:0", "host:65536", "host:80x", "a b", "host/path", "https://host",
        "user@host", "-a.example", "a..b", "host\r\nX: y", "a:b:c"}) {
    EXPECT_FALSE(validhost(bad)) << bad;
  }
}

// Sets the three settings for one test and restores the environment after.
class SettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("SEARCHHOST");
    unsetenv("SESSIONCOOKIE");
    unsetenv("CURL_CA_BUNDLE");
  }
  static Status failure() {
    try {
      readsettings();
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string::npos, failure.message.find("SECRET")) << failure.message;
      return failure.status;
    }
    return kCompleted;
  }
};

TEST_F(SettingsTest, ReportsEachBadSettingAsAUsageProblem) {
  unsetenv("SEARCHHOST");
  EXPECT_EQ(kUsage, failure());
  setenv("SEARCHHOST", "not a host", 1);
  EXPECT_EQ(kUsage, failure());
  setenv("SEARCHHOST", "localhost:8443", 1);
  setenv("SESSIONCOOKIE", "JSESSIONID=SECRET\r\nX-Injected: 1", 1);
  EXPECT_EQ(kUsage, failure());
  setenv("SESSIONCOOKIE", "JSESSIONID=SECRET", 1);
  setenv("CURL_CA_BUNDLE", "/nonexistent/ca.pem", 1);
  EXPECT_EQ(kUsage, failure());
  unsetenv("CURL_CA_BUNDLE");
  EXPECT_EQ(kCompleted, failure());
  const Settings settings = readsettings();
  EXPECT_EQ("localhost:8443", settings.searchhost);
  EXPECT_EQ("JSESSIONID=SECRET", settings.sessioncookie);
}

// Compresses `text` with zlib in the wrapping that `windowbits` selects: 15
// zlib, -15 raw deflate, 31 gzip.
std::string zcompress(const std::string& text, int windowbits) {
  z_stream stream{};
  EXPECT_EQ(Z_OK, deflateInit2(&stream, 9, Z_DEFLATED, windowbits, 8, Z_DEFAULT_STRATEGY));
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string brcompress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_DEFAULT_MODE, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(DecodeBody, UndoesEachCodingAndFindsBodiesThatAreBrokenOrCutShort) {
  std::string page = "共1本 toview('1')\n  title=\"书\" ";
  for (int i = 0; i < 12; ++i) page += page;  // large enough for several buffers
  const std::string gzip = zcompress(page, 31);
  struct Case {
    std::string codings;
    std::string body;
    const char* wrong;  // nullptr: decodes to `page`
  } cases[] = {
      {"", page, nullptr},
      {"identity", page, nullptr},
      {"gzip", gzip, nullptr},
      {"GZIP", gzip, nullptr},
      {"x-gzip", gzip, nullptr},
      {"deflate", zcompress(page, 15), nullptr},
      {"deflate", zcompress(page, -15), nullptr},
      {"br", brcompress(page), nullptr},
      {"gzip, br", brcompress(gzip), nullptr},
      {"gzip", gzip.substr(0, gzip.size() / 2), "its gzip data ends early"},
      {"gzip", gzip.substr(0, gzip.size() - 4), "its gzip data ends early"},
      {"gzip", page, "its gzip data is corrupt"},
      {"deflate", page, "its deflate data is corrupt"},
      {"br", gzip, "its br data is corrupt"},
      {"br", brcompress(page).substr(0, 20), "its br data ends early"},
      {"zstd", page, "its content coding \"zstd\" was not asked for"},
      // gunzip reads members one after the other as one body
      {"gzip", zcompress(page.substr(0, 100), 31) + zcompress(page.substr(100), 31), nullptr},
      {"gzip", gzip + "<html>", "its gzip data is followed by other data"},
      {"deflate", zcompress(page, 15) + "x", "its deflate data is followed by other data"},
      {"br", brcompress(page) + "x", "its br data is followed by other data"},
  };
  for (Case& c : cases) {
    std::optional<std::string> wrong = decodebody(c.codings, c.body);
    if (c.wrong == nullptr) {
      EXPECT_FALSE(wrong) << c.codings << ": " << *wrong;
      EXPECT_EQ(page, c.body) << c.codings;
    } else {
      EXPECT_EQ(c.wrong, wrong.value_or("decoded")) << c.codings;
    }
  }
  std::string empty;
  EXPECT_FALSE(decodebody("gzip", empty));

  // A body that decodes to more than the limit is refused, in any coding.
  for (std::string codings : {"gzip", "deflate", "br"}) {
    const std::string coded =
        codings == "br" ? brcompress(page) : zcompress(page, codings == "gzip" ? 31 : 15);
    std::string body = coded;
    EXPECT_EQ("it is larger than " + std::to_string(page.size() - 1) + " bytes decoded",
              decodebody(codings, body, page.size() - 1).value_or("decoded"));
    body = coded;
    EXPECT_FALSE(decodebody(codings, body, page.size())) << codings;
  }
}

}  // namespace
}  // namespace ebooklist
