// The HTTPS client of the search service, on libcurl: one connection kept
// open between requests, the fetch of one result page with its body freed of
// its content coding, and libcurl's set-up for the whole process.
//
// Text in and out is UTF-8. Every failure is thrown as a Failure.

#ifndef EBOOKLIST_CLIENT_H_
#define EBOOKLIST_CLIENT_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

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

// An HTTPS connection to the search service, kept open between requests,
// direct or through `proxy` (chooseproxy), as decided once for the run.
class Client {
 public:
  Client(const Settings& settings, const Proxy& proxy);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // GETs `url` with exactly the headers of `header` over HTTP/1.1 and returns
  // the body, freed of its content coding, as UTF-8. The status is not
  // looked at. The request is sent a second time, on a new connection, only
  // when the kept-alive connection turned out to be closed before any byte
  // of the answer came; never a third time. Throws a service Failure naming
  // the host and the reason; a failure of the proxy names the proxy, where it
  // came from, what it answered and what the user can do, never with its
  // password.
  std::string fetch(std::string_view url, const Header& header);

  // The HTTP status of the last answer fetch() returned.
  long status() const { return status_; }

  // Where the last answer redirected to, as scheme, host and path, without
  // its parameters or query (which may carry a session); empty when it did
  // not redirect.
  const std::string& redirect() const { return redirect_; }

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string searchhost_;
  std::string cabundle_;
  Proxy proxy_;
  std::chrono::seconds stall_;  // how long a request may wait with nothing coming
  long status_ = 0;
  std::string redirect_;
};

}  // namespace ebooklist

#endif  // EBOOKLIST_CLIENT_H_
