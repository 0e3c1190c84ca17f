#include "settings.h"

#include <algorithm>
#include <utility>

#include "client.h"
#include "failure.h"
#include "messages.h"
#include "platform.h"
#include "text.h"

namespace ebooklist {

namespace {

// An unset variable and an empty one both come back as an empty string. Where the difference
// matters, getsetting is called directly.
std::string setting(const char* name) { return getsetting(name).value_or(std::string()); }

// A setting's value in a message: as typed, with only its control characters
// made visible.
std::string shown(std::string_view value) { return showcontrols(settingtext(value)); }

bool quoted(std::string_view text) {
  // At least two characters are needed, or a lone quote would count as both the opening and the
  // closing one.
  return text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
         text.back() == text.front();
}

// The end of a message about SEARCHHOST, the {how} of its sentence: how to
// give it as `host`.
std::string givehost(Source source, std::string_view host) {
  if (source == Source::kTyped) return msg("type it like this: {host}", {{"host", host}});
  return msg("set it like this: {command}", {{"command", settingcommand("SEARCHHOST", host)}});
}

// The end of a message about SESSIONCOOKIE, the {how} of its sentence: how
// to give it again.
std::string givecookie(Source source) {
  if (source == Source::kTyped) return msg("paste the value alone");
  return msg("set it like this: {command}",
             {{"command", settingcommand("SESSIONCOOKIE", "JSESSIONID=...; Hm_lvt_...")}});
}

// A variable whose name is `name` with white space around it, as cmd makes
// of "set NAME = value"; nothing when there is none.
std::optional<std::string> spacedname(std::string_view name) {
  for (const std::string& other : settingnames()) {
    if (other != name && trim(other) == name) return other;
  }
  return std::nullopt;
}

// Throws the usage Failure for a setting that is not set under `name` but
// under that name with white space around it.
void checkspacedname(const char* name) {
  const std::optional<std::string> spaced = spacedname(name);
  if (!spaced) return;
  const bool host = std::string_view(name) == "SEARCHHOST";
  const std::string raw = setting(spaced->c_str());
  const std::string value(trim(raw));
  const std::string how = !host ? givecookie(Source::kEnvironment)
                          : hostmistake(value, Source::kEnvironment)
                              ? givehost(Source::kEnvironment, "books.example.com")
                              : givehost(Source::kEnvironment, value);
  throw Failure{kUsage, msg("{name} is not set, but \"{spaced}\" is, with white space in its "
                            "name, as \"set {name} = ...\" makes it: remove the spaces around "
                            "\"=\" and {how}",
                            {{"name", name}, {"spaced", shown(*spaced)}, {"how", how}})};
}

}  // namespace

HostReading readsearchhost(std::string_view value, Source source) {
  // The host to give instead: the typed value freed of what a browser's
  // address bar or a shell adds around it.
  std::string_view host = trim(value);
  const bool spaced = host.size() != value.size();
  const bool inquotes = quoted(host);
  if (inquotes) host = trim(host.substr(1, host.size() - 2));
  bool web = false;
  for (std::string_view scheme : {"https://", "http://"}) {
    if (asciilower(host.substr(0, scheme.size())) == scheme) {
      host.remove_prefix(scheme.size());
      web = true;
    }
  }
  const size_t path = host.find_first_of("/?#");
  const bool slash = path != std::string_view::npos && path + 1 == host.size() && host[path] == '/';
  host = host.substr(0, path);
  const std::string found = shown(value);
  HostReading reading;
  if (host.empty() && source == Source::kTyped) {
    reading.mistake =
        msg("the library's host name is required: copy it from the browser's address bar, the "
            "part between \"https://\" and the next \"/\", for example books.example.com");
    return reading;
  }
  const std::optional<Host> read = readhost(host);
  if (!read) {
    reading.mistake = msg("SEARCHHOST \"{value}\" is not a host name or host:port; {how}",
                          {{"value", found}, {"how", givehost(source, "books.example.com")}});
    return reading;
  }
  const std::string how = givehost(source, host);
  if (spaced) {
    reading.mistake = msg("SEARCHHOST \"{value}\" has white space around the host name; {how}",
                          {{"value", found}, {"how", how}});
  } else if (inquotes) {
    reading.mistake =
        msg("SEARCHHOST \"{value}\" is in quotes, which are not part of a host name; {how}",
            {{"value", found}, {"how", how}});
  } else if (web) {
    reading.mistake =
        msg("SEARCHHOST \"{value}\" is a web address, and only its host name is wanted; {how}",
            {{"value", found}, {"how", how}});
  } else if (slash) {
    reading.mistake =
        msg("SEARCHHOST \"{value}\" ends in a slash, which is not part of a host name; {how}",
            {{"value", found}, {"how", how}});
  } else if (path != std::string_view::npos) {
    reading.mistake =
        msg("SEARCHHOST \"{value}\" holds a path, and only the host name is wanted; {how}",
            {{"value", found}, {"how", how}});
  } else if (!tlsmatchesaddresses() && read->address) {
    reading.mistake =
        msg("SEARCHHOST \"{value}\" is an IP address, and Windows' TLS can check the "
            "library's certificate against a host name only; {how}, with the library's host "
            "name",
            {{"value", found}, {"how", givehost(source, "books.example.com")}});
  }
  if (!reading.mistake) reading.host = *read;
  return reading;
}

std::optional<std::string> cookiemistake(std::string_view value, Source source) {
  std::string_view rest = value;
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  if (rest.find_first_of("\r\n") != std::string_view::npos) {
    return msg(
        "SESSIONCOOKIE holds several lines, as a browser's list of request headers does; "
        "take only the value of its Cookie line and {how}",
        {{"how", givecookie(source)}});
  }
  if (rest.size() != value.size()) {
    return msg(
        "SESSIONCOOKIE ends in a line break, which cannot go into a request header; give "
        "it without the line break and {how}",
        {{"how", givecookie(source)}});
  }
  if (asciilower(trim(value).substr(0, 7)) == "cookie:") {
    return msg(
        "SESSIONCOOKIE begins with the label \"Cookie:\", which the request adds itself; "
        "leave the label out and {how}",
        {{"how", givecookie(source)}});
  }
  if (quoted(trim(value))) {
    return msg(
        "SESSIONCOOKIE is in quotes, which would be sent as part of the cookie; leave the "
        "quotes out and {how}",
        {{"how", givecookie(source)}});
  }
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) {
      return msg("SESSIONCOOKIE holds a control character, which cannot go into a request header");
    }
  }
  return std::nullopt;
}

