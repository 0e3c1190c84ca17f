#include "body.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string>

namespace ebooklist {
namespace {

Body bodyof(std::string_view bytes, size_t limit = kMaxBody) {
  Body body(limit);
  EXPECT_TRUE(body.append(bytes));
  return body;
}

// What decodebody makes of `bytes`: the decoded body or what is wrong.
std::string decoded(std::string_view codings, std::string_view bytes, size_t limit = kMaxBody) {
  Body body = bodyof(bytes, limit);
  std::optional<std::string> wrong = decodebody(codings, body);
  return wrong ? "wrong: " + *wrong : std::string(body.view());
}

TEST(Body, GrowsToItsLimitAndNeverPastIt) {
  constexpr size_t kLimit = 1000000;  // not a power of two: doubling overshoots it
  Body body(kLimit);
  const std::string piece(70000, 'x');
  size_t appended = 0;
  while (body.append(piece)) {
    appended += piece.size();
    EXPECT_EQ(appended, body.size());
    EXPECT_LE(body.capacity(), kLimit);
  }
  EXPECT_EQ(kLimit / piece.size() * piece.size(), body.size());      // nothing of the refused piece
  EXPECT_TRUE(body.append(std::string(kLimit - body.size(), 'y')));  // exactly full
  EXPECT_EQ(kLimit, body.capacity());
  EXPECT_FALSE(body.append("z"));
  EXPECT_TRUE(body.append(""));
  EXPECT_EQ(std::string(kLimit / piece.size() * piece.size(), 'x'),
            body.view().substr(0, kLimit / piece.size() * piece.size()));

  // A known length gets its room at once, and only when it fits.
  Body known(kLimit);
  EXPECT_FALSE(known.reserve(kLimit + 1));
  EXPECT_EQ(0u, known.capacity());
  EXPECT_TRUE(known.reserve(300));
  EXPECT_EQ(300u, known.capacity());
  EXPECT_TRUE(known.append(std::string(300, 'a')));
  EXPECT_EQ(300u, known.capacity());
  Body exact(kLimit);
  EXPECT_TRUE(exact.reserve(kLimit));
  EXPECT_TRUE(exact.append(std::string(kLimit, 'a')));

  body.clear();
  EXPECT_EQ(0u, body.size());
  EXPECT_EQ(0u, body.capacity());
  EXPECT_TRUE(body.append("again"));
  EXPECT_EQ("again", body.view());
}

// Header names and coding names are matched in ASCII only: under a Turkish
// locale, tolower('I') is a dotless i and would make "GZIP" unknown.
TEST(ReadCoding, TakesTheContentEncodingOfTheLastAnswerInAnyLetterCase) {
  struct Case {
    std::vector<const char*> lines;
    const char* codings;
  } cases[] = {
      {{"HTTP/1.1 200 OK\r\n", "Content-Encoding: gzip\r\n", "\r\n"}, "gzip"},
      {{"HTTP/1.1 200 OK\r\n", "CONTENT-ENCODING:GZIP \t\r\n"}, "GZIP"},
      {{"content-encoding: br\r\n", "Content-ENCODING: \tgzip\n"}, "br,gzip"},
      {{"Content-Encoding-X: gzip\r\n", "X-Content-Encoding: br\r\n"}, ""},
      {{"Content-Type: text/html\r\n", "Content-Encodin: br\r\n"}, ""},
      // An interim answer's headers give way to the final answer's.
      {{"HTTP/1.1 103 Early Hints\r\n", "Content-Encoding: br\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
        "Content-Length: 3\r\n"},
       ""},
      // Letters outside ASCII are no letters of the name: "\xC4\xB0" is an
      // I with a dot, "\xFD" a dotless i in ISO-8859-9.
      {{"Content-Encod\xC4\xB0ng: gzip\r\n", "Content-Encod\xFDng: br\r\n"}, ""},
  };
  for (const Case& c : cases) {
    std::string codings;
    for (const char* line : c.lines) readcoding(line, codings);
    EXPECT_EQ(c.codings, codings) << c.lines[0];
  }
}

// Compresses `text` with zlib in the wrapping that `windowbits` selects: 15
// zlib, -15 raw deflate, 31 gzip.
std::string zcompress(const std::string& text, int windowbits) {
  z_stream stream{};
  EXPECT_EQ(Z_OK, deflateInit2(&stream, 9, Z_DEFLATED, windowbits, 8, Z_DEFAULT_STRATEGY));
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Raw deflate data of `text` in stored blocks, as no zlib writes it but every
// inflater reads it: the first block's unused header bits set, so that its
// first byte looks like a zlib header's (method 8) and only the header's
// check over both bytes tells it apart.
std::string storedblocks(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size(); at += 65535) {
    const size_t size = std::min<size_t>(65535, text.size() - at);
    out += static_cast<char>((at == 0 ? 0x08 : 0x00) | (at + size == text.size() ? 1 : 0));
    out += {static_cast<char>(size & 0xff), static_cast<char>(size >> 8),
            static_cast<char>(~size & 0xff), static_cast<char>((~size >> 8) & 0xff)};
    out += text.substr(at, size);
  }
  return out;
}

std::string brcompress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_DEFAULT_MODE, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(DecodeBody, UndoesEachCodingAndFindsBodiesThatAreBrokenOrCutShort) {
  std::string page = "共1本 toview('1')\n  title=\"书\" ";
  for (int i = 0; i < 12; ++i) page += page;  // large enough for several buffers
  const std::string gzip = zcompress(page, 31);
  struct Case {
    std::string codings;
    std::string body;
    const char* wrong;  // nullptr: decodes to `page`
  } cases[] = {
      {"", page, nullptr},
      {"identity", page, nullptr},
      {"IDENTITY", page, nullptr},
      {"gzip", gzip, nullptr},
      {"GZIP", gzip, nullptr},
      {" Gzip\t", gzip, nullptr},
      {"x-gzip", gzip, nullptr},
      {"X-GZIP", gzip, nullptr},
      {"deflate", zcompress(page, 15), nullptr},
      {"DEFLATE", zcompress(page, -15), nullptr},
      {"deflate", storedblocks(page), nullptr},
      {"br", brcompress(page), nullptr},
      {"BR", brcompress(page), nullptr},
      {"gzip, br", brcompress(gzip), nullptr},
      {"GZIP,\tBr", brcompress(gzip), nullptr},
      {"gzip", gzip.substr(0, gzip.size() / 2), "its gzip data ends early"},
      {"gzip", gzip.substr(0, gzip.size() - 4), "its gzip data ends early"},
      {"gzip", page, "its gzip data is corrupt"},
      {"deflate", page, "its deflate data is corrupt"},
      {"br", gzip, "its br data is corrupt"},
      {"br", brcompress(page).substr(0, 20), "its br data ends early"},
      {"zstd", page, "its content coding \"zstd\" was not asked for"},
      // Only ASCII letters fold: a dotless i (U+0131) or ISO-8859-9's 0xFD
      // is not an i.
      {"gz\xC4\xB1p", gzip, "its content coding \"gz%C4%B1p\" was not asked for"},
      {"GZ\xFDP", gzip, "its content coding \"gz%FDp\" was not asked for"},
      // gunzip reads members one after the other as one body
      {"gzip", zcompress(page.substr(0, 100), 31) + zcompress(page.substr(100), 31), nullptr},
      {"gzip", gzip + "<html>", "its gzip data is followed by other data"},
      // Two bytes after a member that start another: a member cut short.
      {"gzip", gzip + "\x1f\x8b", "its gzip data ends early"},
      {"deflate", zcompress(page, 15) + "x", "its deflate data is followed by other data"},
      {"br", brcompress(page) + "x", "its br data is followed by other data"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.wrong == nullptr ? page : "wrong: " + std::string(c.wrong),
              decoded(c.codings, c.body))
        << c.codings;
  }
  Body empty;
  EXPECT_FALSE(decodebody("gzip", empty));

  // A body that decodes to more than its limit is refused, in any coding.
  for (std::string codings : {"gzip", "deflate", "br"}) {
    const std::string coded =
        codings == "br" ? brcompress(page) : zcompress(page, codings == "gzip" ? 31 : 15);
    EXPECT_EQ("wrong: it is larger than " + std::to_string(page.size() - 1) + " bytes decoded",
              decoded(codings, coded, page.size() - 1));
    EXPECT_EQ(page, decoded(codings, coded, page.size())) << codings;
  }
  // A bomb: 64 MiB and one byte of zeros in a few KB of gzip.
  const std::string zeros(kMaxBody + 1, '\0');
  EXPECT_EQ("wrong: it is larger than 64 MiB decoded", decoded("gzip", zcompress(zeros, 31)));
}

}  // namespace
}  // namespace ebooklist
