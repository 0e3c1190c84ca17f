/*
 * Checks readtotal, hastotal, digitvalue and findbooks with tables of small pages and with sweeps
 * over the code points. The sweeps need a second opinion: Oracle, a PCRE2 pattern compiled here,
 * judges single characters, and findbooksbacktracking must give the same books as findbooks for
 * the same page. Small helpers turn a code point into the bytes put in a page and into the label a
 * failure prints. Each test builds its own data, so the tests may run in any order.
 */
#include "results.h"

// pcre2.h needs this before it is included. The value 8 makes generic names such as pcre2_compile
// stand for the functions that take 8-bit units, which is what UTF-8 text needs.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "results-reference.h"
#include "text.h"

namespace ebooklist {
namespace {

// The array is not NUL-terminated, so the string is built from the length that encodeutf8 returns.
// Four bytes hold the longest UTF-8 form.
std::string utf8(char32_t codepoint) {
  char bytes[4];
  return std::string(bytes, encodeutf8(codepoint, bytes));
}

std::string hex(char32_t codepoint) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(codepoint));
  return text;
}

// Surrogates have no UTF-8 form, so the sweeps must keep them out of their subjects. There is no
// upper bound here; the loops stop at U+10FFFF themselves.
bool isscalar(char32_t codepoint) { return codepoint < 0xD800 || codepoint > 0xDFFF; }

// A pattern compiled here, apart from the module, as the oracle for single
// characters: `\A\d\z` with the same options as the result patterns.
class Oracle {
 public:
  explicit Oracle(const char* pattern) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_UTF makes a digit of several bytes count as one character, without which `\A\d\z`
    // could not match it, and PCRE2_UCP widens \d from ASCII to the Unicode digits.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP, &error, &offset, context);
    pcre2_compile_context_free(context);
    // One pair of offsets is enough, since callers ask only whether the pattern matched, not
    // where.
    data_ = pcre2_match_data_create(1, nullptr);
  }
  ~Oracle() {
    pcre2_match_data_free(data_);
    pcre2_code_free(code_);
  }
  // The object owns both PCRE2 handles, and a copy would free them a second time.
  Oracle(const Oracle&) = delete;
  Oracle& operator=(const Oracle&) = delete;

  bool matches(const std::string& subject) const {
    // A match returns zero or more; no match and a matching error are both negative, so both read
    // as false. Every call overwrites data_, although the method is const.
    return pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                       data_, nullptr) >= 0;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_data* data_ = nullptr;
};

// Only the exact value "1" turns the long sweep on; unset, empty or "true" leave it off.
bool extended() {
  const char* value = std::getenv("EXTENDED");
  return value != nullptr && std::string(value) == "1";
}

// A case whose total is empty expects readtotal to find none and hastotal to say false. The name
// labels the failure message.
struct TotalCase {
  const char* name;
  std::string page;
  std::optional<std::int64_t> total;
};

TEST(ReadTotal, ReadsTheFirstRunOfDigitsBetweenTheTwoCharacters) {
  const std::vector<TotalCase> cases = {
      {"ascii", "<span>共123本</span>", 123},
      {"full-width", "共１２３本", 123},
      {"arabic-indic", "共١٢٣本", 123},
      {"devanagari", "共१२३本", 123},
      {"mathematical bold, four bytes each", "共𝟏𝟐𝟑本", 123},
      {"scripts mixed in one run", "共1２٣本", 123},
      {"zero", "共0本", 0},
      {"leading zeros", "共007本", 7},
      {"spaces around the digits", "共 12 本", std::nullopt},
      {"no digits", "共本", std::nullopt},
      {"not a decimal digit", "共²本", std::nullopt},
      {"a letter among the digits", "共12x本", std::nullopt},
      {"no total at all", "<html>nothing here</html>", std::nullopt},
      {"empty page", "", std::nullopt},
      {"the first of two wins", "共12本 and later 共99本", 12},
      {"an unfinished one does not count", "共12 本共34本", 34},
      {"the first wins even when a later one would overflow", "共5本 共99999999999999999999999本",
       5},
      {"the largest 64-bit number", "共9223372036854775807本", INT64_MAX},
      {"the largest in full-width digits", "共９２２３３７２０３６８５４７７５８０７本", INT64_MAX},
  };
  for (const TotalCase& c : cases) {
    EXPECT_EQ(c.total, readtotal(c.page)) << c.name;
    // No case here overflows, so having a value and holding a total must agree. Totals too large
    // to read are tested apart, because there the two functions part ways.
    EXPECT_EQ(c.total.has_value(), hastotal(c.page)) << c.name;
  }
}

