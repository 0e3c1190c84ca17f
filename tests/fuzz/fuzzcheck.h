// Shared pieces of the fuzz targets: a check that stops the fuzzer with a
// readable message, and a UTF-8 decoder and encoder written independently of
// the program's own so that they can judge its output.

#ifndef EBOOKLIST_TESTS_FUZZ_FUZZCHECK_H_
#define EBOOKLIST_TESTS_FUZZ_FUZZCHECK_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace fuzzcheck {

// Shows `bytes` with every byte outside printable ASCII as \xNN, cut to a
// length that still fits on a screen.
inline std::string show(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < 400; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += static_cast<char>(byte);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      out += code;
    }
  }
  if (bytes.size() > 400) out += "...";
  return out;
}

// Ends the run as a crash, which libFuzzer reports with the input that led to
// it, after saying which property failed.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "\nFUZZ CHECK FAILED: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", show(detail).c_str());
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// The UTF-8 encoding of the scalar value `cp`.
inline std::string encode(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Decodes the sequence at `text[i]` by its bit layout, then accepts it only
// when it is the shortest form of a scalar value; moves `i` past it. Nothing
// when the bytes there are not one well-formed sequence.
inline std::optional<char32_t> next(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length;
  char32_t cp;
  if (lead < 0x80) {
    length = 1, cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() - i < length) return std::nullopt;
  for (size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[i + k]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte & 0x3F);
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  if (encode(cp).size() != length) return std::nullopt;  // an overlong form
  i += length;
  return cp;
}

inline bool validutf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (!next(text, i)) return false;
  }
  return true;
}

// The code points of `text`, which must be valid UTF-8.
inline std::u32string codepoints(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    std::optional<char32_t> cp = next(text, i);
    if (!cp) fail("text that should be valid UTF-8 is not", text);
    out += *cp;
  }
  return out;
}

}  // namespace fuzzcheck

#endif  // EBOOKLIST_TESTS_FUZZ_FUZZCHECK_H_
