#include "trouble.h"

#include <curl/curl.h>

#include <optional>
#include <string_view>

#include "body.h"
#include "messages.h"
#include "text.h"

namespace ebooklist {

namespace {

// OpenSSL's verdicts on a certificate (X509_V_ERR_*), as libcurl passes them
// on; Schannel's libcurl gives none.
constexpr long kVerifiedFine = 0;
constexpr long kNotChecked = 1;  // libcurl's mark before it reads OpenSSL's verdict
constexpr long kNotYetValid = 9;
constexpr long kExpired = 10;
constexpr long kHostnameMismatch = 62;

// The kinds of trouble that have words of their own.
enum class Kind {
  kOther,    // libcurl's words as they are
  kNoName,   // the host name cannot be found
  kRefused,  // nothing accepts connections there
  kUnreachable,
  kConnectTimeout,  // no connection within the connect limit
  kSystemTimeout,   // the system gave up on the connection before that limit
  kNoCommonTls,     // no TLS version or cipher in common
  kClock,           // the certificate has expired or is not valid yet
  kOtherName,       // the certificate is for other names
  kAuthority,       // the certificate's authority is not trusted
};

bool holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Where libcurl gives no value to tell them apart, its words do, and these
// differ between its TLS libraries; each text here is pinned by a test on
// the build that prints it.
Kind tlskind(const Trouble& trouble) {
  const std::string_view said = trouble.said;
  if (trouble.code == CURLE_SSL_CONNECT_ERROR) {
    // Where no CA file is set, Schannel checks the certificate itself, in
    // the handshake, and libcurl reports a certificate out of its dates as
    // a failed handshake, not as a refused certificate.
    if (trouble.schannel && holds(said, "SEC_E_CERT_EXPIRED")) return Kind::kClock;
    // OpenSSL's reasons, and Schannel's codes for a handshake without a
    // protocol or algorithm in common.
    for (std::string_view text :
         {"unsupported protocol", "protocol version", "no protocols available", "no shared cipher",
          "legacy sigalg disallowed or unsupported", "SEC_E_ALGORITHM_MISMATCH",
          "SEC_E_UNSUPPORTED_FUNCTION"}) {
      if (holds(said, text)) return Kind::kNoCommonTls;
    }
    return Kind::kOther;
  }
  if (trouble.code != CURLE_PEER_FAILED_VERIFICATION) return Kind::kOther;
  if (!trouble.schannel) {
    if (trouble.verifyresult == kExpired || trouble.verifyresult == kNotYetValid) {
      return Kind::kClock;
    }
    // A chain that OpenSSL accepted in the handshake, refused afterwards:
    // libcurl checks the host name before it reads OpenSSL's verdict.
    if (trouble.verifyresult == kNotChecked || trouble.verifyresult == kVerifiedFine ||
        trouble.verifyresult == kHostnameMismatch) {
      return Kind::kOtherName;
    }
    return Kind::kAuthority;
  }
  for (std::string_view text :
       {"CERT_TRUST_IS_NOT_TIME_VALID", "SEC_E_CERT_EXPIRED", "CERT_E_EXPIRED"}) {
    if (holds(said, text)) return Kind::kClock;
  }
  for (std::string_view text :
       {"failed to match connection hostname", "server certificate name verification failed",
        "SEC_E_WRONG_PRINCIPAL", "CERT_E_CN_NO_MATCH"}) {
    if (holds(said, text)) return Kind::kOtherName;
  }
  return Kind::kAuthority;
}

Kind kindof(const Trouble& trouble) {
  switch (trouble.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return Kind::kNoName;
    case CURLE_COULDNT_CONNECT:
      if (trouble.socket == SocketError::kRefused) return Kind::kRefused;
      if (trouble.socket == SocketError::kUnreachable) return Kind::kUnreachable;
      // Windows gives up on an unanswered connection after about 21 s, before
      // the connect limit: its own time, which the message cannot name.
      if (trouble.socket == SocketError::kTimedOut) return Kind::kSystemTimeout;
      return Kind::kOther;
    case CURLE_OPERATION_TIMEDOUT:
      // libcurl's limit on making the connection, TLS included.
      return trouble.step == Trouble::kConnecting ? Kind::kConnectTimeout : Kind::kOther;
    default:
      return tlskind(trouble);
  }
}

// What to do about a certificate whose authority TLS did not trust: the
// setting that helps, CURL_CA_BUNDLE where a file of authorities is trusted,
// the certificate store where the system's store is (Windows).
std::string authoritycure(const std::string& reason, const Scene& scene) {
  if (!scene.cabundle.empty()) {
    return msg(
        "CURL_CA_BUNDLE \"{file}\" does not hold the authority that signed the library's "
        "certificate ({reason}): set it to a PEM file that does, or unset it to trust the "
        "system's",
        {{"file", showcontrols(scene.cabundle)}, {"reason", reason}});
  }
  if (scene.systemca) {
    return msg(
        "the library's certificate cannot be checked ({reason}): if it is signed by an "
        "authority that this system does not trust, as a company or campus network's may "
        "be, set CURL_CA_BUNDLE to a PEM file that holds that authority's certificate",
        {{"reason", reason}});
  }
  return msg(
      "the library's certificate cannot be checked ({reason}): if it is signed by an "
      "authority that Windows does not trust, as a company or campus network's may be, add "
      "that authority to the Windows certificate store under Trusted Root Certification "
      "Authorities",
      {{"reason", reason}});
}

// The reason for a failure of the service's own (not the proxy's), with
// what to do; libcurl's words in brackets.
std::string servicereason(const Trouble& trouble, const Scene& scene) {
  const std::string host = scene.searchhost.authority();
  const std::string& name = scene.searchhost.name;
  const std::string& said = trouble.said;
  switch (kindof(trouble)) {
    case Kind::kNoName:
      return msg(
          "this computer cannot find the host name {name} ({reason}): check that SEARCHHOST "
          "is spelt as the browser's address bar shows it, and that this computer is online "
          "(on the campus network, or on its VPN, if the library asks for that)",
          {{"name", name}, {"reason", said}});
    case Kind::kRefused:
      return msg(
          "nothing at {host} accepts connections ({reason}): check the port in SEARCHHOST, "
          "and the network or VPN connection",
          {{"host", host}, {"reason", said}});
    case Kind::kUnreachable:
      return msg(
          "the network cannot reach {host} ({reason}): check that this computer is online, "
          "and the network or VPN connection",
          {{"host", host}, {"reason", said}});
    case Kind::kConnectTimeout:
      return msg(
          "no connection could be made within {seconds} s ({reason}): a firewall or the "
          "network may be holding it up; check the network or VPN connection, or try again "
          "later",
          {{"seconds", std::to_string(scene.connectlimit.count())}, {"reason", said}});
    case Kind::kSystemTimeout:
      return msg(
          "no connection could be made before the system stopped waiting for an answer "
          "({reason}): a firewall or the network may be holding it up; check the network or VPN "
          "connection, or try again later",
          {{"reason", said}});
    case Kind::kNoCommonTls:
      if (trouble.schannel) {
        return msg(
            "this computer and the library have no TLS version or cipher in common "
            "({reason}): an old Windows, such as Windows 7, needs its updates and TLS 1.2 "
            "turned on to reach newer servers",
            {{"reason", said}});
      }
      return msg(
          "this computer and the library have no TLS version or cipher in common "
          "({reason}): update this system's TLS library (OpenSSL), or ask the library "
          "which TLS versions it offers",
          {{"reason", said}});
    case Kind::kClock:
      return msg(
          "the library's certificate has expired or is not valid yet ({reason}): check this "
          "computer's date and time first, since a wrong clock is the usual cause; if they "
          "are right, the library has to renew its certificate",
          {{"reason", said}});
    case Kind::kOtherName: {
      std::string names;
      for (const std::string& each : trouble.names) {
        if (!names.empty()) names += ", ";
        names += showcontrols(each);
      }
      if (names.empty()) {
        return msg(
            "the library's certificate is for another name than {name} ({reason}): set "
            "SEARCHHOST to the name that the browser's address bar shows; a network that "
            "wants a login first (on a campus, in a hotel or cafe) answers with a "
            "certificate of its own, so open a web page in the browser and log in to the "
            "network if it asks",
            {{"name", name}, {"reason", said}});
      }
      return msg(
          "the library's certificate is for {names}, not for {name} ({reason}): set "
          "SEARCHHOST to the name that the browser's address bar shows; a network that wants "
          "a login first (on a campus, in a hotel or cafe) answers with a certificate of its "
          "own, so open a web page in the browser and log in to the network if it asks",
          {{"names", names}, {"name", name}, {"reason", said}});
    }
    case Kind::kAuthority:
      return authoritycure(said, scene);
    case Kind::kOther:
      break;
  }
  return said;
}

// The message of a request that failed at its proxy, before it went out:
// the proxy refused the tunnel or asked for a password, cannot be reached,
// or did not speak as its URL says. Nothing when the failure is the
// service's (the request went out, or the tunnel stood and TLS with the
// service failed). Each names the proxy without its credentials, where it
// came from, what it answered and what the user can do.
std::optional<std::string> proxymessage(const Trouble& trouble, const Scene& scene) {
  const Proxy& proxy = scene.proxy;
  if (proxy.direct() || trouble.step != Trouble::kConnecting) return std::nullopt;
  const long answered = trouble.connectcode;
  if (answered / 100 == 2) return std::nullopt;
  const std::string named = proxyname(proxy);
  const std::string where = sourcename(proxy.source);
  const std::string& said = trouble.said;
  const std::string host = scene.searchhost.authority();
  const std::string off = proxy.source == kSystemSettings
                              ? msg("set no_proxy=* to connect directly")
                              : msg("unset {variable} to connect directly", {{"variable", where}});
  const std::string status = std::to_string(answered);
  const std::string withlogin = proxy.scheme + "://USER:PASSWORD@" + proxy.address;
  // 407 asks for a password; some proxies answer a wrong one with 401.
  const bool password = answered == 407 || answered == 401;
  if (password && !proxy.credentials) {
    return msg(
        "{proxy} asks for a user name and password (it answered {status}): set "
        "https_proxy to {url}, with %XX for each special character in them, such as %40 "
        "for @",
        {{"proxy", named}, {"status", status}, {"url", withlogin}});
  }
  if (password) {
    return msg(
        "{proxy} did not accept the user name and password in its URL (it answered "
        "{status}): check them, and write each special character in them as %XX, such as "
        "%40 for @ and %23 for #",
        {{"proxy", named}, {"status", status}});
  }
  if (answered == 403) {
    return msg(
        "{proxy} refused to connect to {host} (it answered 403): ask whoever runs the "
        "proxy to allow it, or add {name} to no_proxy to connect directly",
        {{"proxy", named}, {"host", host}, {"name", scene.searchhost.name}});
  }
  if (answered != 0) {
    return msg(
        "{proxy} could not connect to {host} (it answered {status}): try again later, or "
        "ask whoever runs the proxy",
        {{"proxy", named}, {"host", host}, {"status", status}});
  }
  // The proxy took the connection, but the connect limit ran out before the
  // way to the service stood: an HTTP proxy never answered CONNECT; a SOCKS
  // proxy never answered, or the service behind it never spoke TLS.
  const bool silent = trouble.code == CURLE_OPERATION_TIMEDOUT && trouble.connected;
  const std::string seconds = std::to_string(scene.connectlimit.count());
  if (silent && !proxy.socks()) {
    return msg(
        "{proxy} did not open the way to {host} within {seconds} s: check that the proxy "
        "works, or {cure}",
        {{"proxy", named}, {"host", host}, {"seconds", seconds}, {"cure", off}});
  }
  if (silent) {
    return msg(
        "{proxy} took the connection, but no connection to {host} was made through it "
        "within {seconds} s: check that the proxy works, or {cure}",
        {{"proxy", named}, {"host", host}, {"seconds", seconds}, {"cure", off}});
  }
  // A SOCKS proxy that turned the login down (SOCKS4's, the user name) never
  // tried to connect.
  const bool socksasks =
      trouble.proxyerror == CURLPX_NO_AUTH || trouble.proxyerror == CURLPX_USER_REJECTED ||
      trouble.proxyerror == CURLPX_IDENTD || trouble.proxyerror == CURLPX_IDENTD_DIFFER;
  if (trouble.code == CURLE_PROXY && socksasks && !proxy.credentials) {
    return msg(
        "{proxy} asks for a user name and password ({reason}): set https_proxy to {url}, "
        "with %XX for each special character in them, such as %40 for @",
        {{"proxy", named}, {"reason", said}, {"url", withlogin}});
  }
  if (trouble.code == CURLE_PROXY && socksasks) {
    return msg(
        "{proxy} did not accept the user name and password in its URL ({reason}): check "
        "them, and write each special character in them as %XX, such as %40 for @ and %23 "
        "for #",
        {{"proxy", named}, {"reason", said}});
  }
  switch (trouble.code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return msg("{proxy} cannot be found ({reason}): check the host name in {source}, or {cure}",
                 {{"proxy", named}, {"reason", said}, {"source", where}, {"cure", off}});
    case CURLE_COULDNT_CONNECT:
      return msg(
          "{proxy} cannot be reached ({reason}): check that the proxy is running and that "
          "{source} names its host and port, or {cure}",
          {{"proxy", named}, {"reason", said}, {"source", where}, {"cure", off}});
    case CURLE_PROXY:
      return msg(
          "{proxy} could not connect to {host} ({reason}): check that the proxy works, or "
          "{cure}",
          {{"proxy", named}, {"host", host}, {"reason", said}, {"cure", off}});
    default:
      break;
  }
  if (proxy.socks()) return std::nullopt;  // the tunnel stood: TLS with the service failed
  if (proxy.scheme == "https") {
    return msg(
        "{proxy} did not complete a TLS handshake ({reason}): an ordinary HTTP proxy is "
        "written with http://, not https://, in {source}",
        {{"proxy", named}, {"reason", said}, {"source", where}});
  }
  return msg(
      "{proxy} failed before the request went out ({reason}): check that the proxy works, "
      "or {cure}",
      {{"proxy", named}, {"reason", said}, {"cure", off}});
}

bool space(char c) { return c == ' '; }

std::string_view trimmed(std::string_view text) { return trim(text, space); }

}  // namespace

std::vector<std::string> certificatenames(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  constexpr std::string_view kAlternative = "X509v3 Subject Alternative Name:";
  constexpr std::string_view kSubject = "Subject:";
  std::string_view subject;
  for (std::string_view line : lines) {
    if (line.substr(0, kSubject.size()) == kSubject) subject = line.substr(kSubject.size());
    if (line.substr(0, kAlternative.size()) != kAlternative) continue;
    foreachentry(line.substr(kAlternative.size()), ",", [&](std::string_view piece) {
      const std::string_view entry = trimmed(piece);
      for (std::string_view kind : {"DNS:", "IP Address:"}) {
        if (entry.substr(0, kind.size()) == kind) names.emplace_back(entry.substr(kind.size()));
      }
    });
  }
  if (!names.empty()) return names;
  // "C = CN, O = ..., CN = books.example.com" or "CN=books.example.com".
  foreachentry(subject, ",", [&](std::string_view piece) {
    const std::string_view part = trimmed(piece);
    const size_t equals = part.find('=');
    if (equals != std::string_view::npos && trimmed(part.substr(0, equals)) == "CN") {
      names.emplace_back(trimmed(part.substr(equals + 1)));
    }
  });
  return names;
}

std::string troublemessage(const Trouble& trouble, const Scene& scene) {
  if (std::optional<std::string> message = proxymessage(trouble, scene)) return *message;
  if (trouble.step == Trouble::kDecoding) {
    return msg("request to {host} failed: the answer's body cannot be decoded: {reason}",
               {{"host", scene.searchhost.authority()}, {"reason", trouble.said}});
  }
  std::string reason;
  if (trouble.refused) {
    reason = msg("the connection was closed before an answer came");
  } else if (trouble.stalled) {
    const std::string seconds = std::to_string(scene.stall.count());
    reason = trouble.answered ? msg("the answer stopped: nothing more came for {seconds} s",
                                    {{"seconds", seconds}})
                              : msg("no answer came for {seconds} s", {{"seconds", seconds}});
  } else if (trouble.toolarge || trouble.code == CURLE_FILESIZE_EXCEEDED) {
    reason = msg("the answer's body is larger than {size}", {{"size", bytestext(kMaxBody)}});
  } else if (trouble.sent == 2 && !trouble.answered) {
    // The one re-send, on a new connection, went unanswered too.
    reason =
        msg("the request for page {page} went out twice, and both times the connection "
            "closed before any answer came: first the kept-alive one, then a new one",
            {{"page", std::to_string(scene.page)}});
  } else {
    reason = servicereason(trouble, scene);
  }
  if (!scene.proxy.direct()) {
    return msg("request to {host} through {proxy} failed: {reason}",
               {{"host", scene.searchhost.authority()},
                {"proxy", proxyname(scene.proxy)},
                {"reason", reason}});
  }
  return msg("request to {host} failed: {reason}",
             {{"host", scene.searchhost.authority()}, {"reason", reason}});
}

}  // namespace ebooklist
