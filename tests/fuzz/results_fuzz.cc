// Fuzzes the reading of a result page: any bytes, decoded as a fetched body is
// decoded, then the total and the book entries.
//
// Besides properties every entry must have, the entries are compared twice:
// with findbooksbacktracking, the program's own run of the pattern through
// PCRE2, which the linear scan of findbooks must agree with; and with this
// file's own PCRE2 loop over the item pattern as written here, so that the
// two cannot share a mistake in the pattern itself.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "fuzzcheck.h"
#include "results-reference.h"
#include "results.h"
#include "search.h"
#include "text.h"

namespace {

using ebooklist::Book;
using fuzzcheck::check;

// The title group is "(.*?)": an empty title="" gives an empty bookname.
constexpr char kItemPattern[] = R"re(toview\('(\d+).+?[\w\s]*?title="(.*?)")re";
constexpr char kTotalPattern[] = R"re(共(\d+)本)re";

// Pages longer than this are only checked for the entries' own properties:
// the reference matcher backtracks, and its cost on some pages grows faster
// than the page.
constexpr size_t kReferenceLimit = 16384;

struct Pattern {
  pcre2_code* code;
  pcre2_match_data* data;
};

// Unicode classes over code points, LF the only newline, JIT as the program's
// real pages would need.
Pattern compile(const char* pattern) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) fuzzcheck::fail("the reference pattern does not compile", pattern);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return Pattern{code, pcre2_match_data_create_from_pattern(code, nullptr)};
}

// The result of matching from `start`: true on a match, false on none,
// nothing when the matcher gave up (its match limit).
std::optional<bool> match(const Pattern& pattern, std::string_view page, size_t start) {
  const int rc = pcre2_match(pattern.code, reinterpret_cast<PCRE2_SPTR>(page.data()), page.size(),
                             start, 0, pattern.data, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) return std::nullopt;
  return true;
}

std::string_view group(const Pattern& pattern, std::string_view page, int n) {
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(pattern.data);
  return page.substr(ovector[2 * n], ovector[2 * n + 1] - ovector[2 * n]);
}

std::optional<std::vector<Book>> referencebooks(std::string_view page) {
  static const Pattern pattern = compile(kItemPattern);
  std::vector<Book> books;
  size_t start = 0;
  while (true) {
    const std::optional<bool> found = match(pattern, page, start);
    if (!found) return std::nullopt;
    if (!*found) return books;
    books.push_back(
        Book{std::string(group(pattern, page, 1)), std::string(group(pattern, page, 2))});
    start = pcre2_get_ovector_pointer(pattern.data)[1];
  }
}

// The zero of the digit sets whose values can be told without any Unicode
// table: ASCII, Arabic-Indic, extended Arabic-Indic, Devanagari, full-width.
int knowndigit(char32_t cp) {
  for (char32_t zero : {0x30, 0x660, 0x6F0, 0x966, 0xFF10}) {
    if (cp >= zero && cp <= zero + 9) return static_cast<int>(cp - zero);
  }
  return -1;
}

// The total the first 共<digits>本 gives, or nothing; past the 64-bit range
// gives the flag `toolarge`.
struct Total {
  bool found = false;
  bool toolarge = false;
  std::int64_t value = 0;
};

Total referencetotal(std::string_view page) {
  static const Pattern pattern = compile(kTotalPattern);
  Total total;
  const std::optional<bool> found = match(pattern, page, 0);
  if (!found) fuzzcheck::fail("the reference total pattern gave up", page);
  if (!*found) return total;
  total.found = true;
  unsigned __int128 value = 0;
  for (char32_t cp : fuzzcheck::codepoints(group(pattern, page, 1))) {
    int digit = ebooklist::digitvalue(cp);
    check(digit >= 0 && digit <= 9, "digitvalue of a \\d character is not 0 to 9",
          fuzzcheck::encode(cp));
    if (knowndigit(cp) >= 0) {
      check(digit == knowndigit(cp), "digitvalue is wrong", fuzzcheck::encode(cp));
    }
    value = value * 10 + static_cast<unsigned>(digit);
    if (value > std::numeric_limits<std::int64_t>::max()) {
      total.toolarge = true;
      return total;
    }
  }
  total.value = static_cast<std::int64_t>(value);
  return total;
}

