// The request for one result page: its URL, the URL's two escapings
// (printable-safe for showing and sending as referer, wire-safe for the
// request target), what goes out for a page, and the browser-like header
// set. Pure functions of their arguments; client.h sends what they build.
//
// Text in and out is UTF-8.

#ifndef EBOOKLIST_SEARCH_H_
#define EBOOKLIST_SEARCH_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host.h"

namespace ebooklist {

// Books on a result page: the page size every request asks for, and the
// divisor of the page plan.
inline constexpr std::int64_t kBooksPerPage = 15;

// The URL of result page `page` for `keyword`, the keyword put in unescaped.
std::string searchurl(const Host& searchhost, std::string_view keyword, std::int64_t page);

// What goes out for one result page: the request target, path and query made
// wire-safe, for the client to send to the host it holds; and the page number
// it asks for, for the client's messages.
struct Request {
  std::string target;
  std::int64_t page = 0;

  bool operator==(const Request&) const = default;
};

// The request for result page `page` of `keyword`: the target of
// searchurl(), the same whether the URL was made printable-safe first or not.
Request searchrequest(std::string_view keyword, std::int64_t page);

// Writes every byte of `url` that is not printable ASCII or one of TAB, LF,
// VT, FF, CR as %XX with upper-case hex; "%" and the rest stay as they are.
std::string printablesafe(std::string_view url);

// Writes every byte that may not stand in a request target as %XX: controls,
// space, DEL, non-ASCII bytes and the delimiters " # < > [ \ ] ^ ` { | }.
// "%", "&" and "=" stay as they are, so printablesafe's escapes pass through.
std::string wiresafe(std::string_view url);

using Header = std::vector<std::pair<std::string, std::string>>;

// The seven request headers in the order they go out. The referer's line
// breaks and other controls but TAB are written as %XX so that no header
// line can be split; the Host header is `searchhost` as written; no Cookie header is
// included when `sessioncookie` is empty.
Header buildheader(std::string_view referer, const Host& searchhost,
                   std::string_view sessioncookie);

}  // namespace ebooklist

#endif  // EBOOKLIST_SEARCH_H_
