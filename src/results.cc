#include "results.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <limits>
#include <memory>

#include "failure.h"

namespace ebooklist {

namespace {

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// Compiles `pattern` with Unicode classes over code points and a line feed as
// the only newline, so that "." matches a carriage return, and JIT-compiles it.
Code compile(const char* pattern, uint32_t extra = 0) {
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)>
      context(pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP | extra, &error, &offset,
                          context.get()));
  if (!code) throw Failure{kInternal, "cannot compile a result pattern"};
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  return code;
}

const pcre2_code* totalpattern() {
  static const Code code = compile("共(\\d+)本");
  return code.get();
}

const pcre2_code* bookpattern() {
  static const Code code = compile("toview\\('(\\d+).+?[\\w\\s]*?title=\"(.*?)\"");
  return code.get();
}

const pcre2_code* digitpattern() {
  static const Code code = compile("\\d", PCRE2_ANCHORED);
  return code.get();
}

// Runs `code` on `page` from `start`. The first search of a page checks that
// it is valid UTF-8; later ones skip the check, which would otherwise rescan
// the rest of the page at every match.
bool search(const pcre2_code* code, std::string_view page, size_t start,
            pcre2_match_data* data, bool checked) {
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(page.data()), page.size(),
                       start, checked ? PCRE2_NO_UTF_CHECK : 0, data, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(rc, message, sizeof message);
    throw Failure{kService, std::string("cannot read a result page: ") +
                                reinterpret_cast<const char*>(message)};
  }
  return true;
}

std::string_view group(std::string_view page, const PCRE2_SIZE* ovector, int n) {
  return page.substr(ovector[2 * n], ovector[2 * n + 1] - ovector[2 * n]);
}

bool isdigitpoint(char32_t codepoint) {
  if (codepoint > 0x10FFFF || (codepoint >= 0xD800 && codepoint <= 0xDFFF)) {
    return false;
  }
  char bytes[4];
  size_t length;
  if (codepoint < 0x80) {
    bytes[0] = static_cast<char>(codepoint);
    length = 1;
  } else if (codepoint < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (codepoint >> 6));
    bytes[1] = static_cast<char>(0x80 | (codepoint & 0x3F));
    length = 2;
  } else if (codepoint < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (codepoint >> 12));
    bytes[1] = static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (codepoint & 0x3F));
    length = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (codepoint >> 18));
    bytes[1] = static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (codepoint & 0x3F));
    length = 4;
  }
  MatchData data(pcre2_match_data_create(1, nullptr));
  return search(digitpattern(), std::string_view(bytes, length), 0, data.get(), false);
}

// Decodes the UTF-8 sequence at `text[i]`, which the matcher has checked, and
// moves `i` past it.
char32_t nextpoint(std::string_view text, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    i += 1;
    return lead;
  }
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t codepoint = lead & (0x3F >> (length - 1));
  for (size_t k = 1; k < length; ++k) codepoint = (codepoint << 6) | (byte(i + k) & 0x3F);
  i += length;
  return codepoint;
}

}  // namespace

int digitvalue(char32_t codepoint) {
  if (!isdigitpoint(codepoint)) return -1;
  // Unicode encodes every set of decimal digits as a contiguous run from 0 to
  // 9, so a digit's value is its distance from the start of its run, modulo
  // 10 where several sets stand one after another.
  int steps = 0;
  while (codepoint - steps > 0 && isdigitpoint(codepoint - steps - 1)) ++steps;
  return steps % 10;
}

std::optional<std::int64_t> readtotal(std::string_view page) {
  MatchData data(pcre2_match_data_create_from_pattern(totalpattern(), nullptr));
  if (!search(totalpattern(), page, 0, data.get(), false)) return std::nullopt;
  std::string_view digits = group(page, pcre2_get_ovector_pointer(data.get()), 1);
  std::int64_t total = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (size_t i = 0; i < digits.size();) {
    int value = digitvalue(nextpoint(digits, i));
    if (total > (kMax - value) / 10) {
      throw Failure{kService,
                    "the total number of books on the first result page is too large"};
    }
    total = total * 10 + value;
  }
  return total;
}

std::vector<Book> findbooks(std::string_view page) {
  std::vector<Book> books;
  const pcre2_code* code = bookpattern();
  MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  size_t start = 0;
  bool checked = false;
  while (start < page.size() && search(code, page, start, data.get(), checked)) {
    checked = true;
    books.push_back(Book{std::string(group(page, ovector, 1)),
                         std::string(group(page, ovector, 2))});
    start = ovector[1];  // a match is never empty, so this moves on
  }
  return books;
}

}  // namespace ebooklist
