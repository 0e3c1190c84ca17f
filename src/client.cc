#include "client.h"

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <new>
#include <optional>

#include "body.h"
#include "failure.h"
#include "messages.h"
#include "platform.h"
#include "proxy.h"
#include "settings.h"
#include "text.h"

namespace ebooklist {

namespace {

using Clock = std::chrono::steady_clock;

// What one request gathers: the raw body, the content codings the answer
// names, how many times the request has been sent and on what connection,
// and an exception thrown in a callback, to be thrown again once curl has
// returned.
struct Transfer {
  CURL* curl = nullptr;
  Body body;
  std::string codings;
  int sent = 0;
  bool reused = false;   // the first sending went out on a kept-alive connection
  bool refused = false;  // a second sending was stopped (sendonce)
  bool toolarge = false;
  std::exception_ptr error;
  // When the last byte of the answer came (or the request went out), whether
  // any byte came at all, and how long the transfer may wait for the next.
  Clock::time_point lastbyte;
  bool answered = false;
  Clock::duration stall{};
  bool stalled = false;

  void arrived() {
    lastbyte = Clock::now();
    answered = true;
  }
};

// Runs the work of a callback that curl calls. No exception may unwind
// through curl's C frames: it is kept in the transfer instead, and curl is
// told to stop with `abort`, its value for that callback.
template <typename Result, typename Work>
Result guarded(void* user, Result abort, Work work) {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    return work(*transfer);
  } catch (...) {
    transfer->error = std::current_exception();
    return abort;
  }
}

size_t appendbody(char* data, size_t size, size_t count, void* user) {
  return guarded(user, size_t{0}, [&](Transfer& transfer) -> size_t {
    transfer.arrived();
    if (transfer.body.capacity() == 0) {
      // A body whose length is known gets its room in one step.
      curl_off_t length = -1;
      curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length > 0 && !transfer.body.reserve(static_cast<size_t>(length))) {
        transfer.toolarge = true;
        return 0;
      }
    }
    if (!transfer.body.append({data, size * count})) {
      transfer.toolarge = true;
      return 0;  // stops the transfer
    }
    return size * count;
  });
}

// Collects the Content-Encoding of the answer.
size_t readheader(char* data, size_t size, size_t count, void* user) {
  return guarded(user, size_t{0}, [&](Transfer& transfer) {
    transfer.arrived();
    readcoding({data, size * count}, transfer.codings);
    return size * count;
  });
}

// curl sends a request again, unasked, when a kept-alive connection turns out
// to be closed before any byte of the answer came: a service may close an
// idle connection just as the next request goes out. That one re-sending, on
// a new connection, is let through: the service cannot have answered the
// request. Any other second sending is stopped and the request fails.
int sendonce(void* user, char*, char*, int, int) {
  return guarded(user, int{CURL_PREREQFUNC_ABORT}, [](Transfer& transfer) {
    transfer.lastbyte = Clock::now();  // the wait for the answer starts now
    long connects = 0;                 // connections made for this request
    curl_easy_getinfo(transfer.curl, CURLINFO_NUM_CONNECTS, &connects);
    ++transfer.sent;
    if (transfer.sent == 1) {
      transfer.reused = connects == 0;
      return CURL_PREREQFUNC_OK;
    }
    transfer.refused = transfer.sent > 2 || !transfer.reused || transfer.answered;
    return transfer.refused ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
  });
}

// Called by curl at least once a second while a transfer is under way: ends
// it on Ctrl-C, or when nothing has come for the stall time. A slow answer
// that keeps coming is never cut off, however long it takes.
int watchtransfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return guarded(user, 1, [](Transfer& transfer) {
    if (interrupted()) return 1;
    if (Clock::now() - transfer.lastbyte >= transfer.stall) {
      transfer.stalled = true;
      return 1;
    }
    return 0;
  });
}

// curl's message for a failed request, as UTF-8. The system's own words in it
// (Windows' text for an error code, the C library's strerror) come in the C
// library's character set, the CA file's name as it was given.
std::string curlmessage(std::string_view message, std::string_view cabundle) {
  std::string text;
  for (size_t at; !cabundle.empty() && (at = message.find(cabundle)) != std::string_view::npos;) {
    text += systemtext(message.substr(0, at)) + settingtext(cabundle);
    message.remove_prefix(at + cabundle.size());
  }
  return text + systemtext(message);
}