TEST(ReadTotal, FailsOnATotalBeyondSixtyFourBits) {
  // The first two pages hold 9223372036854775808, one more than INT64_MAX, in ASCII and full-width
  // digits; the third is longer by several digits.
  for (const std::string page :
       {"共9223372036854775808本", "共９２２３３７２０３６８５４７７５８０８本",
        "共100000000000000000000本"}) {
    try {
      EXPECT_TRUE(hastotal(page)) << page;  // a total, too large to read
      readtotal(page);
      // Reached only when readtotal returns instead of throwing, which is the failure being looked
      // for.
      ADD_FAILURE() << page;
    } catch (const Failure& failure) {
      EXPECT_EQ(kService, failure.status);
      EXPECT_NE(std::string::npos, failure.message.find("too large")) << failure.message;
    }
  }
}

// Walks the whole code space and demands that digitvalue is non-negative exactly where PCRE2's \d
// matches. The class alone says nothing about the value, so the neighbour check below ties each
// digit to the one before it.
TEST(DigitValue, AgreesWithTheDigitClassOnEveryCodePoint) {
  const Oracle digit("\\A\\d\\z");
  int digits = 0;
  for (char32_t codepoint = 0; codepoint <= 0x10FFFF; ++codepoint) {
    if (!isscalar(codepoint)) {
      ASSERT_EQ(-1, digitvalue(codepoint)) << hex(codepoint);
      continue;
    }
    const int value = digitvalue(codepoint);
    const bool isdigit = digit.matches(utf8(codepoint));
    ASSERT_EQ(isdigit, value >= 0) << hex(codepoint);
    if (!isdigit) continue;
    ASSERT_LE(value, 9) << hex(codepoint);
    ++digits;
    // Every set of digits is a run 0 to 9 in code point order.
    if (value > 0) {
      // A value above 0 must follow a code point worth one less, so each run is traced back to its
      // 0. Where sets adjoin, as at U+1D7D8, the value drops from 9 to 0 and this check is
      // skipped.
      ASSERT_EQ(value - 1, digitvalue(codepoint - 1)) << hex(codepoint);
    }
  }
  // 660 digits are 66 sets of ten. The count depends on the Unicode tables of the PCRE2 library in
  // use, so a library with newer tables can change it.
  EXPECT_EQ(660, digits);  // Unicode 14, as PCRE2 10.42 has it
  // Values beyond the last code point must give -1 too, although no valid page can yield them.
  EXPECT_EQ(-1, digitvalue(0x110000));
  EXPECT_EQ(-1, digitvalue(0xFFFFFFFF));
}

// Fixed values that do not depend on the Oracle, including the border between two adjoining sets
// and numbers that are not decimal digits.
TEST(DigitValue, KnownDigits) {
  EXPECT_EQ(0, digitvalue(U'0'));
  EXPECT_EQ(9, digitvalue(U'9'));
  EXPECT_EQ(3, digitvalue(0xFF13));   // full-width 3
  EXPECT_EQ(3, digitvalue(0x0663));   // Arabic-Indic 3
  EXPECT_EQ(9, digitvalue(0x096F));   // Devanagari 9
  EXPECT_EQ(0, digitvalue(0x1D7CE));  // first of five sets of mathematical digits in a row
  EXPECT_EQ(0, digitvalue(0x1D7D8));
  EXPECT_EQ(9, digitvalue(0x1D7FF));
  EXPECT_EQ(-1, digitvalue(0x00B2));  // superscript two is a number, not a decimal digit
  EXPECT_EQ(-1, digitvalue(0x2460));  // circled one
  EXPECT_EQ(-1, digitvalue(0x4E00));  // 一
}

struct BooksCase {
  const char* name;
  std::string page;
  std::vector<Book> books;
};

