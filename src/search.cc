#include "search.h"

#include <brotli/decode.h>
#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "failure.h"
#include "platform.h"
#include "text.h"

namespace ebooklist {

namespace {

constexpr std::string_view kPath = "/ebook/web/search/search4HomePage?keywords=";
constexpr std::string_view kQuery =
    "&keywords4srch=&isbn4srch=&clc14srch=&clc24srch=&clc34srch="
    "&startDate4srch=&endDate4srch=&queryType=single&formReq=yes&classGrade="
    "&class4srch=&clc4srch=&keywords=python&tst=m5&orderColumn=score"
    "&orderType=DESC&currentPage=";
constexpr std::string_view kPageSize = "&countsOfPerPage=15";

constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/79.0.3945.130 Safari/537.36";
constexpr char kAccept[] =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/"
    "apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.9";

void appendescape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

template <typename Keep>
std::string escapebytes(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char byte : text) {
    if (keep(byte)) {
      out += static_cast<char>(byte);
    } else {
      appendescape(out, byte);
    }
  }
  return out;
}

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

std::string setting(const char* name) { return getsetting(name).value_or(std::string()); }

}  // namespace

bool validhost(std::string_view host) {
  std::string_view name = host;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    name = host.substr(0, colon);
    std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
      if (!isdigitchar(c)) return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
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
    throw Failure{kUsage,
                  "SEARCHHOST is not set: set it to the search service's host "
                  "name, for example SEARCHHOST=books.example.com"};
  }
  if (!validhost(settings.searchhost)) {
    throw Failure{kUsage, "SEARCHHOST \"" + printablesafe(settings.searchhost) +
                              "\" is not a host name or host:port"};
  }
  settings.sessioncookie = setting("SESSIONCOOKIE");
  for (unsigned char c : settings.sessioncookie) {
    if (c < 0x20 || c == 0x7F) {
      throw Failure{kUsage,
                    "SESSIONCOOKIE holds a control character, which cannot go "
                    "into a request header"};
    }
  }
  settings.cabundle = setting("CURL_CA_BUNDLE");
  if (!settings.cabundle.empty() && !readablefile(settings.cabundle)) {
    throw Failure{kUsage, "CURL_CA_BUNDLE \"" + printablesafe(settings.cabundle) +
                              "\" is not a readable file"};
  }
  return settings;
}

std::string searchurl(std::string_view searchhost, std::string_view keyword, std::int64_t page) {
  std::string url = "https://";
  url += searchhost;
  url += kPath;
  url += keyword;
  url += kQuery;
  url += std::to_string(page);
  url += kPageSize;
  return url;
}

std::string printablesafe(std::string_view url) {
  return escapebytes(url, [](unsigned char byte) {
    return (byte >= 0x20 && byte <= 0x7E) || (byte >= 0x09 && byte <= 0x0D);
  });
}

std::string wiresafe(std::string_view url) {
  return escapebytes(url, [](unsigned char byte) {
    if (byte <= 0x20 || byte >= 0x7F) return false;
    static constexpr std::string_view kNotInTarget = "\"#<>[\\]^`{|}";
    return kNotInTarget.find(static_cast<char>(byte)) == std::string_view::npos;
  });
}

Header buildheader(std::string_view referer, const Settings& settings) {
  // A TAB may stand in a header value; any other control would end the line.
  std::string safereferer = escapebytes(
      referer, [](unsigned char byte) { return byte == '\t' || (byte >= 0x20 && byte != 0x7F); });
  Header header = {
      {"user-agent", kUserAgent},
      {"referer", std::move(safereferer)},
      {"Accept-Encoding", "gzip, deflate, br"},
      {"Accept-Language", "zh-CN,zh;q=0.9"},
      {"Host", settings.searchhost},
      {"Accept", kAccept},
  };
  if (!settings.sessioncookie.empty()) {
    header.emplace_back("Cookie", settings.sessioncookie);
  }
  return header;
}

