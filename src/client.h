// The HTTPS client of the search service, on libcurl: one connection kept
// open between requests, the fetch of one result page with its body freed of
// its content coding, libcurl's set-up for the whole process, and what the
// TLS library under it trusts and checks.
//
// Text in and out is UTF-8. Every failure is thrown as a Failure.

#ifndef EBOOKLIST_CLIENT_H_
#define EBOOKLIST_CLIENT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host.h"
#include "proxy.h"
#include "search.h"
#include "settings.h"

namespace ebooklist {

// libcurl's global set-up, for as long as the object lives: one in main(),
// around the run, made once startprocess() has set the environment that
// libcurl reads. A set-up that fails is not undone; the first Client then
// reports that it cannot start.
class ClientLibrary {
 public:
  ClientLibrary();
  ~ClientLibrary();
  ClientLibrary(const ClientLibrary&) = delete;
  ClientLibrary& operator=(const ClientLibrary&) = delete;

 private:
  bool started_;
};

// The certificate file that TLS trusts when CURL_CA_BUNDLE is unset:
// libcurl's built-in default (on Debian /etc/ssl/certs/ca-certificates.crt,
// from the package ca-certificates); nothing where TLS trusts the system's
// certificate store instead (Windows' Schannel).
std::optional<std::string> systemcafile();

// True when TLS here can check a certificate issued to an IP address:
// OpenSSL and the other TLS libraries of POSIX systems can; Windows'
// Schannel, as libcurl drives it, matches a certificate's DNS names only.
bool tlsmatchesaddresses();

// The service's answer to one request: its HTTP status, its body freed of
// its content coding as valid UTF-8 (a byte sequence that is not UTF-8 turned
// into U+FFFD), and where it redirected to, as scheme, host and path without
// its parameters or query (which may carry a session); empty when it did not
// redirect.
struct Response {
  long status = 0;
  std::string text;
  std::string redirect;
};

// An HTTPS connection to the search service at settings.searchhost, kept
// open between requests, direct or through the proxy that `proxy` gives,
// asked once, at the first request, so that a look-up of the system's
// settings runs meanwhile; trusting settings.cabundle or the system's
// authorities, giving up on a connection after 30 s (or the stall time, when
// a test shortens it) and on a request after settings.stall without a byte.
class Client {
 public:
  Client(const Settings& settings, std::function<Proxy()> proxy);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // GETs `request` from the service with exactly the headers of `header`
  // over HTTP/1.1 and returns the answer, whatever its status. The request
  // is sent a second time, on a new connection, only when the kept-alive
  // connection turned out to be closed before any byte of the answer came;
  // never a third time. Throws a service Failure worded from what went wrong
  // (troublemessage); a proxy that cannot be used, a usage Failure.
  Response fetch(const Request& request, const Header& header);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  Host searchhost_;
  std::string cabundle_;
  std::function<Proxy()> decide_;
  std::optional<Proxy> proxy_;
  std::chrono::seconds stall_;
  std::chrono::seconds connectlimit_;
};

}  // namespace ebooklist

#endif  // EBOOKLIST_CLIENT_H_
