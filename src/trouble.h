// Why a request to the search service failed, as plain values that the HTTP
// client gathers from libcurl, and the words for it: what happened and what
// the user can do, in the user's language, libcurl's own words only in
// brackets after. The words are pure functions of those values; nothing here
// calls libcurl.
//
// Text in and out is UTF-8.

#ifndef EBOOKLIST_TROUBLE_H_
#define EBOOKLIST_TROUBLE_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host.h"
#include "platform.h"
#include "proxy.h"

namespace ebooklist {

// What one failed request left behind.
struct Trouble {
  enum Step {
    kConnecting,  // nothing was sent yet: the name, the connection, the proxy or TLS failed
    kWaiting,     // the request went out and no byte of the answer came
    kReceiving,   // the answer came in part
    kDecoding,    // the answer came whole, but its body cannot be decoded
  };
  Step step = kConnecting;
  long code = 0;         // libcurl's result (CURLcode)
  SocketError socket{};  // what the system said of the socket (CURLINFO_OS_ERRNO)
  long verifyresult =
      0;                 // the TLS library's verdict on the certificate (CURLINFO_SSL_VERIFYRESULT)
  long proxyerror = 0;   // what went wrong with the proxy (CURLINFO_PROXY_ERROR)
  long connectcode = 0;  // the HTTP proxy's status for CONNECT; 0 before it answered
  int sent = 0;          // times the request went out
  bool answered = false;   // a byte of the answer came
  bool stalled = false;    // nothing came for the stall time after the request went out
  bool connected = false;  // a TCP connection to the proxy (or the service) was made
  bool refused = false;    // a second sending was stopped: the connection closed before an answer
  bool toolarge = false;   // the body is larger than kMaxBody
  bool schannel = false;   // TLS is Windows' Schannel, whose words differ from OpenSSL's
  std::string said;        // libcurl's words, or the decoder's, credentials hidden
  std::vector<std::string> names;  // the names that the service's certificate is for
};

// What the run was doing when the request failed.
struct Scene {
  Host searchhost;
  Proxy proxy;
  std::string cabundle;   // CURL_CA_BUNDLE as set, or empty
  bool systemca = false;  // TLS trusts a certificate file of the system's (not Windows' store)
  std::chrono::seconds stall{120};
  std::chrono::seconds connectlimit{30};
  std::int64_t page = 0;
};

// The names that a certificate is for, from the lines that libcurl gives of
// it (CURLOPT_CERTINFO: "Subject:...", "X509v3 Subject Alternative
// Name:DNS:a, IP Address:b"): its alternative names, else its subject's
// common name; none where the lines name none.
std::vector<std::string> certificatenames(const std::vector<std::string>& lines);

// The one line of a failed request: what happened and what to do.
std::string troublemessage(const Trouble& trouble, const Scene& scene);

}  // namespace ebooklist

#endif  // EBOOKLIST_TROUBLE_H_
