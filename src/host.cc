#include "host.h"

#include "platform.h"
#include "text.h"

namespace ebooklist {

namespace {

bool validlabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    bool alnum = isdigitchar(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && c != '-') return false;
  }
  return true;
}

bool validname(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  if (name.back() == '.') name.remove_suffix(1);  // a fully qualified name
  while (true) {
    size_t dot = name.find('.');
    if (!validlabel(name.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    name.remove_prefix(dot + 1);
  }
}

// An IPv6 address as written between the brackets of a URL; a zone such as
// "%eth0" is not taken.
bool validipv6(std::string_view address) {
  if (address.empty() || address.size() > 45) return false;
  for (char c : address) {
    bool hex = isdigitchar(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') return false;
  }
  return ipv6bytes(std::string(address)).has_value();
}

}  // namespace

bool validport(std::string_view port) { return port.size() <= 5 && readnumber(port, 1, 65535); }

std::optional<Host> readhost(std::string_view text) {
  Host host;
  std::string_view name = text;
  if (!text.empty() && text.front() == '[') {
    // An IPv6 literal, in brackets as in a URL, maybe with a port after.
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !validport(rest.substr(1)))) return std::nullopt;
    name = text.substr(1, close - 1);
    if (!validipv6(name)) return std::nullopt;
    host.ipv6 = true;
    if (!rest.empty()) host.port = std::string(rest.substr(1));
  } else {
    const size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
      if (!validport(text.substr(colon + 1))) return std::nullopt;
      host.port = std::string(text.substr(colon + 1));
      name = text.substr(0, colon);
    }
    if (!validname(name)) return std::nullopt;
  }
  host.name = std::string(name);
  host.address = host.ipv6 || ipv4bytes(host.name).has_value();
  return host;
}

std::string Host::authority() const {
  std::string text = ipv6 ? "[" + name + "]" : name;
  if (!port.empty()) text += ":" + port;
  return text;
}

std::string Host::origin() const { return "https://" + authority(); }

}  // namespace ebooklist
