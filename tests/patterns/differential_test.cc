// findbooks against the backtracking matcher on generated pages.
//
// Each page is a random string of pieces chosen to hit the hard cases of the
// book pattern: the literal pieces and near misses of them, digits of several
// scripts (one, three and four bytes long), letters and CJK, every kind of
// white space the pattern meets (line feeds, carriage returns, U+3000, NBSP),
// quotes and tags, and characters just outside the classes. Each page draws
// its own weights for the pieces, so some pages are dense in calls and titles
// and others in line breaks or digits. A page is repaired as UTF-8 as the
// client repairs a body (the pieces are UTF-8, so this changes nothing).
//
// Three engines read every page: the linear scan (findbooks), PCRE2's JIT
// match loop (findbooksbacktracking) and PCRE2's interpreter with no match or
// depth limit, compiled here. All three must agree on every entry.
//
//   PAGES=N      number of pages (default 50000; 1000000 with EXTENDED=1)
//   SEED=S       first seed (default 1); page k uses seed S + k
//
// A mismatch prints the page escaped, with its seed, so it can be replayed
// with PAGES=1 SEED=<seed>.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "results-reference.h"
#include "results.h"
#include "text.h"

namespace ebooklist {
namespace {

const std::vector<std::string>& pieces() {
  static const std::vector<std::string> all = {
      // the literal pieces of the pattern, whole and cut, and near misses
      "toview('", "toview('", "title=\"", "title=\"", "\"", "\"", "'", "(", ")", "=", "toview(",
      "title=", "titl", "e=\"", "view('", "toview('1", "')", "title=\"\"", "title=\"x\"",
      "\n  title=\"", "toview('12')\n", "title=\"书名\"",
      // digits: ASCII, full-width, Arabic-Indic, Devanagari, mathematical
      // (four bytes), and numbers that are no decimal digits
      "1", "2", "0", "9", "1", "7", "１", "２", "٣", "७", "𝟏", "𝟐", "²", "①",
      // letters, CJK, underscore, characters outside \w
      "a", "x", "t", "e", "中", "书", "_", "é", "Ж", "-", ".", "\u0301", "\u200b",
      // white space, and characters that are not \s to this matcher
      " ", " ", "\t", "\n", "\n", "\r", "\r\n", "\u3000", "\u00a0", "\v", "\f", "\u0085", "\u2028",
      "\x1c", "\u180e",
      // markup
      "<b>", "</a>", "<", ">", "&amp;", "<a onclick=\""};
  return all;
}

// Digits, white space and name characters that the structured parts of a page
// draw from.
const std::vector<std::string> kDigits = {"1", "2", "0", "9", "１", "٣", "७", "𝟏", "𝟐", "²"};
const std::vector<std::string> kBlanks = {" ",      " ",      "\t",   "\n",     "\r",
                                          "\u3000", "\u00a0", "\x1c", "\u2028", "\f"};

std::string page(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const std::vector<std::string>& all = pieces();
  std::vector<double> weights(all.size());
  std::uniform_int_distribution<int> weight(0, 9);
  for (double& w : weights) {
    const int draw = weight(random);
    w = draw < 3 ? 0 : draw;  // about a third of the pieces left out
  }
  // Keep calls and titles common so that most pages have something to find.
  weights[0] += 6;
  weights[2] += 6;
  weights[4] += 3;
  std::discrete_distribution<size_t> piece(weights.begin(), weights.end());
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  auto some = [&](int most) {
    std::string text;
    for (int n = static_cast<int>(random() % (most + 1)); n > 0; --n) text += all[piece(random)];
    return text;
  };
  // A page is a few parts, each either loose pieces or something close to a
  // book's markup: a call, its digits, some text, maybe a line break and
  // indentation, and a title that may lack its closing quote.
  std::string text;
  for (int parts = 1 + static_cast<int>(random() % 4); parts > 0; --parts) {
    if (random() % 3 == 0) {
      text += some(random() % 4 == 0 ? 40 : 12);
      continue;
    }
    text += "toview('";
    for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) text += pick(kDigits);
    text += some(3);
    for (int n = static_cast<int>(random() % 4); n > 0; --n) text += pick(kBlanks);
    text += some(2);
    text += random() % 5 == 0 ? "title=" : "title=\"";
    text += some(3);
    if (random() % 4 != 0) text += "\"";
    text += some(3);
  }
  return text;
}

std::string escaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return "\"" + out + "\"";
}

std::string show(const std::vector<Book>& books) {
  std::string out = "[";
  for (const Book& book : books)
    out += " (" + escaped(book.bookid) + ", " + escaped(book.bookname) + ")";
  return out + " ]";
}