// The message of a request that failed at its proxy, before it went out:
// the proxy refused the tunnel or asked for a password, cannot be reached,
// or did not speak as its URL says. Nothing when the failure is the
// service's (the request went out, or the tunnel stood and TLS with the
// service failed). Each names the proxy without its credentials, where it
// came from, what it answered and what the user can do.
std::optional<std::string> proxyfailure(CURL* curl, CURLcode code, const Transfer& transfer,
                                        const std::string& said, const Proxy& proxy,
                                        const std::string& searchhost, std::chrono::seconds stall) {
  if (proxy.direct() || transfer.sent > 0) return std::nullopt;
  long answered = 0;  // the HTTP proxy's status for CONNECT; 0 before it answered
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &answered);
  if (answered / 100 == 2) return std::nullopt;
  const std::string named = proxyname(proxy);
  const std::string where = sourcename(proxy.source);
  const std::string off = proxy.source == kSystemSettings
                              ? msg("set no_proxy=* to connect directly")
                              : msg("unset {variable} to connect directly", {{"variable", where}});
  const std::string status = std::to_string(answered);
  // 407 asks for a password; some proxies answer a wrong one with 401.
  const bool password = answered == 407 || answered == 401;
  if (password && !proxy.credentials) {
    return msg(
        "{proxy} asks for a user name and password (it answered {status}): set "
        "https_proxy to {url}, with %XX for each special character in them, such as %40 "
        "for @",
        {{"proxy", named},
         {"status", status},
         {"url", proxy.scheme + "://USER:PASSWORD@" + proxy.address}});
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
        {{"proxy", named}, {"host", searchhost}, {"name", hostname(searchhost)}});
  }
  if (answered != 0) {
    return msg(
        "{proxy} could not connect to {host} (it answered {status}): try again later, or "
        "ask whoever runs the proxy",
        {{"proxy", named}, {"host", searchhost}, {"status", status}});
  }
  if (transfer.stalled && !proxy.socks()) {
    return msg(
        "{proxy} did not open the way to {host} within {seconds} s: check that the proxy "
        "works, or {cure}",
        {{"proxy", named},
         {"host", searchhost},
         {"seconds", std::to_string(stall.count())},
         {"cure", off}});
  }
  switch (code) {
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
          {{"proxy", named}, {"host", searchhost}, {"reason", said}, {"cure", off}});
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

// The scheme, host (with its port) and path of `url`, without the path's
// parameters, its query or its fragment; empty when it is no URL.
std::string withoutquery(const char* url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) throw std::bad_alloc();
  if (curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return std::string();
  std::string text;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT, CURLUPART_PATH}) {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), part, &value, 0) != CURLUE_OK) continue;
    const std::string_view piece = value;
    if (part == CURLUPART_PORT) text += ':';
    text += part == CURLUPART_PATH ? piece.substr(0, piece.find(';')) : piece;
    if (part == CURLUPART_SCHEME) text += "://";
    curl_free(value);
  }
  return text;
}

// curl's `reason` for a certificate that TLS did not trust, and what to do
// about it: the setting that helps, CURL_CA_BUNDLE where a file of
// authorities is trusted, the certificate store where the system's store is
// (Windows).
std::string certificatecure(const std::string& reason, std::string_view cabundle) {
  if (!cabundle.empty()) {
    return msg(
        "{reason}; CURL_CA_BUNDLE \"{file}\" does not hold the authority that signed the "
        "library's certificate: set it to a PEM file that does, or unset it to trust the "
        "system's",
        {{"reason", reason}, {"file", showcontrols(settingtext(cabundle))}});
  }
  if (systemcafile()) {
    return msg(
        "{reason}; if the library's certificate is signed by an authority that this "
        "system does not trust, as a company or campus network's may be, set "
        "CURL_CA_BUNDLE to a PEM file that holds that authority",
        {{"reason", reason}});
  }
  return msg(
      "{reason}; if the library's certificate is signed by an authority that Windows does "
      "not trust, as a company or campus network's may be, add that authority to the "
      "Windows certificate store under Trusted Root Certification Authorities",
      {{"reason", reason}});
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

struct Client::Handle {
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  Transfer transfer;
};

namespace {

// Sets every option of a request on the handle, afresh for each request.
void setoptions(CURL* curl, char* error, Transfer* transfer, const std::string& cabundle,
                const Proxy& proxy) {
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // The proxy was decided once for the run (chooseproxy): curl is told it,
  // or told that there is none, and reads no proxy variable of its own. The
  // proxy's own answer to CONNECT stays away from the header callback, where
  // it would count as the first byte of the service's answer.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // HTTP/2 would lower-case the header names and turn Host into :authority.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // curl is left to hand over the body as it came: the codings are undone
  // here, where a body that ends early is found out too.
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // A service that cannot be reached is given up on after 30 s; one that
  // takes the connection and then stalls, after the stall time (see
  // watchtransfer). Keep-alive probes find a connection that died unseen.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 15L);
  // An answer that says beforehand that its body is too large fails at once.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBody));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Where the TLS library checks revocation (Schannel, on Windows), a
  // revoked certificate fails the request, but a revocation server that
  // cannot be reached, common behind company proxies, does not.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (!cabundle.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, cabundle.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendbody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readheader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, transfer);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, sendonce);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watchtransfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, transfer);
}

}  // namespace

namespace {

// What the TLS library under libcurl does, read once from libcurl's version
// information.
struct Tls {
  bool schannel = false;
  std::optional<std::string> cafile;
};

const Tls& tls() {
  static const Tls facts = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    Tls read;
    read.schannel = info->ssl_version != nullptr &&
                    std::string_view(info->ssl_version).substr(0, 8) == "Schannel";
    // libcurl leaves its built-in file aside under Schannel, which trusts the
    // system's store unless a file is set (CURL_CA_BUNDLE); a cross-built
    // libcurl may still name one, found on the machine that built it.
    if (!read.schannel && info->age >= CURLVERSION_SEVENTH && info->cainfo != nullptr) {
      read.cafile = std::string(info->cainfo);
    }
    return read;
  }();
  return facts;
}

}  // namespace

