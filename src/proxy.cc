/*
 * Decides whether a run reaches the search host directly or through a proxy, and turns a proxy as
 * the environment or the system's settings spell it into a checked Proxy. chooseproxy() asks the
 * environment first and the system only when the environment decides nothing; a proxy from either
 * goes through readproxy(), which throws a Failure for a value it cannot use. readproxy(),
 * shownproxy() and hidecredentials() all rely on cut() for where the credentials end, so a change
 * there also changes what messages mask. The cut parts are views into the string they came from,
 * which must outlive them. Nothing is remembered between calls.
 */
#include "proxy.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "failure.h"
#include "host.h"
#include "messages.h"
#include "text.h"

namespace ebooklist {

namespace {

// In order of precedence: firstset() takes the first one with a value, so the variables for https
// alone come before those for every scheme, and lower case before upper case.
constexpr std::array<const char*, 4> kHttpsVariables = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                                        "ALL_PROXY"};

bool equalfold(std::string_view a, std::string_view b) { return asciilower(a) == asciilower(b); }

// The value of the first of `names` that is set and not empty, and its name.
std::optional<std::pair<std::string, std::string>> firstset(
    const Lookup& environment, std::initializer_list<const char*> names) {
  // An empty variable counts as unset: with https_proxy="" and ALL_PROXY=p:80 the result is
  // ALL_PROXY's.
  for (const char* name : names) {
    std::optional<std::string> value = environment(name);
    if (value && !value->empty()) return std::make_pair(std::string(name), *value);
  }
  return std::nullopt;
}

// A proxy URL cut into its parts, as written. The credentials run from after
// the scheme to the last "@", so that an "@", "#", "/" or space left
// unencoded in a password stays inside them and never counts as the host.
struct Parts {
  std::string_view scheme;       // empty when none is written
  std::string_view credentials;  // empty when there is no "@"
  bool hascredentials = false;
  std::string_view hostport;  // up to the first "/", "?" or "#" after the host
};

// A colon, "/" and "@" are not among these, which is how cut() tells a scheme from a password that
// happens to hold "://".
bool schemechar(char c) {
  return isdigitchar(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
         c == '-' || c == '.';
}

Parts cut(std::string_view value) {
  Parts parts;
  std::string_view rest = value;
  const size_t mark = value.find("://");
  if (mark != std::string_view::npos && mark > 0) {
    const std::string_view scheme = value.substr(0, mark);
    bool plain = true;
    for (char c : scheme) plain = plain && schemechar(c);
    if (plain) {
      parts.scheme = scheme;
      rest = value.substr(mark + 3);
    }
  }
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    parts.hascredentials = true;
    parts.credentials = rest.substr(0, at);
    rest.remove_prefix(at + 1);
  }
  parts.hostport = rest.substr(0, rest.find_first_of("/?#"));
  return parts;
}

// The host and port of `hostport` ("host", "host:port", "[v6]:port").
struct HostPort {
  std::string_view host;
  // Nothing when no colon follows the host; an empty string when the colon is there with nothing
  // after it, as in "host:".
  std::optional<std::string_view> port;
  bool wellformed = true;  // one colon at most outside brackets
};

HostPort splithostport(std::string_view hostport) {
  HostPort result;
  if (!hostport.empty() && hostport.front() == '[') {
    const size_t close = hostport.find(']');
    if (close == std::string_view::npos) {
      // Without the closing bracket no colon can be told apart as the port's, so everything counts
      // as the host.
      result.host = hostport;
      result.wellformed = false;
      return result;
    }
    // The brackets stay part of the host: "[::1]:8080" gives "[::1]" and "8080". readproxy() looks
    // for the leading bracket.
    result.host = hostport.substr(0, close + 1);
    const std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') result.wellformed = false;
      result.port = rest.substr(1);
    }
    return result;
  }
  const size_t colon = hostport.find(':');
  // Without a colon the count is npos, and substr() then takes the whole text.
  result.host = hostport.substr(0, colon);
  if (colon != std::string_view::npos) {
    result.port = hostport.substr(colon + 1);
    if (result.port->find(':') != std::string_view::npos) result.wellformed = false;
  }
  return result;
}