namespace {

constexpr std::string_view kTooLarge = "too large";

// `bytes` for a message: in MiB or GiB when it is a whole number of them.
std::string bytestext(size_t bytes) {
  if (bytes % (size_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// What one request gathers: the raw body, the content codings the answer
// names, and how many times the request has been sent.
struct Transfer {
  std::string body;
  std::string codings;
  int sent = 0;
  bool toolarge = false;
};

size_t appendbody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->body.size() + size * count > kMaxBody) {
    transfer->toolarge = true;
    return 0;  // stops the transfer
  }
  transfer->body.append(data, size * count);
  return size * count;
}

bool startswithnocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Collects the Content-Encoding of the answer; a status line starts a new
// answer, whose headers replace those of any interim one.
size_t readheader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  constexpr std::string_view kCoding = "content-encoding:";
  if (line.substr(0, 5) == "HTTP/") {
    transfer->codings.clear();
  } else if (startswithnocase(line, kCoding)) {
    if (!transfer->codings.empty()) transfer->codings += ',';
    transfer->codings += trim(line.substr(kCoding.size()));
  }
  return size * count;
}

// curl sends a request again, unasked, when a kept-alive connection turns out
// to be closed before any answer came. A page is asked for once only, so the
// second sending is stopped and the request fails instead.
int sendonce(void* user, char*, char*, int, int) {
  return ++static_cast<Transfer*>(user)->sent > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

int abortoninterrupt(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return interrupted() ? 1 : 0;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Inflates zlib (`windowbits` 15), raw deflate (-15) or gzip (31) data into
// `out`. Gzip data may be several members one after the other, as gunzip
// reads it. Returns what is wrong with the data, or nothing when it is whole.
std::optional<std::string> inflatebody(std::string_view coded, int windowbits, size_t limit,
                                       std::string& out) {
  z_stream stream{};
  if (inflateInit2(&stream, windowbits) != Z_OK) throw Failure{kInternal, "out of memory"};
  std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
  stream.avail_in = static_cast<uInt>(coded.size());
  out.clear();
  char buffer[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (out.size() > limit) return std::string(kTooLarge);
    const bool member =
        stream.avail_in >= 2 && stream.next_in[0] == 0x1f && stream.next_in[1] == 0x8b;
    if (rc == Z_STREAM_END && windowbits > 15 && member) rc = inflateReset(&stream);
  }
  if (rc == Z_MEM_ERROR) throw Failure{kInternal, "out of memory"};
  if (rc != Z_STREAM_END) return rc == Z_BUF_ERROR ? "ends early" : "is corrupt";
  if (stream.avail_in > 0) return "is followed by other data";
  return std::nullopt;
}

std::optional<std::string> brotlibody(std::string_view coded, size_t limit, std::string& out) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) throw Failure{kInternal, "out of memory"};
  const auto* next = reinterpret_cast<const uint8_t*>(coded.data());
  size_t left = coded.size();
  out.clear();
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[65536];
    uint8_t* put = buffer;
    size_t room = sizeof buffer;
    rc = BrotliDecoderDecompressStream(state.get(), &left, &next, &room, &put, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - room);
    if (out.size() > limit) return std::string(kTooLarge);
  }
  if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
    return left == 0 ? std::nullopt : std::optional<std::string>("is followed by other data");
  }
  return rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT ? "ends early" : "is corrupt";
}

