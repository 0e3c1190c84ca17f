/*
 * Two loops here accept arbitrary bytes: validutf8 and isvalidutf8 both skip ASCII runs and
 * measure any other sequence with wellformedprefix, so they agree on what is well-formed. Decoding
 * with nextcodepoint checks nothing and relies on text that has passed such a check, which is why
 * halfwidth repairs its input first. The escaping and case-folding functions work byte by byte
 * instead. No state is kept between calls.
 */
#include "text.h"

#include <cstdio>

namespace ebooklist {

namespace {

// The length of the well-formed UTF-8 prefix at `bytes[i]`, and the length
// the sequence would need (0 for a byte that cannot start one).
struct Prefix {
  // Equal to `length` only for a complete sequence: E4 B8 at the end of the input gives valid 2,
  // length 3.
  size_t valid;
  size_t length;
};

Prefix wellformedprefix(std::string_view bytes, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const size_t n = bytes.size();
  const unsigned char lead = at(i);
  // The length of the sequence and the range its second byte must fall in,
  // which rules out overlong forms, surrogates and code points past U+10FFFF.
  size_t length = 0;
  // Only the second byte's range depends on the lead. E0 80 stops at valid 1, since E0 needs at
  // least A0 there, and ED A0 stops likewise because it would begin a surrogate.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  size_t valid = length == 0 ? 0 : 1;
  if (valid == 1 && i + 1 < n && at(i + 1) >= low && at(i + 1) <= high) {
    valid = 2;
    while (valid < length && i + valid < n && at(i + valid) >= 0x80 && at(i + valid) <= 0xBF) {
      ++valid;
    }
  }
  return Prefix{valid, length};
}

// The end of the run of ASCII bytes from `i`: most of a page is markup, and a
// run is copied or skipped in one go.
size_t asciirun(std::string_view bytes, size_t i) {
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::string validutf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      const size_t end = asciirun(bytes, i);
      out.append(bytes.substr(i, end - i));
      i = end;
      continue;
    }
    const Prefix prefix = wellformedprefix(bytes, i);
    if (prefix.length != 0 && prefix.valid == prefix.length) {
      out.append(bytes.substr(i, prefix.length));
      i += prefix.length;
    } else {
      // One replacement for each maximal ill-formed prefix, as Unicode
      // recommends; a lone bad byte counts as a prefix of length one.
      out += kReplacement;
      // The step must be at least one byte or the loop would not end. After E4 B8 it skips both
      // and goes on with the next byte; ED A0 80 takes three rounds and gives three replacements.
      i += prefix.valid == 0 ? 1 : prefix.valid;
    }
  }
  return out;
}

bool isvalidutf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      i = asciirun(bytes, i);
      continue;
    }
    const Prefix prefix = wellformedprefix(bytes, i);
    if (prefix.length == 0 || prefix.valid != prefix.length) return false;
    i += prefix.length;
  }
  return true;
}

size_t utf8sequencelength(unsigned char lead) {
  return lead < 0xC0 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

// Neither range nor surrogates are checked, and no terminator is written. U+4E2D takes the
// three-byte branch and becomes E4 B8 AD.
size_t encodeutf8(char32_t codepoint, char* bytes) {
  if (codepoint < 0x80) {
    bytes[0] = static_cast<char>(codepoint);
    return 1;
  }
  if (codepoint < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (codepoint >> 6));
    bytes[1] = static_cast<char>(0x80 | (codepoint & 0x3F));
    return 2;
  }
  if (codepoint < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (codepoint >> 12));
    bytes[1] = static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (codepoint & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (codepoint >> 18));
  bytes[1] = static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (codepoint & 0x3F));
  return 4;
}

char32_t nextcodepoint(std::string_view text, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    i += 1;
    return lead;
  }
  const size_t length = utf8sequencelength(lead);
  // The mask strips the lead's length bits: 1F, 0F or 07 for lengths 2, 3 and 4. E4 B8 AD starts
  // as 4, grows to 138 and ends as 4E2D (all hexadecimal).
  char32_t codepoint = lead & (0x3F >> (length - 1));
  // There is no bounds check, so a sequence cut off at the end of `text` would be read past it.
  for (size_t k = 1; k < length; ++k) codepoint = (codepoint << 6) | (byte(i + k) & 0x3F);
  i += length;
  return codepoint;
}

std::string escapebytes(std::string_view text, bool (*keep)(unsigned char byte)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type keeps `byte >> 4` within 0 to 15 as an index. A multi-byte character that is
  // refused becomes one escape per byte, such as %E4%B8%AD.
  for (unsigned char byte : text) {
    if (keep(byte)) {
      out += static_cast<char>(byte);
    } else {
      out += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    }
  }
  return out;
}

std::string showcontrols(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      out += '^';
      // Flipping bit 0x40 gives the caret letter: 1B becomes "[", and 7F becomes "?".
      out += static_cast<char>(byte ^ 0x40);
    } else if (byte == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) < 0xA0 &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80) {
      char code[16];
      // After a C2 lead the second byte equals the code point, so C2 9B prints <U+009B>. C2 A0 is
      // no control and is copied.
      std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned char>(utf8[i + 1]));
      out += code;
      // Skips the second byte, which would otherwise be copied as a stray continuation byte.
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

char asciilower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciilower(std::string_view text) {
  std::string out(text);
  // Bytes of multi-byte characters lie outside A to Z, so UTF-8 text stays well-formed.
  for (char& c : out) c = asciilower(c);
  return out;
}

bool asciispace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string halfwidth(std::string_view utf8) {
  // As a result, ill-formed input comes back with U+FFFD in it.
  const std::string text = validutf8(utf8);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = nextcodepoint(text, i);
    if (c >= 0xFF01 && c <= 0xFF5E) {
      // Both ranges run in the same order, so one offset serves: U+FF1A is 19 hexadecimal past
      // U+FF01 and becomes 3A, the colon.
      out += static_cast<char>(c - 0xFF01 + 0x21);
    } else if (c == 0x3000) {
      out += ' ';
    } else {
      out.append(text, start, i - start);
    }
  }
  return out;
}

}  // namespace ebooklist