// PCRE2's interpreter on the book pattern, with no match or depth limit, and
// what the matches tell about which cases a run has covered.
class Interpreter {
 public:
  Interpreter() {
    pcre2_compile_context* compile = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(compile, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>("toview\\('(\\d+).+?[\\w\\s]*?title=\"(.*?)\""),
                      PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &error, &offset, compile);
    pcre2_compile_context_free(compile);
    digit_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("\\d"), PCRE2_ZERO_TERMINATED,
                           PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED, &error, &offset, nullptr);
    context_ = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context_, UINT32_MAX);
    pcre2_set_depth_limit(context_, UINT32_MAX);
    data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    digitdata_ = pcre2_match_data_create(1, nullptr);
  }
  ~Interpreter() {
    pcre2_match_data_free(digitdata_);
    pcre2_match_data_free(data_);
    pcre2_match_context_free(context_);
    pcre2_code_free(digit_);
    pcre2_code_free(code_);
  }
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  struct Coverage {
    long pages = 0;
    long pageswithbooks = 0;
    long books = 0;
    long givenback = 0;    // the id stops before the last digit of its run
    long acrosslines = 0;  // a line feed between the id and the title
    long emptynames = 0;
    long lostids = 0;      // another call between the id and its title
    long failedcalls = 0;  // calls that start no match
  };

  std::vector<Book> findbooks(std::string_view page, Coverage& coverage) {
    std::vector<Book> books;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
    size_t start = 0;
    size_t calls = 0;
    for (size_t at = page.find("toview('"); at != std::string_view::npos;
         at = page.find("toview('", at + 1)) {
      ++calls;
    }
    while (start < page.size()) {
      const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(page.data()), page.size(),
                                 start, 0, data_, context_);
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) {
        ADD_FAILURE() << "interpreter error " << rc;
        break;
      }
      const std::string_view id = page.substr(ovector[2], ovector[3] - ovector[2]);
      const std::string_view name = page.substr(ovector[4], ovector[5] - ovector[4]);
      const std::string_view between = page.substr(ovector[3], ovector[4] - ovector[3]);
      books.push_back(Book{std::string(id), std::string(name)});
      coverage.givenback += pcre2_match(digit_, reinterpret_cast<PCRE2_SPTR>(page.data()),
                                        page.size(), ovector[3], 0, digitdata_, nullptr) > 0;
      coverage.acrosslines += between.find('\n') != std::string_view::npos;
      coverage.emptynames += name.empty();
      coverage.lostids += between.find("toview('") != std::string_view::npos;
      start = ovector[1];
    }
    coverage.pages += 1;
    coverage.pageswithbooks += !books.empty();
    coverage.books += books.size();
    coverage.failedcalls += calls > books.size() ? calls - books.size() : 0;
    return books;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_code* digit_ = nullptr;
  pcre2_match_context* context_ = nullptr;
  pcre2_match_data* data_ = nullptr;
  pcre2_match_data* digitdata_ = nullptr;
};

long setting(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

TEST(BookPatternDifferential, LinearScanAgreesWithBacktrackingOnGeneratedPages) {
  const bool extended = setting("EXTENDED", 0) == 1;
  const long pages = setting("PAGES", extended ? 1000000 : 50000);
  const long seed = setting("SEED", 1);
  Interpreter interpreter;
  Interpreter::Coverage coverage;
  long mismatches = 0;
  for (long k = 0; k < pages && mismatches < 5; ++k) {
    const std::string text = validutf8(page(static_cast<std::uint64_t>(seed + k)));
    const std::vector<Book> linear = findbooks(text);
    const std::vector<Book> jit = findbooksbacktracking(text);
    const std::vector<Book> interpreted = interpreter.findbooks(text, coverage);
    if (linear != jit || jit != interpreted) {
      ++mismatches;
      ADD_FAILURE() << "seed " << seed + k << " page " << escaped(text) << "\n  linear      "
                    << show(linear) << "\n  jit         " << show(jit) << "\n  interpreter "
                    << show(interpreted);
    }
  }
  std::printf(
      "%ld pages from seed %ld: %ld with entries, %ld entries; %ld with a digit given back, "
      "%ld across lines, %ld with an empty name, %ld pairing a title past another call; "
      "%ld calls without a match\n",
      coverage.pages, seed, coverage.pageswithbooks, coverage.books, coverage.givenback,
      coverage.acrosslines, coverage.emptynames, coverage.lostids, coverage.failedcalls);
  // The generator must keep reaching the hard cases.
  EXPECT_GT(coverage.pageswithbooks, coverage.pages / 4);
  EXPECT_GT(coverage.givenback, coverage.pages / 200);
  EXPECT_GT(coverage.acrosslines, coverage.pages / 50);
  EXPECT_GT(coverage.emptynames, coverage.pages / 200);
  EXPECT_GT(coverage.lostids, coverage.pages / 200);
}

}  // namespace
}  // namespace ebooklist