Settings readsettings(bool canask) {
  Settings settings;
  std::string searchhost = setting("SEARCHHOST");
  // Typed in an input method's full-width mode, a host is still read as the
  // ASCII it stands for.
  if (std::string ascii = halfwidth(settingtext(searchhost));
      std::all_of(ascii.begin(), ascii.end(), [](unsigned char c) { return c < 0x80; })) {
    searchhost = ascii;
  }
  if (searchhost.empty()) checkspacedname("SEARCHHOST");
  if (searchhost.empty() && !canask) {
    throw Failure{kUsage, msg("SEARCHHOST is not set: set it to the search service's host name, "
                              "for example {command}",
                              {{"command", settingcommand("SEARCHHOST", "books.example.com")}})};
  }
  if (!searchhost.empty()) {
    HostReading reading = readsearchhost(searchhost, Source::kEnvironment);
    if (reading.mistake) throw Failure{kUsage, *reading.mistake};
    settings.searchhost = std::move(reading.host);
  }
  // Read whether or not the host is still to be asked for: a cookie set is
  // kept, never asked for again.
  if (!getsetting("SESSIONCOOKIE")) checkspacedname("SESSIONCOOKIE");
  settings.sessioncookie = setting("SESSIONCOOKIE");
  if (std::optional<std::string> mistake =
          cookiemistake(settings.sessioncookie, Source::kEnvironment)) {
    throw Failure{kUsage, *mistake};
  }
  settings.cabundle = setting("CURL_CA_BUNDLE");
  if (!settings.cabundle.empty() && !readablefile(settings.cabundle)) {
    throw Failure{kUsage, msg("CURL_CA_BUNDLE \"{value}\" is not a readable file",
                              {{"value", shown(settings.cabundle)}})};
  }
  if (const std::optional<std::string> value = getsetting("EBOOKLIST_TEST_STALL_SECONDS")) {
    // Up to a day, so that the time in nanoseconds cannot overflow.
    if (const std::optional<std::int64_t> seconds = readnumber(*value, 1, 86400)) {
      settings.stall = std::chrono::seconds(*seconds);
    }
  }
  return settings;
}

void checksystemca(const std::optional<std::string>& cafile) {
  // No path means there is nothing to check, so only a named file that cannot be read is an error.
  if (!cafile || readablefile(*cafile)) return;
  throw Failure{kUsage, msg("the system's certificate file {file} is missing: install the "
                            "package ca-certificates, or set CURL_CA_BUNDLE to a PEM file of "
                            "certificate authorities",
                            {{"file", shown(*cafile)}})};
}

}  // namespace ebooklist