// Undoes one content coding of `body`; returns what is wrong, if anything.
std::optional<std::string> undo(const std::string& coding, size_t limit, std::string& body) {
  std::string out;
  std::optional<std::string> wrong;
  if (coding == "gzip" || coding == "x-gzip") {
    wrong = inflatebody(body, 15 + 16, limit, out);
  } else if (coding == "deflate") {
    // Meant to be zlib data, but some servers send raw deflate data: a
    // zlib header is a deflate method byte and a check over both bytes.
    const auto* head = reinterpret_cast<const unsigned char*>(body.data());
    const bool zlib =
        body.size() >= 2 && (head[0] & 0x0f) == 8 && (head[0] * 256 + head[1]) % 31 == 0;
    wrong = inflatebody(body, zlib ? 15 : -15, limit, out);
  } else if (coding == "br") {
    wrong = brotlibody(body, limit, out);
  } else {
    // The name comes from the server: no control character of it reaches the
    // terminal in the message.
    std::string name =
        escapebytes(coding, [](unsigned char byte) { return byte >= 0x20 && byte <= 0x7E; });
    return "its content coding \"" + name + "\" was not asked for";
  }
  if (wrong == kTooLarge) return "it is larger than " + bytestext(limit) + " decoded";
  if (wrong) return "its " + coding + " data " + *wrong;
  body = std::move(out);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> decodebody(std::string_view codings, std::string& body, size_t limit) {
  if (body.empty()) return std::nullopt;  // nothing was coded
  // Codings are listed in the order they were applied: undo the last first.
  std::vector<std::string> names;
  size_t from = 0;
  while (from <= codings.size()) {
    size_t comma = std::min(codings.find(',', from), codings.size());
    std::string name(trim(codings.substr(from, comma - from)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!name.empty() && name != "identity") names.push_back(std::move(name));
    from = comma + 1;
  }
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    std::optional<std::string> wrong = undo(*name, limit, body);
    if (wrong) return wrong;
  }
  return std::nullopt;
}

struct Client::Handle {
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  Transfer transfer;
};

Client::Client(const Settings& settings)
    : handle_(std::make_unique<Handle>()), searchhost_(settings.searchhost) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    throw Failure{kInternal, "cannot start the HTTP client"};
  }
  handle_->curl = curl;
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // HTTP/2 would lower-case the header names and turn Host into :authority.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // curl is left to hand over the body as it came: the codings are undone
  // here, where a body that ends early is found out too.
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.cabundle.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, settings.cabundle.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendbody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &handle_->transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readheader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &handle_->transfer);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, sendonce);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &handle_->transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortoninterrupt);
}

Client::~Client() { curl_easy_cleanup(handle_->curl); }

std::string Client::fetch(std::string_view url, const Header& header) {
  checkinterrupt();
  // "Host:" with no value comes first: it removes curl's own Host line, so
  // that ours goes out in its place in the list instead of at the top.
  std::unique_ptr<curl_slist, SlistDeleter> list(curl_slist_append(nullptr, "Host:"));
  for (const auto& [name, value] : header) {
    std::string line = name + ": " + value;
    curl_slist* grown = list ? curl_slist_append(list.get(), line.c_str()) : nullptr;
    if (grown == nullptr) throw Failure{kInternal, "out of memory"};
  }
  if (!list) throw Failure{kInternal, "out of memory"};

  std::string target = wiresafe(url);
  CURL* curl = handle_->curl;
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  Transfer& transfer = handle_->transfer;
  transfer = Transfer{};
  handle_->error[0] = '\0';
  CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  checkinterrupt();
  if (code != CURLE_OK) {
    std::string reason;
    if (transfer.sent > 1) {
      reason = "the connection was closed before an answer came";
    } else if (transfer.toolarge) {
      reason = "the answer's body is larger than " + bytestext(kMaxBody);
    } else {
      reason = handle_->error[0] != '\0' ? handle_->error : curl_easy_strerror(code);
    }
    throw Failure{kService, "request to " + searchhost_ + " failed: " + reason};
  }
  if (std::optional<std::string> wrong = decodebody(transfer.codings, transfer.body)) {
    throw Failure{kService, "request to " + searchhost_ +
                                " failed: the answer's body cannot be decoded: " + *wrong};
  }
  return validutf8(transfer.body);
}

}  // namespace ebooklist
