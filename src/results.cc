#include "results.h"

#include <cstring>
#include <limits>
#include <memory>

#include "failure.h"
#include "messages.h"
#include "pattern.h"
#include "text.h"

namespace ebooklist {

namespace {

using pattern::Code;
using pattern::compile;
using pattern::group;
using pattern::MatchData;
using pattern::search;

const pcre2_code* totalpattern() {
  static const Code code = compile("共(\\d+)本");
  return code.get();
}

// The two classes the book pattern tests single characters against: group 1
// matches exactly the decimal digits, the whole pattern every character of
// [\w\s] (each digit among them).
const pcre2_code* classpattern() {
  static const Code code = compile("(\\d)|[\\w\\s]", PCRE2_ANCHORED);
  return code.get();
}

bool isscalar(char32_t codepoint) {
  return codepoint <= 0x10FFFF && (codepoint < 0xD800 || codepoint > 0xDFFF);
}

// Character classes, as PCRE2 decides them, remembered per code point: a
// page is mostly made of a few hundred distinct characters, so each costs one
// call of the matcher the first time it is met and a table look-up after.
// The program reads its pages on one thread, so the table is plain bytes, 0
// while a code point's class is not known yet; as it starts out zero, only
// the parts of it that a run's characters touch take memory.
enum : uint8_t { kKnown = 1, kDigit = 2, kWordOrSpace = 4 };

// The class of `codepoint`, a Unicode scalar value.
uint8_t classify(char32_t codepoint) {
  static uint8_t classes[0x110000];
  uint8_t& known = classes[codepoint];
  if (known != 0) return known;
  static const MatchData data(pcre2_match_data_create(2, nullptr));
  char bytes[4];
  size_t length = encodeutf8(codepoint, bytes);
  int rc = pcre2_match(classpattern(), reinterpret_cast<PCRE2_SPTR>(bytes), length, 0,
                       PCRE2_NO_UTF_CHECK, data.get(), nullptr);
  if (rc < PCRE2_ERROR_NOMATCH) throw Failure{kInternal, msg("cannot classify a character")};
  // rc is 2 when the digit group took part, 1 when only [\w\s] matched.
  known = rc == 2 ? kKnown | kDigit | kWordOrSpace : rc == 1 ? kKnown | kWordOrSpace : kKnown;
  return known;
}

bool isdigitpoint(char32_t codepoint) {
  return isscalar(codepoint) && (classify(codepoint) & kDigit) != 0;
}

// The book pattern evaluated by a direct scan, with the same matches as a
// backtracking match and cursors that only move forward.
//
// A match can start only at a call "toview('", at i; the first call from the
// left that yields a match wins. Let [j, d) be the call's run of digits, m
// characters long (none: no match at i). Group 1 takes k of them, k = m
// first, ending at e. Then ".+?" takes 1, 2, ... characters, none a line
// feed, ending at p, and for each p "[\w\s]*?" takes the fewest characters
// after which `title="` follows and the title group can end: a '"' must come
// later on the title's line. Call such a `title="` valid; an invalid one never
// matches, whatever comes before it.
//
// For a given p the titles within reach are those at t in [p, R(p)], with
// R(p) the first position at or after p outside [\w\s]. A later p reaches no
// title before R(p) that the earlier one missed, so trying p in order finds
// the first valid title over all p. And as p ranges over (e, E], with E the
// first line feed at or after e, those titles are exactly the ones with
// e < t <= R, R being R(E); none when the character at e is a line feed.
//
// Giving back digits moves e to d-1, d-2, ...; E and R stay the same (a digit
// is no line feed), and since no `title="` starts on a digit, every k < m
// reaches the same titles, those at or after d. With T1 the first valid title
// after d and T2 the first at or after d:
//   d < E and T1 <= R            -> digits [j, d), title T1;
//   otherwise m >= 2 and T2 <= R -> digits [j, d) less the last, title T2;
//   otherwise no match at i, and the search goes on from i + 1.
// A match ends after its title's closing quote, where the search goes on.
//
// The positions asked about only grow, and each cursor (the next line feed,
// R, the next valid title) keeps its answer until it is passed, so every part
// of the page is scanned a bounded number of times.
class BookScan {
 public:
  explicit BookScan(std::string_view page) : page_(page) {}

  std::vector<Book> run() {
    std::vector<Book> books;
    static constexpr std::string_view kCall = "toview('";
    size_t from = 0;
    for (;;) {
      const size_t i = page_.find(kCall, from);
      if (i == npos) break;
      const size_t j = i + kCall.size();
      size_t d = j;
      size_t lastdigit = j;
      size_t count = 0;
      while (d < page_.size()) {
        size_t next = d;
        if ((classify(nextcodepoint(page_, next)) & kDigit) == 0) break;
        lastdigit = d;
        d = next;
        ++count;
      }
      if (count == 0) {
        from = i + 1;
        continue;
      }
      const size_t e = linefeed(d);
      const size_t r = reach(e);
      const Title t2 = validtitle(d);
      const Title t1 = t2.at != npos && t2.at > d ? t2 : validtitle(d + 1);
      if (d < e && t1.at != npos && t1.at <= r) {
        books.push_back(book(j, d, t1));
        from = t1.quote + 1;
      } else if (count >= 2 && t2.at != npos && t2.at <= r) {
        books.push_back(book(j, lastdigit, t2));
        from = t2.quote + 1;
      } else {
        from = i + 1;
      }
    }
    return books;
  }