// Expects the scheme in lower case, as readproxy() stores it. The port goes only into the address
// that messages show, not into the URL.
std::string defaultport(std::string_view scheme) {
  // curl's defaults: 443 for a proxy spoken to over TLS, 1080 for any other.
  return scheme == "https" ? "443" : "1080";
}

bool hascontrol(std::string_view text) {
  // Read as unsigned char because the bytes of a non-ASCII character, 0x80 and above, would be
  // negative in a signed char and pass for control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Percent-decodes `text`; a "%" not followed by two hexadecimal digits stays.
std::string percentdecoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (isdigitchar(c)) return c - '0';
    c = asciilower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An IPv4 address in dotted decimal, as a number.
std::optional<std::uint32_t> ipv4(std::string_view text) {
  const std::optional<std::array<unsigned char, 4>> bytes = ipv4bytes(std::string(text));
  if (!bytes) return std::nullopt;
  std::uint32_t address = 0;
  for (unsigned char byte : *bytes) address = (address << 8) | byte;
  return address;
}

// `text` matched against the pattern `pattern`, in which "*" stands for any
// run of characters; letter case is ignored.
bool wildcardmatch(std::string_view pattern, std::string_view text) {
  // Greedy matching with one point of return: `star` is the last "*" seen and `resume` where the
  // text after its run begins. On a mismatch that run grows by one character and matching starts
  // again behind the "*". "*.cn" against "a.cn.cn" first stops at the inner ".cn" with text left
  // over, then moves on to the last one and matches. Earlier stars need no second try, since the
  // later one can take up whatever they leave.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && asciilower(pattern[p]) == asciilower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool isloopback(std::string_view host) {
  if (equalfold(host, "localhost") || equalfold(host, "::1")) return true;
  const std::optional<std::uint32_t> address = ipv4(host);
  return address && (*address >> 24) == 127;
}

// Passes the value through shownproxy(), so callers hand it over raw; `why` must already be
// translated. As it does not return, the checks in readproxy() need no else branch.
[[noreturn]] void unusable(std::string_view value, std::string_view source, std::string_view why) {
  throw Failure{
      kUsage, msg("the proxy {proxy} from {source} cannot be used: {reason}",
                  {{"proxy", shownproxy(value)}, {"source", sourcename(source)}, {"reason", why}})};
}

}  // namespace

// kSystemSettings is a marker and is replaced by translated words; any other source is a
// variable's name, shown as it is.
std::string sourcename(std::string_view source) {
  return source == kSystemSettings ? msg("Windows' settings") : std::string(source);
}

std::string proxyname(const Proxy& proxy) {
  return msg("the proxy {proxy} from {source}",
             {{"proxy", proxy.address}, {"source", sourcename(proxy.source)}});
}

std::string shownproxy(std::string_view value) {
  const Parts parts = cut(value);
  std::string shown;
  if (!parts.scheme.empty()) shown += std::string(parts.scheme) + "://";
  if (parts.hascredentials) {
    const size_t colon = parts.credentials.find(':');
    if (colon != std::string_view::npos) shown += std::string(parts.credentials.substr(0, colon));
    shown += colon != std::string_view::npos ? ":***@" : "***@";
  }
  // A host part with more than one colon is no host:port; what follows the
  // first colon may be a password whose "@" was forgotten.
  const HostPort hostport = splithostport(parts.hostport);
  if (hostport.wellformed) {
    shown += std::string(parts.hostport);
  } else {
    shown += std::string(hostport.host) + ":***";
  }
  return showcontrols(validutf8(shown));
}

