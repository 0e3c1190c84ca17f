#include "client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "body.h"
#include "failure.h"
#include "messages.h"
#include "platform.h"
#include "proxy.h"
#include "settings.h"
#include "text.h"
#include "trouble.h"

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
// it on Ctrl-C, or when nothing has come for the stall time since the request
// went out. A slow answer that keeps coming is never cut off, however long it
// takes. Making the connection is bounded by the connect limit alone, so that
// one clock, not a race of two, says why a silent peer was given up on.
int watchtransfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return guarded(user, 1, [](Transfer& transfer) {
    if (interrupted()) return 1;
    if (transfer.sent > 0 && Clock::now() - transfer.lastbyte >= transfer.stall) {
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
                const Proxy& proxy, std::chrono::seconds connectlimit) {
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
  // A service that cannot be reached is given up on after the connect limit
  // (30 s); one that takes the connection and then stalls, after the stall
  // time (see watchtransfer). Keep-alive probes find a connection that died unseen.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectlimit.count()));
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
  // The certificate's names, for a message when they are not the host's.
  curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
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

Client::Client(const Settings& settings, std::function<Proxy()> proxy)
    : handle_(std::make_unique<Handle>()),
      searchhost_(settings.searchhost),
      cabundle_(settings.cabundle),
      decide_(std::move(proxy)),
      stall_(settings.stall),
      // The stall time, shortened for a test, shortens the connect limit too.
      connectlimit_(std::min(std::chrono::seconds(30), settings.stall)) {
  handle_->curl = curl_easy_init();
  if (handle_->curl == nullptr) {
    throw Failure{kInternal, msg("cannot start the HTTP client")};
  }
}

Client::~Client() { curl_easy_cleanup(handle_->curl); }

namespace {

// The lines of the service's certificate, as libcurl gives them
// ("Subject:...", "X509v3 Subject Alternative Name:..."); none where it gives
// none.
std::vector<std::string> certificatelines(CURL* curl) {
  std::vector<std::string> lines;
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr ||
      info->num_of_certs < 1) {
    return lines;
  }
  for (const curl_slist* line = info->certinfo[0]; line != nullptr; line = line->next) {
    lines.push_back(validutf8(line->data));
  }
  return lines;
}

}  // namespace

Response Client::fetch(const Request& request, const Header& header) {
  checkinterrupt();
  // The proxy is taken at the first request: the system's settings, where
  // they decide, are looked up meanwhile.
  if (!proxy_) proxy_ = decide_();
  const Proxy& proxy = *proxy_;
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
  const std::string url = searchhost_.origin() + request.target;
  // curl counts the times it sends a request again on a new connection per
  // handle, for the handle's whole life, and gives up after five: over a
  // long run against a service that closes idle connections, the re-sends of
  // earlier pages would use up those of later ones. A reset clears the count
  // (and every option, set again here) but keeps the kept-alive connection.
  CURL* curl = handle_->curl;
  curl_easy_reset(curl);
  setoptions(curl, handle_->error, &handle_->transfer, cabundle_, proxy, connectlimit_);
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
  // What the run was doing, for the words of a failure.
  auto sceneof = [&] {
    Scene scene;
    scene.searchhost = searchhost_;
    scene.proxy = proxy;
    scene.cabundle = settingtext(cabundle_);
    scene.systemca = systemcafile().has_value();
    scene.stall = stall_;
    scene.connectlimit = connectlimit_;
    scene.page = request.page;
    return scene;
  };
  Trouble trouble;
  trouble.sent = transfer.sent;
  trouble.answered = transfer.answered;
  trouble.step = transfer.sent == 0   ? Trouble::kConnecting
                 : !transfer.answered ? Trouble::kWaiting
                                      : Trouble::kReceiving;
  if (code != CURLE_OK) {
    trouble.code = code;
    long number = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &number);
    trouble.socket = socketerror(number);
    curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &trouble.verifyresult);
    curl_easy_getinfo(curl, CURLINFO_PROXY_ERROR, &trouble.proxyerror);
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &trouble.connectcode);
    long localport = 0;  // set once a TCP connection, to the proxy or the service, stood
    curl_easy_getinfo(curl, CURLINFO_LOCAL_PORT, &localport);
    trouble.connected = localport != 0;
    trouble.stalled = transfer.stalled;
    trouble.refused = transfer.refused;
    trouble.toolarge = transfer.toolarge;
    trouble.schannel = tls().schannel;
    // curl's words, which may hold the proxy's URL, never with its password.
    trouble.said =
        hidecredentials(handle_->error[0] != '\0' ? curlmessage(handle_->error, cabundle_)
                                                  : std::string(curl_easy_strerror(code)),
                        proxy);
    if (code == CURLE_PEER_FAILED_VERIFICATION) {
      trouble.names = certificatenames(certificatelines(curl));
    }
    throw Failure{kService, troublemessage(trouble, sceneof())};
  }
  if (std::optional<std::string> wrong = decodebody(transfer.codings, transfer.body)) {
    trouble.step = Trouble::kDecoding;
    trouble.said = *wrong;
    throw Failure{kService, troublemessage(trouble, sceneof())};
  }
  Response response;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  char* location = nullptr;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
  if (location != nullptr) response.redirect = withoutquery(location);
  response.text = validutf8(transfer.body.view());
  transfer.body.clear();
  return response;
}

}  // namespace ebooklist