// Each case holds for the linear scan and for the backtracking matcher alike.
TEST(FindBooks, EdgeCases) {
  // Many cases turn on the one or more characters that must follow the digits without crossing a
  // line feed. In "toview('12" before a line break, \d+ first takes 12, finds nothing left on the
  // line for that character, and gives back the 2, so the id is 1. With a single digit there is
  // none to give back, and no book results. After a line break only word characters and white
  // space may stand before title, so a "<" or a quote there ends the attempt.
  const std::vector<BooksCase> cases = {
      {"title on the next, indented line",
       "<a onclick=\"toview('123')\"\n      title=\"Python编程\">Python编程</a>",
       {{"123", "Python编程"}}},
      {"title on the same line", "toview('5') title=\"A\"", {{"5", "A"}}},
      {"title after a blank line", "toview('1')\n\n  title=\"a\"", {{"1", "a"}}},
      {"words before the title on the next line",
       "toview('1')\n  some words title=\"a\"",
       {{"1", "a"}}},
      {"a tag before the title on the next line", "toview('123')\n  <b title=\"x\">", {}},
      {"markup after the title's line is not reached", "toview('1')\n\"x\"\n title=\"a\"", {}},
      {"U+3000 and NBSP indentation", "toview('1')\n\u3000\u00a0title=\"a\"", {{"1", "a"}}},
      {"U+001C is no white space", "toview('1')\n\x1ctitle=\"a\"", {}},
      {"a combining mark is no word character", "toview('1')\n\u0301title=\"a\"", {}},
      {"CR LF line ending", "toview('1')\r\n  title=\"x\"", {{"1", "x"}}},
      {"empty title gives an empty name", "toview('7') title=\"\" alt=\"x\"", {{"7", ""}}},
      {"full-width id kept", "toview('１２３') title=\"书\"", {{"１２３", "书"}}},
      {"Arabic-Indic id on the next line", "toview('١٢')\n title=\"a\"", {{"١٢", "a"}}},
      {"character references kept", "toview('9') title=\"A &amp; B\"", {{"9", "A &amp; B"}}},
      {"second call's title goes to the first id",
       "toview('1') toview('2') title=\"second\"",
       {{"1", "second"}}},
      {"digits at a line's end give one back", "toview('12\n    title=\"x\"", {{"1", "x"}}},
      {"one digit of four bytes is given back", "toview('𝟏𝟐\n title=\"a\"", {{"𝟏", "a"}}},
      {"a single digit at a line's end", "toview('1\n    title=\"x\"", {}},
      {"title right after the digits takes one back", "toview('12title=\"x\"", {{"1", "x"}}},
      {"title right after a single digit", "toview('1title=\"x\"", {}},
      {"title right after the digits, a later one on the line",
       "toview('1title=\"x\" title=\"y\"",
       {{"1", "y"}}},
      {"no closing quote on the title's line", "toview('1') title=\"x\n\"", {}},
      {"a later valid title past an unclosed one",
       "toview('1') title=\"x\n  title=\"y\"",
       {{"1", "y"}}},
      {"a title cannot span lines", "toview('1') title=\"a\nb\"", {}},
      {"CR inside a title", "toview('1') title=\"a\rb\"", {{"1", "a\rb"}}},
      {"the name ends at the first quote", "toview('1') title=\"title=\"x\"", {{"1", "title="}}},
      {"matches in a row",
       "toview('1')title=\"a\"toview('2')title=\"b\"",
       {{"1", "a"}, {"2", "b"}}},
      {"matches do not overlap", "toview('1') toview('2') title=\"a\" title=\"b\"", {{"1", "a"}}},
      {"the search resumes after the closing quote",
       "toview('1') title=\"a\"toview('2')\n title=\"b\"",
       {{"1", "a"}, {"2", "b"}}},
      {"a call without digits", "toview('x') title=\"a\"", {}},
      {"a call inside a call", "toview('toview('3') title=\"z\"", {{"3", "z"}}},
      {"the page ends after the id", "toview('123", {}},
      {"the page ends inside the title", "toview('1') title=\"abc", {}},
      {"NUL bytes are characters like any other",
       std::string("toview('1')\0 title=\"a\0b\"", 25),
       {{"1", std::string("a\0b", 3)}}},
      {"empty page", "", {}},
  };
  for (const BooksCase& c : cases) {
    EXPECT_EQ(c.books, findbooks(c.page)) << c.name;
    // The same expected books are held against the reference, so a wrong expectation in the table
    // fails here as well.
    EXPECT_EQ(c.books, findbooksbacktracking(c.page)) << c.name;
  }
}

// Every code point in the places where the pattern tests its class: as the
// only digits of an id (so \d decides) and as the indentation before a title
// on the next line (so [\w\s] decides). The BMP and a stride through the rest
// in every run; every code point with EXTENDED=1.
TEST(FindBooks, EveryCodePointIsClassedLikeTheMatcher) {
  // Above U+FFFF only every 97th code point is tried in a normal run, which keeps the sweep short.
  const char32_t stride = extended() ? 1 : 97;
  int matched = 0;
  for (char32_t codepoint = 0; codepoint <= 0x10FFFF;
       codepoint += codepoint < 0x10000 ? 1 : stride) {
    if (!isscalar(codepoint)) continue;
    const std::string c = utf8(codepoint);
    // The first two pages match only if the character is a digit: doubled, it gives one back
    // before the line break; single, the "x" serves as the character after it. The last two match
    // if it is a word character or white space, alone or doubled.
    for (const std::string& page :
         {"toview('" + c + c + "\n title=\"y\"", "toview('" + c + "x title=\"y\"",
          "toview('1')\n" + c + "title=\"x\"", "toview('1')\n" + c + c + " title=\"x\""}) {
      const std::vector<Book> books = findbooks(page);
      ASSERT_EQ(findbooksbacktracking(page), books) << hex(codepoint);
      matched += !books.empty();
    }
  }
  // Two matchers that found nothing at all would agree everywhere; this makes sure that the pages
  // do produce books.
  EXPECT_GT(matched, 1000);
}

}  // namespace
}  // namespace ebooklist
