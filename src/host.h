// The search service's host, as SEARCHHOST gives it, read once into a plain
// value: its name, its port, and whether the name is an IP address. The
// check of the setting, the proxy's matching, the URL and the Host header all
// take this one value, so that what the check accepted is what the others see.
//
// Text in and out is UTF-8 (a valid host is ASCII).

#ifndef EBOOKLIST_HOST_H_
#define EBOOKLIST_HOST_H_

#include <optional>
#include <string>
#include <string_view>

namespace ebooklist {

struct Host {
  std::string name;      // a host name or address, an IPv6 address without its brackets
  std::string port;      // as written; empty when none is written, which means 443
  bool address = false;  // `name` is an IPv4 or IPv6 address, as inet_pton reads one
  bool ipv6 = false;     // `name` is an IPv6 address, written in brackets

  bool operator==(const Host&) const = default;
  bool empty() const { return name.empty(); }
  // The port to connect to: the one written, else 443.
  std::string portnumber() const { return port.empty() ? std::string("443") : port; }
  // The host as written: "name", "name:port", "[v6]" or "[v6]:port"; also
  // the Host header's value.
  std::string authority() const;
  // "https://" and the authority: where the result pages are asked for.
  std::string origin() const;
};

// `text` read as a host: a host name, an IPv4 address or an IPv6 address in
// brackets ("[2001:db8::1]"), any of them with ":port". Nothing when it is
// none of these.
std::optional<Host> readhost(std::string_view text);

// True when `port` is a port number, 1 to 65535, in decimal digits only.
bool validport(std::string_view port);

}  // namespace ebooklist

#endif  // EBOOKLIST_HOST_H_
