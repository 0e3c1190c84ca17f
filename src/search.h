// The search service client: the URL of one result page, its two escapings
// (printable-safe for showing and sending as referer, wire-safe for the
// request target), the browser-like header set, and the HTTPS fetch.
//
// Text in and out is UTF-8. Every failure is thrown as a Failure.

#ifndef EBOOKLIST_SEARCH_H_
#define EBOOKLIST_SEARCH_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ebooklist {

// The service's settings, read from the environment.
struct Settings {
  std::string searchhost;     // host or host:port, also the Host header
  std::string sessioncookie;  // the Cookie header's value; empty: none sent
  std::string cabundle;       // PEM file of trusted CAs; empty: system store
};

// Reads SEARCHHOST, SESSIONCOOKIE and CURL_CA_BUNDLE and checks them. Throws
// a usage Failure naming the setting when one is missing or malformed; the
// cookie's value never appears in a message. Without CURL_CA_BUNDLE, also
// checks the system's certificate file (checksystemca).
Settings readsettings();

// Throws a usage Failure that names the cure when `cafile`, the system's
// certificate file that TLS would trust without CURL_CA_BUNDLE, is missing or
// unreadable; nothing where the system has no such file (Windows' store).
void checksystemca(const std::optional<std::string>& cafile);

// True when `host` is a host name, an IPv4 address or an IPv6 address in
// brackets ("[2001:db8::1]"), any of them with ":port".
bool validhost(std::string_view host);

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

// An HTTPS connection to the search service, kept open between requests.
class Client {
 public:
  explicit Client(const Settings& settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // GETs `url` with exactly the headers of `header` over HTTP/1.1 and returns
  // the body, freed of its content coding, as UTF-8. The status is not
  // looked at. The request is sent a second time, on a new connection, only
  // when the kept-alive connection turned out to be closed before any byte
  // of the answer came; never a third time. Throws a service Failure naming
  // the host and the reason.
  std::string fetch(std::string_view url, const Header& header);

  // The HTTP status of the last answer fetch() returned.
  long status() const { return status_; }

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string searchhost_;
  std::string cabundle_;
  std::chrono::seconds stall_;  // how long a request may wait with nothing coming
  long status_ = 0;
};

}  // namespace ebooklist

#endif  // EBOOKLIST_SEARCH_H_