// The checks run from the general to the particular, so that the message names the first thing to
// mend: control characters, scheme, credentials, host, port. The Proxy is filled in completely
// only after all of them pass.
Proxy readproxy(std::string_view value, std::string_view source) {
  if (hascontrol(value)) {
    unusable(value, source, msg("it holds a control character; write it again without one"));
  }
  const Parts parts = cut(value);
  Proxy proxy;
  proxy.source = std::string(source);
  // A value without a scheme, such as "proxy:3128", is an ordinary HTTP proxy.
  proxy.scheme = parts.scheme.empty() ? std::string("http") : asciilower(parts.scheme);
  static constexpr std::array<const char*, 6> kSchemes = {"http",    "https",  "socks4",
                                                          "socks4a", "socks5", "socks5h"};
  bool known = false;
  for (const char* scheme : kSchemes) known = known || proxy.scheme == scheme;
  if (!known) {
    unusable(value, source,
             msg("its scheme \"{scheme}://\" is not a proxy's; write http:// for an ordinary "
                 "proxy, or socks5h:// for a SOCKS proxy",
                 {{"scheme", showcontrols(validutf8(parts.scheme))}}));
  }
  if (parts.hascredentials) {
    for (char c : std::string_view(" @#/?")) {
      if (parts.credentials.find(c) == std::string_view::npos) continue;
      const std::string code =
          escapebytes(std::string_view(&c, 1), [](unsigned char) { return false; });
      if (c == ' ') {
        unusable(value, source,
                 msg("its user name or password holds a space, which must be written as %20; "
                     "write every special character in them as %XX"));
      }
      unusable(value, source,
               msg("its user name or password holds \"{character}\", which must be written as "
                   "{code}; write every special character in them as %XX",
                   {{"character", std::string(1, c)}, {"code", code}}));
    }
  }
  const HostPort hostport = splithostport(parts.hostport);
  const bool bracketed = !hostport.host.empty() && hostport.host.front() == '[';
  // An unclosed "[" leaves the host not well formed.
  bool goodhost = !hostport.host.empty() && hostport.wellformed;
  for (char c : hostport.host) {
    // The characters that curl refuses in a host name.
    if (std::string_view(" !\"$%&'()*+,;<=>\\^`{|}").find(c) != std::string_view::npos ||
        (!bracketed && (c == '[' || c == ']'))) {
      goodhost = false;
    }
  }
  if (!goodhost) {
    unusable(value, source,
             msg("it names no host as host:port; write it as http://host:port, with %XX for "
                 "special characters in a user name or password"));
  }
  if (hostport.port && !validport(*hostport.port)) {
    unusable(value, source,
             msg("its port \"{port}\" is not a number from 1 to 65535; write the proxy's port "
                 "there",
                 {{"port", showcontrols(validutf8(*hostport.port))}}));
  }
  std::string rest(value);
  if (!parts.scheme.empty()) rest = rest.substr(parts.scheme.size() + 3);
  proxy.url = proxy.scheme + "://" + rest;
  proxy.address = showcontrols(validutf8(hostport.host)) + ":" +
                  (hostport.port ? std::string(*hostport.port) : defaultport(proxy.scheme));
  proxy.credentials = parts.hascredentials;
  return proxy;
}

// Needed for text written elsewhere that may quote the proxy's URL or password.
std::string hidecredentials(std::string text, const Proxy& proxy) {
  const Parts parts = cut(proxy.url);
  if (!parts.hascredentials || parts.credentials.empty()) return text;
  // The order matters: the whole "user:password" goes first, so that the user name disappears with
  // it; replacing the password first would leave "user:***", which no longer matches the whole.
  std::vector<std::string> secrets = {std::string(parts.credentials)};
  const size_t colon = parts.credentials.find(':');
  if (colon != std::string_view::npos && colon + 1 < parts.credentials.size()) {
    const std::string_view password = parts.credentials.substr(colon + 1);
    secrets.emplace_back(password);
    // A library may report the password after decoding it, so "p%40ss" is also looked for as
    // "p@ss".
    secrets.push_back(percentdecoded(password));
  }
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at; (at = text.find(secret)) != std::string::npos;)
      text.replace(at, secret.size(), "***");
  }
  return text;
}

