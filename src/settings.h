// The search service's settings, read from the environment and checked
// before the run asks or sends anything: the host, the session cookie, the
// file of trusted certificate authorities. Where the host is not set and the
// console can ask, the host and cookie are typed after the banner instead
// and checked by the same rules (hostmistake, cookiemistake).
//
// Text in and out is UTF-8. Every failure is thrown as a usage Failure that
// names the setting; the cookie's value never appears in a message.

#ifndef EBOOKLIST_SETTINGS_H_
#define EBOOKLIST_SETTINGS_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "host.h"

namespace ebooklist {

// The service's settings, read from the environment.
struct Settings {
  Host searchhost;            // empty until it is set or typed
  std::string sessioncookie;  // the Cookie header's value; empty: none sent
  std::string cabundle;       // PEM file of trusted CAs; empty: the system's
  // How long a request may wait with nothing coming: 120 s. A test hook,
  // EBOOKLIST_TEST_STALL_SECONDS (a whole number of seconds, 1 to 86400),
  // shortens it, so that a stall can be shown without a two-minute wait; it
  // is no setting for users.
  std::chrono::seconds stall{120};
};

// Reads SEARCHHOST, SESSIONCOOKIE, CURL_CA_BUNDLE and the stall time's test
// hook, and checks them. Throws a usage Failure naming the setting when one
// is missing or malformed; the cookie's value never appears in a message.
// With `canask`, a SEARCHHOST that is not set is no failure: `searchhost` and
// `sessioncookie` come back empty, for the driver to ask for at the console.
Settings readsettings(bool canask = false);

// Where a setting's value comes from, which decides how a message says to
// give it right: as a shell command, or as an answer typed at the question.
enum class Source { kEnvironment, kTyped };

// `value` read as SEARCHHOST: the host, or what is wrong with it as a
// message that names what was found and ends with how to give it right: a
// web address, a path, a trailing slash, white space or quotes around the
// host (the host to give instead is shown), an IP address where TLS cannot
// match a certificate to one (tlsmatchesaddresses() in client.h), or no
// host name at all.
struct HostReading {
  Host host;                           // when there is no mistake
  std::optional<std::string> mistake;  // nothing when `value` is a usable host
};
HostReading readsearchhost(std::string_view value, Source source);

// The mistake of readsearchhost(); nothing when `value` is a usable host.
inline std::optional<std::string> hostmistake(std::string_view value, Source source) {
  return readsearchhost(value, source).mistake;
}

// What is wrong with `value` as SESSIONCOOKIE, as a message that never shows
// the value: the label "Cookie:" in front, quotes around it, a line break at
// its end, several lines, another control character. Nothing when it can go
// out as the Cookie header's value, as a cookie copied from a browser can.
std::optional<std::string> cookiemistake(std::string_view value, Source source);

// Throws a usage Failure that names the cure when `cafile`, the system's
// certificate file that TLS trusts without CURL_CA_BUNDLE (systemcafile() in
// client.h), is missing or unreadable; nothing where the system has no such
// file (Windows' store).
void checksystemca(const std::optional<std::string>& cafile);

}  // namespace ebooklist

#endif  // EBOOKLIST_SETTINGS_H_
