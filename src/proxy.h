// Which proxy, if any, a run reaches the search service through: decided once,
// before the first request, from the environment as curl documents it and,
// on Windows, from the system's proxy settings; and how a proxy is named in a
// message, never with its password.
//
// Text in and out is UTF-8. A proxy URL that cannot be used is a usage
// Failure that shows the URL with its credentials hidden.

#ifndef EBOOKLIST_PROXY_H_
#define EBOOKLIST_PROXY_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host.h"
#include "platform.h"

namespace ebooklist {

// The source named for a proxy that comes from the system's settings.
inline constexpr std::string_view kSystemSettings = "Windows' settings";

// The proxy of a run. An empty `url` means a direct connection.
struct Proxy {
  std::string url;           // with its scheme, handed to the HTTP client as it is
  std::string source;        // the variable it came from, or kSystemSettings
  std::string scheme;        // "http", "https", "socks4", "socks4a", "socks5", "socks5h"
  std::string address;       // "host:port" for messages, controls made visible
  bool credentials = false;  // the URL holds a user name (and password)
  // What decided it: nothing was set, no_proxy named the host, a variable,
  // or the system's settings.
  enum Decided { kNothingSet, kNoProxy, kVariable, kSystem };
  Decided decided = kNothingSet;

  bool direct() const { return url.empty(); }
  bool socks() const { return scheme.rfind("socks", 0) == 0; }
};

// An environment variable's value, or nothing when it is unset.
using Lookup = std::function<std::optional<std::string>(const char* name)>;

// What the environment decides for the search service at `searchhost`, as
// curl does for an
// https URL: no_proxy (or NO_PROXY) naming the host means none; then
// https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, the first that is set and
// not empty; a proxy without a scheme is taken as http://. Nothing when no
// variable decides, and the system's settings are to. Throws a usage Failure
// when the proxy URL cannot be used.
std::optional<Proxy> environmentproxy(const Lookup& environment, const Host& searchhost);

// The proxy that the system's settings `system` give for `searchhost`: none
// when its bypass list names the host. Throws a usage Failure when the proxy
// cannot be used.
Proxy systemsproxy(const SystemProxy& system, const Host& searchhost);

// The two in turn: `system` is asked only when no variable decides.
Proxy chooseproxy(const Lookup& environment, const Host& searchhost,
                  const std::function<SystemProxy()>& system);

// Reads the proxy value `value` that came from `source`. Throws a usage
// Failure, the value shown with its credentials hidden, when it cannot be
// used: an unknown scheme, no host, a port out of range, a control
// character, or a character that must be written as %XX in the user name or
// password.
Proxy readproxy(std::string_view value, std::string_view source);

// `value`, a proxy URL as it was given, for a message: "user:***@" in place
// of the credentials ("***@" without a user name), controls made visible.
std::string shownproxy(std::string_view value);

// Where a proxy came from, for a message: the variable's name, or Windows'
// settings in the user's language.
std::string sourcename(std::string_view source);

// The proxy of a run named for a message, without its credentials: "the
// proxy 127.0.0.1:3128 from https_proxy", in the user's language.
std::string proxyname(const Proxy& proxy);

// `text` (a message of the HTTP client) with every credential of `proxy`
// written as "***".
std::string hidecredentials(std::string text, const Proxy& proxy);

// True when curl's no_proxy list `list` names `host` (without port, in
// brackets or not): "*", the host itself, a domain that holds it
// (".example.com" or "example.com" for www.example.com), or an IPv4 or IPv6
// address or CIDR range that holds it ("/0" means the address alone, as in
// curl). Letter case is ignored; commas and spaces separate.
bool noproxymatch(std::string_view list, std::string_view host);

// The proxy that Windows' proxy list `list` gives for https URLs, as a URL:
// the "https=" entry, else the "socks=" one (socks4://), else an entry for
// every scheme; nothing when there is none.
std::optional<std::string> windowsproxy(std::string_view list);

// True when Windows' bypass list `bypass` names `host` reached on `port`:
// an entry with * wildcards matches the host, or host:port when it names a
// port; <local> matches any name without a dot; loopback names and
// addresses are bypassed unless the list holds <-loopback>.
bool windowsbypass(std::string_view bypass, std::string_view host, std::string_view port);

// A line for standard error when http_proxy (or HTTP_PROXY) is set and the
// run goes direct because nothing that applies to https URLs is set (or the
// system's settings say so); nothing otherwise, as when no_proxy names the
// host, where no proxy variable would apply either.
std::optional<std::string> httpproxynote(const Lookup& environment, const Proxy& chosen);

}  // namespace ebooklist

#endif  // EBOOKLIST_PROXY_H_