void checktotal(std::string_view page) {
  const Total expected = referencetotal(page);
  try {
    const std::optional<std::int64_t> total = ebooklist::readtotal(page);
    check(!expected.toolarge, "readtotal took a total past 64 bits", page);
    check(total.has_value() == expected.found,
          "readtotal found a total where there is none, "
          "or missed one",
          page);
    if (total) {
      check(*total >= 0, "readtotal gave a negative total", page);
      check(*total == expected.value, "readtotal gave the wrong number", std::to_string(*total));
    }
  } catch (const ebooklist::Failure& failure) {
    check(expected.toolarge, "readtotal failed on a total that fits", failure.message);
  }
}

// The properties of each entry that hold whatever else the page holds.
void checkentries(std::string_view page, const std::vector<Book>& books) {
  size_t at = 0;  // where the previous match ended at the earliest
  for (const Book& book : books) {
    check(!book.bookid.empty(), "an empty bookid", page);
    check(fuzzcheck::validutf8(book.bookid) && fuzzcheck::validutf8(book.bookname),
          "an entry is not valid UTF-8", book.bookid + " " + book.bookname);
    for (char32_t cp : fuzzcheck::codepoints(book.bookid)) {
      check(ebooklist::digitvalue(cp) >= 0, "a bookid holds a non-digit", book.bookid);
    }
    check(book.bookname.find('\n') == std::string::npos, "a bookname spans lines", book.bookname);
    check(book.bookname.find('"') == std::string::npos, "a bookname runs past its quote",
          book.bookname);
    // The entries stand in the page in this order, each match after the last.
    const size_t call = page.find("toview('" + book.bookid, at);
    check(call != std::string_view::npos, "a bookid is not in the page after the entry before",
          book.bookid);
    const size_t title =
        page.find("title=\"" + book.bookname + "\"", call + 8 + book.bookid.size());
    check(title != std::string_view::npos,
          "a bookname does not follow its bookid as a title=\"...\"", book.bookname);
    at = title + 8 + book.bookname.size();
  }
}

// Shows the first entry where `got` and `expected` part.
std::string firstdifference(const std::vector<Book>& got, const std::vector<Book>& expected) {
  std::string detail = "got " + std::to_string(got.size()) + " entries, expected " +
                       std::to_string(expected.size()) + "; first difference: ";
  size_t i = 0;
  while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
  if (i < got.size()) detail += "got [" + got[i].bookid + "|" + got[i].bookname + "] ";
  if (i < expected.size()) {
    detail += "expected [" + expected[i].bookid + "|" + expected[i].bookname + "]";
  }
  return detail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string page =
      ebooklist::validutf8(std::string_view(reinterpret_cast<const char*>(data), size));
  checktotal(page);

  std::vector<Book> books;
  try {
    books = ebooklist::findbooks(page);
  } catch (const ebooklist::Failure& failure) {
    fuzzcheck::fail("findbooks failed on valid UTF-8", failure.message);
  }
  checkentries(page, books);
  if (page.size() > kReferenceLimit) return 0;

  try {
    const std::vector<Book> backtracking = ebooklist::findbooksbacktracking(page);
    if (books != backtracking) {
      fuzzcheck::fail("findbooks differs from findbooksbacktracking",
                      firstdifference(books, backtracking));
    }
  } catch (const ebooklist::Failure&) {
    // PCRE2 gave up (its match limit): nothing to compare with.
  }
  const std::optional<std::vector<Book>> expected = referencebooks(page);
  if (expected && books != *expected) {
    fuzzcheck::fail("findbooks differs from the item pattern", firstdifference(books, *expected));
  }
  return 0;
}
