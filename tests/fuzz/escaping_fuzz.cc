// Fuzzes the keyword's way into a request: any bytes as the keyword, through
// the search URL, the printable-safe escaping (shown and sent as referer), the
// wire escaping and the request for the page (its target), and the header
// set.
//
// The first byte picks the page number; the rest is the keyword.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzzcheck.h"
#include "search.h"

namespace {

using fuzzcheck::check;

constexpr std::string_view kHost = "books.example.com:8443";
constexpr std::string_view kCookie =
    "JSESSIONID=0123456789ABCDEF0123456789ABCDEF; "
    "Hm_lvt_0123456789abcdef0123456789abcdef=1600000000; "
    "Hm_lpvt_0123456789abcdef0123456789abcdef=1600000001";
constexpr std::string_view kPath = "/ebook/web/search/search4HomePage";

constexpr std::int64_t kPages[] = {1,
                                   0,
                                   -2,
                                   37,
                                   std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::int64_t>::min()};

bool printable(unsigned char byte) {
  return (byte >= 0x20 && byte <= 0x7E) || (byte >= 0x09 && byte <= 0x0D);
}

bool onthewire(unsigned char byte) { return byte > 0x20 && byte < 0x7F && byte != '#'; }

// True when `escaped` is `original` with some of its bytes written as %XX
// (upper-case hex) and the others as they are; counts the escapes.
bool escapesof(std::string_view original, std::string_view escaped, size_t& count) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  count = 0;
  size_t j = 0;
  for (unsigned char byte : original) {
    if (j < escaped.size() && static_cast<unsigned char>(escaped[j]) == byte) {
      ++j;
      continue;
    }
    const char code[] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    if (escaped.substr(j, 3) != std::string_view(code, 3)) return false;
    j += 3;
    ++count;
  }
  return j == escaped.size();
}

// Parses `url` with libcurl's own URL parser, as the request will be, and
// checks that it goes to the right place and carries the whole query.
void checkparsed(const std::string& url, std::string_view query) {
  CURLU* handle = curl_url();
  check(curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK,
        "libcurl cannot parse the request target", url);
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string out = "(none)";
    if (curl_url_get(handle, which, &value, 0) == CURLUE_OK) out = value;
    curl_free(value);
    return out;
  };
  check(part(CURLUPART_SCHEME) == "https", "the request is not https", url);
  check(part(CURLUPART_HOST) + ":" + part(CURLUPART_PORT) == kHost,
        "the request goes to another host", url);
  check(part(CURLUPART_PATH) == kPath, "the request has another path", url);
  check(part(CURLUPART_QUERY) == query, "the request's query is cut or changed", url);
  check(part(CURLUPART_FRAGMENT) == "(none)", "the request target has a fragment", url);
  curl_url_cleanup(handle);
}

void checkheader(const ebooklist::Header& header, std::string_view referer) {
  static constexpr const char* kNames[] = {
      "user-agent", "referer", "Accept-Encoding", "Accept-Language", "Host", "Accept", "Cookie"};
  check(header.size() == 7, "the header set does not have seven headers");
  for (size_t i = 0; i < header.size(); ++i) {
    check(header[i].first == kNames[i], "a header is out of place", header[i].first);
    for (unsigned char byte : header[i].second) {
      check(byte == '\t' || (byte >= 0x20 && byte != 0x7F),
            "a header value holds a control character", header[i].second);
    }
  }
  check(header[4].second == kHost, "the Host header is not the host", header[4].second);
  check(header[6].second == kCookie, "the Cookie header is not the cookie", header[6].second);
  size_t escapes = 0;
  check(escapesof(referer, header[1].second, escapes),
        "the referer is not the escaped URL with some bytes escaped", header[1].second);
  size_t controls = 0;
  for (unsigned char byte : referer) controls += (byte < 0x20 && byte != '\t') || byte == 0x7F;
  check(escapes == controls, "the referer escapes more than its controls", header[1].second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::int64_t page = kPages[data[0] % std::size(kPages)];
  const std::string_view keyword(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string url = ebooklist::searchurl(*ebooklist::readhost(kHost), keyword, page);
  const std::string prefix = "https://" + std::string(kHost) + std::string(kPath) + "?keywords=";
  const std::string tail = "&currentPage=" + std::to_string(page) + "&countsOfPerPage=15";
  check(url.starts_with(prefix + std::string(keyword) + "&keywords4srch=&"),
        "the keyword is not the first parameter, as typed", url);
  check(url.ends_with("&keywords=python&tst=m5&orderColumn=score&orderType=DESC" + tail),
        "the URL does not end with the page and the page size", url);

  // Printable-safe: exactly the bytes outside printable ASCII and the five
  // white-space controls are escaped, and nothing else.
  const std::string shown = ebooklist::printablesafe(url);
  size_t escapes = 0;
  check(escapesof(url, shown, escapes), "printablesafe is not the URL with bytes escaped", shown);
  size_t unprintable = 0;
  for (unsigned char byte : url) unprintable += !printable(byte);
  check(escapes == unprintable, "printablesafe escaped a byte it should keep", shown);
  for (unsigned char byte : shown) {
    check(printable(byte), "printablesafe left a byte that is not printable", shown);
  }

  // Wire-safe: nothing that could end or cut the request target, and the
  // printable-safe escapes pass through, so that both ways agree on the wire.
  const std::string wire = ebooklist::wiresafe(url);
  for (unsigned char byte : wire) {
    check(onthewire(byte), "wiresafe left a byte that may not stand in a request target", wire);
  }
  check(escapesof(url, wire, escapes), "wiresafe is not the URL with bytes escaped", wire);
  check(ebooklist::wiresafe(shown) == wire, "wiresafe(printablesafe(url)) != wiresafe(url)", wire);
  check(ebooklist::wiresafe(wire) == wire, "wiresafe escapes its own output again", wire);
  const std::string query = wire.substr(prefix.size() - std::string_view("keywords=").size());
  check(query.ends_with(tail), "the wire URL lost the page number", wire);
  checkparsed(wire, query);

  // What goes out for the page: the wire URL's target, sent to the host.
  const ebooklist::Request request = ebooklist::searchrequest(keyword, page);
  check(request.page == page, "the request names another page", std::to_string(request.page));
  check("https://" + std::string(kHost) + request.target == wire,
        "the request's target is not the wire URL's", request.target);

  // The header set, with the shown URL as referer (as the run builds it) and
  // with the raw one, which holds every control the keyword held.
  const ebooklist::Host host = *ebooklist::readhost(kHost);
  checkheader(ebooklist::buildheader(shown, host, kCookie), shown);
  checkheader(ebooklist::buildheader(url, host, kCookie), url);
  return 0;
}