std::optional<std::string> systemcafile() { return tls().cafile; }

bool tlsmatchesaddresses() { return !tls().schannel; }

ClientLibrary::ClientLibrary() : started_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

ClientLibrary::~ClientLibrary() {
  if (started_) curl_global_cleanup();
}

Client::Client(const Settings& settings, const Proxy& proxy)
    : handle_(std::make_unique<Handle>()),
      searchhost_(settings.searchhost),
      cabundle_(settings.cabundle),
      proxy_(proxy),
      stall_(settings.stall) {
  handle_->curl = curl_easy_init();
  if (handle_->curl == nullptr) {
    throw Failure{kInternal, msg("cannot start the HTTP client")};
  }
}

Client::~Client() { curl_easy_cleanup(handle_->curl); }

Answer Client::fetch(const Request& request, const Header& header) {
  checkinterrupt();
  // "Host:" with no value comes first: it removes curl's own Host line, so
  // that ours goes out in its place in the list instead of at the top.
  std::unique_ptr<curl_slist, SlistDeleter> list(curl_slist_append(nullptr, "Host:"));
  for (const auto& [name, value] : header) {
    std::string line = name + ": " + value;
    curl_slist* grown = list ? curl_slist_append(list.get(), line.c_str()) : nullptr;
    if (grown == nullptr) throw std::bad_alloc();
  }
  if (!list) throw std::bad_alloc();

  // The host goes out as it is set (an IPv6 literal keeps its brackets).
  const std::string url = "https://" + searchhost_ + request.target;
  // curl counts the times it sends a request again on a new connection per
  // handle, for the handle's whole life, and gives up after five: over a
  // long run against a service that closes idle connections, the re-sends of
  // earlier pages would use up those of later ones. A reset clears the count
  // (and every option, set again here) but keeps the kept-alive connection.
  CURL* curl = handle_->curl;
  curl_easy_reset(curl);
  setoptions(curl, handle_->error, &handle_->transfer, cabundle_, proxy_);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  Transfer& transfer = handle_->transfer;
  transfer = Transfer{};
  transfer.curl = curl;
  transfer.stall = stall_;
  transfer.lastbyte = Clock::now();
  handle_->error[0] = '\0';
  CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (transfer.error) std::rethrow_exception(transfer.error);
  checkinterrupt();
  if (code != CURLE_OK) {
    // curl's words, which may hold the proxy's URL, never with its password.
    const std::string said =
        hidecredentials(handle_->error[0] != '\0' ? curlmessage(handle_->error, cabundle_)
                                                  : std::string(curl_easy_strerror(code)),
                        proxy_);
    if (std::optional<std::string> message =
            proxyfailure(curl, code, transfer, said, proxy_, searchhost_, stall_)) {
      throw Failure{kService, *message};
    }
    std::string reason;
    if (transfer.refused) {
      reason = msg("the connection was closed before an answer came");
    } else if (transfer.stalled) {
      const std::string seconds = std::to_string(stall_.count());
      reason = transfer.answered ? msg("the answer stopped: nothing more came for {seconds} s",
                                       {{"seconds", seconds}})
                                 : msg("no answer came for {seconds} s", {{"seconds", seconds}});
    } else if (transfer.toolarge || code == CURLE_FILESIZE_EXCEEDED) {
      reason = msg("the answer's body is larger than {size}", {{"size", bytestext(kMaxBody)}});
    } else if (transfer.sent == 2 && !transfer.answered) {
      // The one re-send, on a new connection, went unanswered too.
      reason =
          msg("the request for page {page} went out twice, and both times the connection "
              "closed before any answer came: first the kept-alive one, then a new one",
              {{"page", std::to_string(request.page)}});
    } else {
      reason = said;
      if (code == CURLE_PEER_FAILED_VERIFICATION) reason = certificatecure(reason, cabundle_);
    }
    if (!proxy_.direct()) {
      throw Failure{kService,
                    msg("request to {host} through {proxy} failed: {reason}",
                        {{"host", searchhost_}, {"proxy", proxyname(proxy_)}, {"reason", reason}})};
    }
    throw Failure{kService, msg("request to {host} failed: {reason}",
                                {{"host", searchhost_}, {"reason", reason}})};
  }
  if (std::optional<std::string> wrong = decodebody(transfer.codings, transfer.body)) {
    throw Failure{kService, msg("request to {host} failed: the answer's body cannot be decoded: "
                                "{reason}",
                                {{"host", searchhost_}, {"reason", *wrong}})};
  }
  Answer answer;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  char* location = nullptr;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
  if (location != nullptr) answer.redirect = withoutquery(location);
  answer.text = validutf8(transfer.body.view());
  transfer.body.clear();
  return answer;
}

}  // namespace ebooklist
