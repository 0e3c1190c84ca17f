#include "settings.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "failure.h"
#include "messages.h"
#include "platform.h"
#include "text.h"

namespace ebooklist {

namespace {

bool isdigitchar(char c) { return c >= '0' && c <= '9'; }

bool validlabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    bool alnum = isdigitchar(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && c != '-') return false;
  }
  return true;
}

// An IPv6 address as written between the brackets of a URL; a zone such as
// "%eth0" is not taken.
bool validipv6(std::string_view address) {
  if (address.empty() || address.size() > 45) return false;
  for (char c : address) {
    bool hex = isdigitchar(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') return false;
  }
  // curl's URL parser checks the address itself, the same on every system.
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  if (!url) throw std::bad_alloc();
  const std::string text = "https://[" + std::string(address) + "]/";
  return curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
}

std::string setting(const char* name) { return getsetting(name).value_or(std::string()); }

// A setting's value in a message: as typed, with only its control characters
// made visible.
std::string shown(std::string_view value) { return showcontrols(settingtext(value)); }

}  // namespace

bool validport(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!isdigitchar(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value != 0 && value <= 65535;
}

bool validhost(std::string_view host) {
  std::string_view name = host;
  if (!host.empty() && host.front() == '[') {
    // An IPv6 literal, in brackets as in a URL, maybe with a port after.
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !validport(rest.substr(1)))) return false;
    return validipv6(host.substr(1, close - 1));
  }
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    if (!validport(host.substr(colon + 1))) return false;
    name = host.substr(0, colon);
  }
  if (name.empty() || name.size() > 253) return false;
  if (name.back() == '.') name.remove_suffix(1);  // a fully qualified name
  while (true) {
    size_t dot = name.find('.');
    if (!validlabel(name.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    name.remove_prefix(dot + 1);
  }
}

Settings readsettings() {
  Settings settings;
  settings.searchhost = setting("SEARCHHOST");
  if (settings.searchhost.empty()) {
    throw Failure{kUsage, msg("SEARCHHOST is not set: set it to the search service's host name, "
                              "for example {command}",
                              {{"command", settingcommand("SEARCHHOST", "books.example.com")}})};
  }
  if (!validhost(settings.searchhost)) {
    throw Failure{kUsage, msg("SEARCHHOST \"{value}\" is not a host name or host:port",
                              {{"value", shown(settings.searchhost)}})};
  }
  settings.sessioncookie = setting("SESSIONCOOKIE");
  for (unsigned char c : settings.sessioncookie) {
    if (c < 0x20 || c == 0x7F) {
      throw Failure{kUsage, msg("SESSIONCOOKIE holds a control character, which cannot go "
                                "into a request header")};
    }
  }
  settings.cabundle = setting("CURL_CA_BUNDLE");
  if (!settings.cabundle.empty() && !readablefile(settings.cabundle)) {
    throw Failure{kUsage, msg("CURL_CA_BUNDLE \"{value}\" is not a readable file",
                              {{"value", shown(settings.cabundle)}})};
  }
  if (settings.cabundle.empty()) checksystemca(systemcafile());
  return settings;
}

void checksystemca(const std::optional<std::string>& cafile) {
  if (!cafile || readablefile(*cafile)) return;
  throw Failure{kUsage, msg("the system's certificate file {file} is missing: install the "
                            "package ca-certificates, or set CURL_CA_BUNDLE to a PEM file of "
                            "certificate authorities",
                            {{"file", shown(*cafile)}})};
}

std::chrono::seconds stalltime() {
  if (const std::optional<std::string> value = getsetting("EBOOKLIST_TEST_STALL_SECONDS")) {
    char* end = nullptr;
    long seconds = std::strtol(value->c_str(), &end, 10);
    if (end != value->c_str() && *end == '\0' && seconds > 0) return std::chrono::seconds(seconds);
  }
  return std::chrono::seconds(120);
}

}  // namespace ebooklist