// `list` is a no_proxy value: entries separated by commas, spaces or tabs, each a name, an address
// or an address range, or "*" for every host.
bool noproxymatch(std::string_view list, std::string_view host) {
  // Brackets and a final dot are only spelling: "[::1]" is compared as "::1" and "example.com." as
  // "example.com".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  const std::optional<std::uint32_t> address = ipv4(host);
  const std::optional<std::array<unsigned char, 16>> address6 =
      address ? std::nullopt : ipv6bytes(std::string(host));
  bool matched = false;
  foreachentry(list, ", \t", [&](std::string_view entry) {
    // A return leaves only this entry's call, so once one entry has matched, the rest are passed
    // over here.
    if (matched) return;
    if (entry == "*") {
      matched = true;
      return;
    }
    const size_t slash = entry.find('/');
    // Only an address can lie in a range; for a host name an entry with a "/" goes on to the name
    // comparison below.
    if ((address || address6) && slash != std::string_view::npos) {
      // An address range in CIDR notation; "/0", as in curl, is the address
      // alone.
      const std::string_view bits = entry.substr(slash + 1);
      if (bits.size() > 3) return;
      const std::optional<std::int64_t> read = readnumber(bits, 0, 128);
      if (!read) return;
      auto count = static_cast<unsigned>(*read);
      std::string_view network = entry.substr(0, slash);
      if (address) {
        const std::optional<std::uint32_t> base = ipv4(network);
        if (!base || count > 32) return;
        if (count == 0) count = 32;
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - count);
        matched = (*address & mask) == (*base & mask);
        return;
      }
      if (network.size() >= 2 && network.front() == '[' && network.back() == ']') {
        network = network.substr(1, network.size() - 2);
      }
      const std::optional<std::array<unsigned char, 16>> base = ipv6bytes(std::string(network));
      if (!base || count > 128) return;
      if (count == 0) count = 128;
      bool same = true;
      // Bit by bit from the top of the first byte, so a prefix need not end at a byte: for "/10",
      // bits 8 and 9 are tested in the second byte with the masks 0x80 and 0x40.
      for (unsigned bit = 0; bit < count && same; ++bit) {
        const unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
        same = ((*address6)[bit / 8] & mask) == ((*base)[bit / 8] & mask);
      }
      matched = same;
      return;
    }
    if (address6 && entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') {
      entry = entry.substr(1, entry.size() - 2);
    }
    if (address6) {
      matched = equalfold(entry, host);
      return;
    }
    // A leading dot makes no difference: ".example.com" matches example.com itself as well as the
    // names below it.
    if (entry.front() == '.') entry.remove_prefix(1);
    if (entry.size() > 1 && entry.back() == '.') entry.remove_suffix(1);
    if (entry.empty()) return;
    if (equalfold(entry, host)) {
      matched = true;
    } else if (!address && host.size() > entry.size() &&
               host[host.size() - entry.size() - 1] == '.' &&
               equalfold(host.substr(host.size() - entry.size()), entry)) {
      matched = true;  // a domain that holds the host
    }
  });
  return matched;
}

std::optional<std::string> windowsproxy(std::string_view list) {
  std::optional<std::string> https, socks, every;
  foreachentry(list, "; \t", [&](std::string_view entry) {
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (!every) every = std::string(entry);
      return;
    }
    const std::string scheme = asciilower(entry.substr(0, equals));
    const std::string_view target = entry.substr(equals + 1);
    if (target.empty()) return;
    if (scheme == "https" && !https) https = std::string(target);
    if (scheme == "socks" && !socks) socks = std::string(target);
  });
  auto withscheme = [](const std::string& target, const char* scheme) {
    // A target that already names its scheme keeps it.
    return target.find("://") != std::string::npos ? target : scheme + target;
  };
  if (https) return withscheme(*https, "http://");
  // Windows speaks SOCKS version 4 to a "socks=" proxy.
  if (socks) return withscheme(*socks, "socks4://");
  if (every) return withscheme(*every, "http://");
  return std::nullopt;
}

