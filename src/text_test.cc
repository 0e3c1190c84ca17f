#include "text.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ebooklist {
namespace {

// True when PCRE2 takes `text` as UTF-8. The result patterns (results.h) run
// without PCRE2's check, on the client's repaired bodies: validutf8 must give
// what PCRE2 would have accepted.
bool pcre2takes(const std::string& text) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(""), 0, PCRE2_UTF, &error, &offset, nullptr);
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                             data, nullptr);
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  return rc >= 0;
}

TEST(ValidUtf8, ReplacesEachMaximalIllFormedPrefixWithOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain 中文 😀", "plain 中文 😀"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xff", r},
      {"\xc0\xaf", r + r},                  // overlong lead bytes are never valid
      {"\xe0\x80\xaf", r + r + r},          // an overlong three-byte form
      {"\xf5\x80\x80\x80", r + r + r + r},  // lead bytes F5 to FF are never valid
      {"\xe4\xb8", r},                      // cut-off sequence at the end
      {"\xe4\xb8x", r + "x"},               // cut-off sequence before ASCII
      {"\xed\xa0\x80", r + r + r},          // a surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xf0\x80\x80\xaf", r + r + r + r},  // an overlong four-byte form
      // The first and last sequences each lead byte's bounds let through.
      {"\xc2\x80 \xdf\xbf", "\xc2\x80 \xdf\xbf"},
      {"\xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80", "\xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80"},
      {"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
      {"\xc1\xbf", r + r},
      {"\xf0\x9f\x98", r},
      {"\x80\x80", r + r},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, validutf8(c.in));
    EXPECT_EQ(c.in == c.out, isvalidutf8(c.in)) << c.in;
    EXPECT_EQ(c.in == c.out, pcre2takes(c.in)) << c.in;
    EXPECT_TRUE(pcre2takes(validutf8(c.in))) << c.in;
  }
}

TEST(Utf8, EncodesAndDecodesEveryLength) {
  for (char32_t codepoint : {U'\0', U'a', U'\u00e9', U'\u4e2d', U'\U0001F600', U'\U0010FFFF'}) {
    char bytes[4];
    const size_t length = encodeutf8(codepoint, bytes);
    const std::string_view text(bytes, length);
    EXPECT_TRUE(isvalidutf8(text));
    EXPECT_EQ(length, utf8sequencelength(static_cast<unsigned char>(bytes[0])));
    size_t i = 0;
    EXPECT_EQ(codepoint, nextcodepoint(text, i));
    EXPECT_EQ(length, i);
  }
}

TEST(ShowControls, MakesC0C1AndDeleteVisibleAndLeavesTheRest) {
  EXPECT_EQ("^[]0;x^G\tx^M^?<U+009B>\xc2\xa0中\xe2\x80\xae",
            showcontrols("\x1b]0;x\x07\tx\r\x7f\xc2\x9b\xc2\xa0中\xe2\x80\xae"));
  EXPECT_EQ("^@", showcontrols(std::string(1, '\0')));
  EXPECT_EQ("^_ ", showcontrols("\x1f "));                                            // C0's end
  EXPECT_EQ("<U+0080>x<U+009F>\xc2\xa0", showcontrols("\xc2\x80x\xc2\x9f\xc2\xa0"));  // C1's ends
}

TEST(Ascii, FoldsOnlyAToZWhateverTheLocale) {
  EXPECT_EQ("gzip, content-encoding", asciilower("GZIP, Content-ENCODING"));
  EXPECT_EQ("\xc4\xb0i\xfd", asciilower("\xc4\xb0I\xfd"));  // no Turkish dotless i
  for (char c : std::string(" \t\n\v\f\r")) EXPECT_TRUE(asciispace(c)) << int(c);
  // Not NBSP or NEL, which a Latin-1 locale counts as space, nor other controls.
  for (char c : std::string("\xa0\x85\x1c\0a", 5)) EXPECT_FALSE(asciispace(c)) << int(c);
}

// The one reader of numbers: ASCII digits only, the range's ends both in,
// and anything around the digits or past the range refused.
TEST(ReadNumber, TakesDigitsInTheRangeOnly) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string_view text;
    std::int64_t min, max;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"1", 1, 65535, 1},
      {"65535", 1, 65535, 65535},
      {"00443", 1, 65535, 443},
      {"0", 1, 65535, std::nullopt},
      {"65536", 1, 65535, std::nullopt},
      {"", 0, 255, std::nullopt},
      {"-0", 0, 255, std::nullopt},  // no sign where the range has no negatives
      {"+1", 0, 255, std::nullopt},
      {" 1", 0, 255, std::nullopt},
      {"1 ", 0, 255, std::nullopt},
      {"1a", 0, 255, std::nullopt},
      {"0x1", 0, 255, std::nullopt},
      {"\uFF11", 0, 255, std::nullopt},  // a full-width 1: the caller folds it
      {"9223372036854775807", 0, kMax, kMax},
      {"9223372036854775808", 0, kMax, std::nullopt},
      {"-9223372036854775808", kMin, kMax, kMin},
      {"-9223372036854775809", kMin, kMax, std::nullopt},
      {"-", kMin, kMax, std::nullopt},
      {"-5", -10, 10, -5},
      {"-11", -10, 10, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, readnumber(c.text, c.min, c.max)) << c.text;
}

TEST(Pieces, TrimAndSplitLeaveOutOnlyWhatTheyAreGiven) {
  EXPECT_EQ("a b", trim(" \t\va b\r\n"));
  EXPECT_EQ("\va", trim(" \va\t", [](char c) { return c == ' ' || c == '\t'; }));
  EXPECT_EQ("", trim(" \t"));
  std::vector<std::string> pieces;
  foreachentry(",a, b,,c ,", ", ", [&](std::string_view piece) { pieces.emplace_back(piece); });
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), pieces);
  pieces.clear();
  foreachentry(",;,", ",;", [&](std::string_view piece) { pieces.emplace_back(piece); });
  EXPECT_TRUE(pieces.empty());
}

TEST(HalfWidth, ReadsFullWidthAsciiAndTheIdeographicSpaceAsAscii) {
  EXPECT_EQ("localhost:36077", halfwidth("localhost\uFF1A36077"));
  EXPECT_EQ("books.example.com", halfwidth("\uFF42\uFF4F\uFF4F\uFF4Bs.example.com"));
  EXPECT_EQ("!~ 36077 ", halfwidth("\uFF01\uFF5E\u3000\uFF13\uFF16\uFF10\uFF17\uFF17\u3000"));
  // Just outside the range, and the other Chinese punctuation, stay.
  EXPECT_EQ("\uFF00\uFF5F\u3001\u4E2D", halfwidth("\uFF00\uFF5F\u3001\u4E2D"));
}

}  // namespace
}  // namespace ebooklist
