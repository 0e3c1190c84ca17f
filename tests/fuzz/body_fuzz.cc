// Fuzzes the undoing of a response body's content codings.
//
// The first byte picks a Content-Encoding value, and where to cut and how hard
// brotli compresses; the rest is
// a payload, used three ways:
//  - as a body as it came, which must decode or be refused, never crash;
//  - coded here with zlib and brotli in the picked codings, which must give
//    the payload back exactly;
//  - coded the same way and cut short, which must be refused, so that a
//    connection dropped mid-body never passes for a shorter page.

#include <brotli/encode.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "body.h"
#include "failure.h"
#include "fuzzcheck.h"

namespace {

using fuzzcheck::check;

struct Codings {
  const char* header;            // the Content-Encoding value
  std::vector<const char*> how;  // how to code here, in the order applied
};

// "raw" is deflate without the zlib wrapper, which some servers send as
// "deflate"; "members" is gzip data in two members, one after the other, as
// the gzip format allows and as a server that compresses a page piece by
// piece sends it.
const Codings kCodings[] = {
    {"", {}},
    {"identity", {}},
    {"gzip", {"gzip"}},
    {"deflate", {"zlib"}},
    {"deflate", {"raw"}},
    {"br", {"br"}},
    {"GZIP ", {"gzip"}},
    {"x-gzip", {"gzip"}},
    {"gzip, br", {"gzip", "br"}},
    {"br,deflate", {"br", "zlib"}},
    {"identity, gzip", {"gzip"}},
    {"gzip, gzip", {"gzip", "gzip"}},
    {"compress", {}},
    {"zstd", {}},
    {"gzip", {"members"}},
};

std::string deflated(std::string_view data, int windowbits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowbits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    fuzzcheck::fail("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  check(deflate(&stream, Z_FINISH) == Z_STREAM_END, "deflate did not finish");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string brotlied(std::string_view data, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  size_t size = out.size();
  check(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                              reinterpret_cast<const uint8_t*>(data.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) == BROTLI_TRUE,
        "BrotliEncoderCompress failed");
  out.resize(size);
  return out;
}

std::string coded(std::string_view payload, const Codings& codings, int quality) {
  std::string body(payload);
  for (std::string_view how : codings.how) {
    if (how == "gzip") body = deflated(body, 15 + 16);
    if (how == "members") {
      const size_t half = body.size() / 2;
      body = deflated(body.substr(0, half), 15 + 16) + deflated(body.substr(half), 15 + 16);
    }
    if (how == "zlib") body = deflated(body, 15);
    if (how == "raw") body = deflated(body, -15);
    if (how == "br") body = brotlied(body, quality);
  }
  return body;
}

// What decodebody makes of `body`: the decoded body, or nothing when it
// refuses it.
std::optional<std::string> decode(const Codings& codings, std::string_view bytes) {
  ebooklist::Body body;
  check(body.append(bytes), "a fuzz input did not fit into a body");
  try {
    if (ebooklist::decodebody(codings.header, body)) return std::nullopt;
  } catch (const ebooklist::Failure& failure) {
    fuzzcheck::fail("decodebody threw instead of saying what is wrong", failure.message);
  }
  return std::string(body.view());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Codings& codings = kCodings[data[0] % std::size(kCodings)];
  const unsigned cut = data[0] / std::size(kCodings);  // 0 to 18
  const std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool known = codings.how.size() > 0 || std::string_view(codings.header).empty() ||
                     std::string_view(codings.header) == "identity";

  // As it came: any bytes.
  const std::optional<std::string> asis = decode(codings, payload);
  if (codings.how.empty() && known) {
    check(asis == payload, "a body without a coding was changed or refused", payload);
  }
  if (!known && !payload.empty()) check(!asis, "a coding that was not asked for was accepted");
  if (!known) return 0;

  // Coded here: back to the payload.
  const std::string body = coded(payload, codings, static_cast<int>(cut % 12));
  check(decode(codings, body) == payload, "a well-coded body did not decode to what was coded",
        body);

  // Cut short anywhere: refused.
  if (!codings.how.empty() && body.size() > 1) {
    const size_t keep = 1 + (cut * 7919u + size) % (body.size() - 1);
    const std::optional<std::string> cutshort = decode(codings, body.substr(0, keep));
    // Gzip members cut between them leave whole gzip data: the first member.
    const bool betweenmembers =
        codings.how.size() == 1 && std::string_view(codings.how[0]) == "members" &&
        keep == deflated(payload.substr(0, payload.size() / 2), 15 + 16).size();
    if (cutshort && !betweenmembers) {
      fuzzcheck::fail("a body cut short was taken as whole",
                      "kept " + std::to_string(keep) + " of " + std::to_string(body.size()) +
                          " bytes, decoded to " + std::to_string(cutshort->size()) + " bytes");
    }
  }
  return 0;
}