 private:
  static constexpr size_t npos = std::string_view::npos;
  static constexpr std::string_view kTitle = "title=\"";

  struct Title {
    size_t at;     // where `title="` starts, npos when there is none
    size_t quote;  // the closing quote
  };

  Book book(size_t j, size_t d, Title title) const {
    const size_t name = title.at + kTitle.size();
    return Book{std::string(page_.substr(j, d - j)),
                std::string(page_.substr(name, title.quote - name))};
  }

  // The first line feed at or after `x`, or the end of the page.
  size_t linefeed(size_t x) {
    if (x >= linefeedfrom_ && x <= linefeedat_) return linefeedat_;
    const void* found =
        x < page_.size() ? std::memchr(page_.data() + x, '\n', page_.size() - x) : nullptr;
    linefeedfrom_ = x;
    linefeedat_ = found ? static_cast<const char*>(found) - page_.data() : page_.size();
    return linefeedat_;
  }

  // The first position at or after `x` whose character is not in [\w\s], or
  // the end of the page. All of [reachfrom_, reachat_) is in [\w\s].
  size_t reach(size_t x) {
    if (x >= reachfrom_ && x <= reachat_) return reachat_;
    size_t at = x;
    while (at < page_.size()) {
      size_t next = at;
      if ((classify(nextcodepoint(page_, next)) & kWordOrSpace) == 0) break;
      at = next;
    }
    reachfrom_ = x;
    reachat_ = at;
    return at;
  }

  // The first valid `title="` at or after `x`. The search for the closing
  // quote stops at the next '"', which is at the latest the quote of the
  // next `title="`, so no stretch of the page is searched twice.
  Title validtitle(size_t x) {
    if (x >= titlefrom_ && (title_.at == npos || title_.at >= x)) return title_;
    titlefrom_ = x;
    size_t from = x;
    for (;;) {
      const size_t at = page_.find(kTitle, from);
      if (at == npos) {
        title_ = Title{npos, npos};
        break;
      }
      const size_t name = at + kTitle.size();
      const size_t quote = page_.find('"', name);
      if (quote != npos && std::memchr(page_.data() + name, '\n', quote - name) == nullptr) {
        title_ = Title{at, quote};
        break;
      }
      from = at + 1;
    }
    return title_;
  }

  std::string_view page_;
  size_t linefeedfrom_ = npos;
  size_t linefeedat_ = npos;
  size_t reachfrom_ = npos;
  size_t reachat_ = npos;
  size_t titlefrom_ = npos;
  Title title_{npos, npos};
};

}  // namespace

std::string asciidigits(std::string_view digits) {
  std::string ascii;
  for (size_t i = 0; i < digits.size();) {
    ascii += static_cast<char>('0' + digitvalue(nextcodepoint(digits, i)));
  }
  return ascii;
}

int digitvalue(char32_t codepoint) {
  if (!isdigitpoint(codepoint)) return -1;
  // Unicode encodes every set of decimal digits as a contiguous run from 0 to
  // 9, so a digit's value is its distance from the start of its run, modulo
  // 10 where several sets stand one after another.
  int steps = 0;
  while (codepoint - steps > 0 && isdigitpoint(codepoint - steps - 1)) ++steps;
  return steps % 10;
}

std::optional<TypedNumber> readtypednumber(std::string_view text) {
  static const Code code = compile("\\A\\s*([-+\uFF0B\uFF0D]?)(\\d+)\\s*\\z");
  if (!isvalidutf8(text)) return std::nullopt;
  MatchData data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!search(code.get(), text, 0, data.get())) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  const std::string_view sign = group(text, ovector, 1);
  TypedNumber number;
  number.negative = sign == "-" || sign == "\uFF0D";
  number.digits = asciidigits(group(text, ovector, 2));
  return number;
}

std::optional<std::int64_t> readtotal(std::string_view page) {
  MatchData data(pcre2_match_data_create_from_pattern(totalpattern(), nullptr));
  if (!search(totalpattern(), page, 0, data.get())) return std::nullopt;
  const std::string_view digits = group(page, pcre2_get_ovector_pointer(data.get()), 1);
  const std::optional<std::int64_t> total =
      readnumber(asciidigits(digits), 0, std::numeric_limits<std::int64_t>::max());
  if (!total) {
    throw Failure{kService, msg("the total number of books on the first result page is too large")};
  }
  return *total;
}

bool hastotal(std::string_view page) {
  MatchData data(pcre2_match_data_create_from_pattern(totalpattern(), nullptr));
  return search(totalpattern(), page, 0, data.get());
}

std::vector<Book> findbooks(std::string_view page) { return BookScan(page).run(); }

}  // namespace ebooklist
