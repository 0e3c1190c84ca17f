#include "search.h"

#include "text.h"

namespace ebooklist {

namespace {

constexpr std::string_view kPath = "/ebook/web/search/search4HomePage?keywords=";
// The fixed part holds a second keywords parameter, always python, whatever keyword the caller
// gives. It ends in "currentPage=", so the page number must be appended directly after it.
constexpr std::string_view kQuery =
    "&keywords4srch=&isbn4srch=&clc14srch=&clc24srch=&clc34srch="
    "&startDate4srch=&endDate4srch=&queryType=single&formReq=yes&classGrade="
    "&class4srch=&clc4srch=&keywords=python&tst=m5&orderColumn=score"
    "&orderType=DESC&currentPage=";
constexpr std::string_view kPageSize = "&countsOfPerPage=";

constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/79.0.3945.130 Safari/537.36";
constexpr char kAccept[] =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/"
    "apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.9";

// The path and query of result page `page` for `keyword`, the keyword put in
// unescaped.
std::string searchpath(std::string_view keyword, std::int64_t page) {
  std::string path(kPath);
  path += keyword;
  path += kQuery;
  path += std::to_string(page);
  path += kPageSize;
  path += std::to_string(kBooksPerPage);
  return path;
}

}  // namespace

std::string searchurl(const Host& searchhost, std::string_view keyword, std::int64_t page) {
  return searchhost.origin() + searchpath(keyword, page);
}

Request searchrequest(std::string_view keyword, std::int64_t page) {
  // The whole path is escaped, not the keyword alone, so "&" and "%" in a keyword stay as typed:
  // "a b%" goes out as "a%20b%".
  return Request{wiresafe(searchpath(keyword, page)), page};
}

std::string printablesafe(std::string_view url) {
  return escapebytes(url, [](unsigned char byte) {
    return (byte >= 0x20 && byte <= 0x7E) || (byte >= 0x09 && byte <= 0x0D);
  });
}

std::string wiresafe(std::string_view url) {
  return escapebytes(url, [](unsigned char byte) {
    if (byte <= 0x20 || byte >= 0x7F) return false;
    static constexpr std::string_view kNotInTarget = "\"#<>[\\]^`{|}";
    // Reached only for bytes 0x21 to 0x7E; one is kept when it is not in the list.
    return kNotInTarget.find(static_cast<char>(byte)) == std::string_view::npos;
  });
}

Header buildheader(std::string_view referer, const Host& searchhost,
                   std::string_view sessioncookie) {
  // A TAB may stand in a header value; any other control would end the line.
  std::string safereferer = escapebytes(
      referer, [](unsigned char byte) { return byte == '\t' || (byte >= 0x20 && byte != 0x7F); });
  Header header = {
      {"user-agent", kUserAgent},
      {"referer", std::move(safereferer)},
      {"Accept-Encoding", "gzip, deflate, br"},
      {"Accept-Language", "zh-CN,zh;q=0.9"},
      {"Host", searchhost.authority()},
      {"Accept", kAccept},
  };
  if (!sessioncookie.empty()) header.emplace_back("Cookie", sessioncookie);
  return header;
}

}  // namespace ebooklist
