// The request for one result page: its URL, the URL's two escapings
// (printable-safe for showing and sending as referer, wire-safe for the
// request target), and the browser-like header set. Pure functions of their
// arguments; client.h sends what they build.
//
// Text in and out is UTF-8.

#ifndef EBOOKLIST_SEARCH_H_
#define EBOOKLIST_SEARCH_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings.h"

namespace ebooklist {

// Books on a result page: the page size every request asks for, and the
// divisor of the page plan.
inline constexpr std::int64_t kBooksPerPage = 15;

// The URL of result page `page` for `keyword`, the keyword put in unescaped.
std::string searchurl(std::string_view searchhost, std::string_view keyword, std::int64_t page);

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
// line can be split; no Cookie header is included when `sessioncookie` is
// empty.
Header buildheader(std::string_view referer, const Settings& settings);

}  // namespace ebooklist

#endif  // EBOOKLIST_SEARCH_H_