bool windowsbypass(std::string_view bypass, std::string_view host, std::string_view port) {
  bool loopback = true;  // bypassed unless the list says <-loopback>
  bool matched = false;
  const std::string hostport = std::string(host) + ":" + std::string(port);
  foreachentry(bypass, "; \t\r\n", [&](std::string_view entry) {
    if (equalfold(entry, "<-loopback>")) {
      // Only noted here and applied after the whole list has been read, so its place does not
      // matter. It ends the built-in bypass of loopback hosts; another entry that matches such a
      // host still counts.
      loopback = false;
    } else if (equalfold(entry, "<local>")) {
      // A name without a dot is local; the test for a colon keeps IPv6 addresses, which have no
      // dots either, from counting as one.
      matched = matched || (host.find('.') == std::string_view::npos &&
                            host.find(':') == std::string_view::npos);
    } else {
      const size_t scheme = entry.find("://");
      if (scheme != std::string_view::npos) entry.remove_prefix(scheme + 3);
      if (entry.size() > 2 && entry.front() == '[') {
        // [v6] or [v6]:port: compared without the brackets.
        const size_t close = entry.find(']');
        if (close == std::string_view::npos) return;
        const std::string_view address = entry.substr(1, close - 1);
        const std::string_view rest = entry.substr(close + 1);
        matched = matched || (wildcardmatch(address, host) &&
                              (rest.empty() || (rest.front() == ':' && rest.substr(1) == port)));
        return;
      }
      const bool withport = entry.find(':') != std::string_view::npos;
      matched = matched || wildcardmatch(entry, withport ? std::string_view(hostport) : host);
    }
  });
  return matched || (loopback && isloopback(host));
}

// Nothing means that the environment leaves the choice open, which is not the same as a direct
// Proxy, the answer when no_proxy covers the host. no_proxy comes first, so an unusable
// https_proxy is no error for a host it covers.
std::optional<Proxy> environmentproxy(const Lookup& environment, const Host& searchhost) {
  if (const auto noproxy = firstset(environment, {"no_proxy", "NO_PROXY"})) {
    if (noproxymatch(noproxy->second, searchhost.name)) {
      Proxy direct;
      direct.decided = Proxy::kNoProxy;
      return direct;
    }
  }
  if (const auto variable = firstset(environment, {kHttpsVariables[0], kHttpsVariables[1],
                                                   kHttpsVariables[2], kHttpsVariables[3]})) {
    Proxy proxy = readproxy(variable->second, variable->first);
    proxy.decided = Proxy::kVariable;
    return proxy;
  }
  return std::nullopt;
}

Proxy systemsproxy(const SystemProxy& system, const Host& searchhost) {
  Proxy direct;
  direct.decided = Proxy::kSystem;
  if (system.kind == SystemProxy::kNone) return direct;
  // The bypass list belongs to the static settings only; an automatic result was already worked
  // out for the URL itself.
  if (system.kind == SystemProxy::kStatic &&
      windowsbypass(system.bypass, searchhost.name, searchhost.portnumber())) {
    return direct;
  }
  const std::optional<std::string> url = windowsproxy(system.list);
  // A list with nothing for https, such as "http=a:80", means a direct connection, still recorded
  // as the system's decision.
  if (!url) return direct;
  Proxy proxy = readproxy(*url, kSystemSettings);
  proxy.decided = Proxy::kSystem;
  return proxy;
}

// `system` is a function so that the system's settings, which may have to be waited for, are asked
// for only when the environment has not decided.
Proxy chooseproxy(const Lookup& environment, const Host& searchhost,
                  const std::function<SystemProxy()>& system) {
  if (std::optional<Proxy> proxy = environmentproxy(environment, searchhost)) return *proxy;
  return systemsproxy(system(), searchhost);
}

std::optional<std::string> httpproxynote(const Lookup& environment, const Proxy& chosen) {
  // No note when a proxy is in use, nor when no_proxy asked for the direct connection.
  if (!chosen.direct() || chosen.decided == Proxy::kNoProxy) return std::nullopt;
  const auto http = firstset(environment, {"http_proxy", "HTTP_PROXY"});
  if (!http) return std::nullopt;
  return msg(
      "{variable} is set, but it applies only to http:// addresses and the search service "
      "is reached over https://, so this run connects directly; to go through that proxy, "
      "set https_proxy to the same value",
      {{"variable", http->first}});
}

}  // namespace ebooklist
