#include "body.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "messages.h"
#include "text.h"

namespace ebooklist {

namespace {

// What can be wrong with coded data.
enum class Fault { kEndsEarly, kCorrupt, kTrailing, kTooLarge };

// The first room a growing body gets: a result page of 15 books is about
// 30 KB.
constexpr size_t kFirstRoom = size_t{64} << 10;

// White space as HTTP knows it in a header line: SP, HTAB and the line end.
bool httpspace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when `text` starts with `prefix`, which is in lower case, in any
// letter case.
bool startsnocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (asciilower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Inflates zlib (`windowbits` 15), raw deflate (-15) or gzip (31) data into
// `out`. Gzip data may be several members one after the other, as gunzip
// reads it. Returns what is wrong with the data, or nothing when it is whole.
std::optional<Fault> inflatebody(std::string_view coded, int windowbits, Body& out) {
  z_stream stream{};
  if (inflateInit2(&stream, windowbits) != Z_OK) throw std::bad_alloc();
  std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
  stream.avail_in = static_cast<uInt>(coded.size());
  char buffer[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    if (!out.append({buffer, sizeof buffer - stream.avail_out})) return Fault::kTooLarge;
    const bool member =
        stream.avail_in >= 2 && stream.next_in[0] == 0x1f && stream.next_in[1] == 0x8b;
    if (rc == Z_STREAM_END && windowbits > 15 && member) rc = inflateReset(&stream);
  }
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_STREAM_END) return rc == Z_BUF_ERROR ? Fault::kEndsEarly : Fault::kCorrupt;
  if (stream.avail_in > 0) return Fault::kTrailing;
  return std::nullopt;
}

std::optional<Fault> brotlibody(std::string_view coded, Body& out) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) throw std::bad_alloc();
  const auto* next = reinterpret_cast<const uint8_t*>(coded.data());
  size_t left = coded.size();
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[65536];
    uint8_t* put = buffer;
    size_t room = sizeof buffer;
    rc = BrotliDecoderDecompressStream(state.get(), &left, &next, &room, &put, nullptr);
    if (!out.append({reinterpret_cast<char*>(buffer), sizeof buffer - room})) {
      return Fault::kTooLarge;
    }
  }
  if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
    return left == 0 ? std::nullopt : std::optional<Fault>(Fault::kTrailing);
  }
  return rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT ? Fault::kEndsEarly : Fault::kCorrupt;
}

// Undoes one content coding, named in lower case, of `body`; returns what is
// wrong, if anything.
std::optional<std::string> undo(const std::string& coding, Body& body) {
  Body out(body.limit());
  std::optional<Fault> wrong;
  const std::string_view coded = body.view();
  if (coding == "gzip" || coding == "x-gzip") {
    wrong = inflatebody(coded, 15 + 16, out);
  } else if (coding == "deflate") {
    // Meant to be zlib data, but some servers send raw deflate data: a
    // zlib header is a deflate method byte and a check over both bytes.
    const auto* head = reinterpret_cast<const unsigned char*>(coded.data());
    const bool zlib =
        coded.size() >= 2 && (head[0] & 0x0f) == 8 && (head[0] * 256 + head[1]) % 31 == 0;
    wrong = inflatebody(coded, zlib ? 15 : -15, out);
  } else if (coding == "br") {
    wrong = brotlibody(coded, out);
  } else {
    // The name comes from the server: no control character of it reaches the
    // terminal in the message.
    const std::string name =
        escapebytes(coding, [](unsigned char byte) { return byte >= 0x20 && byte <= 0x7E; });
    return msg("its content coding \"{coding}\" was not asked for", {{"coding", name}});
  }
  if (wrong) {
    switch (*wrong) {
      case Fault::kEndsEarly:
        return msg("its {coding} data ends early", {{"coding", coding}});
      case Fault::kCorrupt:
        return msg("its {coding} data is corrupt", {{"coding", coding}});
      case Fault::kTrailing:
        return msg("its {coding} data is followed by other data", {{"coding", coding}});
      case Fault::kTooLarge:
        return msg("it is larger than {size} decoded", {{"size", bytestext(body.limit())}});
    }
  }
  body = std::move(out);
  return std::nullopt;
}

}  // namespace

std::string bytestext(size_t bytes) {
  if (bytes % (size_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

Body::Body(Body&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      limit_(other.limit_) {}

Body& Body::operator=(Body&& other) noexcept {
  data_ = std::move(other.data_);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  limit_ = other.limit_;
  return *this;
}

void Body::grow(size_t capacity) {
  // realloc rather than new and copy: glibc moves a block this large by
  // remapping its pages, so the old and the new block never both take memory.
  void* grown = std::realloc(data_.get(), capacity);
  if (grown == nullptr) throw std::bad_alloc();
  data_.release();
  data_.reset(static_cast<char*>(grown));
  capacity_ = capacity;
}

bool Body::append(std::string_view data) {
  if (data.empty()) return true;
  if (data.size() > limit_ - size_) return false;
  const size_t need = size_ + data.size();
  if (need > capacity_) {
    grow(std::min(limit_, std::max({need, capacity_ * 2, kFirstRoom})));
  }
  std::memcpy(data_.get() + size_, data.data(), data.size());
  size_ = need;
  return true;
}

bool Body::reserve(size_t size) {
  if (size > limit_) return false;
  if (size > capacity_) grow(size);
  return true;
}

void Body::clear() {
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

void readcoding(std::string_view line, std::string& codings) {
  constexpr std::string_view kCoding = "content-encoding:";
  if (line.substr(0, 5) == "HTTP/") {
    codings.clear();
  } else if (startsnocase(line, kCoding)) {
    if (!codings.empty()) codings += ',';
    codings += trim(line.substr(kCoding.size()), httpspace);
  }
}

std::optional<std::string> decodebody(std::string_view codings, Body& body) {
  if (body.size() == 0) return std::nullopt;  // nothing was coded
  // Codings are listed in the order they were applied: undo the last first.
  std::vector<std::string> names;
  foreachentry(codings, ",", [&](std::string_view entry) {
    std::string name = asciilower(trim(entry, httpspace));
    if (!name.empty() && name != "identity") names.push_back(std::move(name));
  });
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    std::optional<std::string> wrong = undo(*name, body);
    if (wrong) return wrong;
  }
  return std::nullopt;
}

}  // namespace ebooklist
