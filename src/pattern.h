// PCRE2 as the result patterns run on it: compiled with Unicode classes over
// code points and a line feed as the only newline, JIT-compiled, matched on
// valid UTF-8 without a second check, and its failures worded. Shared by the
// program's reading of result pages (results.cc) and the tests' reference
// matcher (results-reference.cc), so that the two cannot drift apart.

#ifndef EBOOKLIST_PATTERN_H_
#define EBOOKLIST_PATTERN_H_

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace ebooklist::pattern {

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// Compiles `pattern` with Unicode classes over code points and a line feed as
// the only newline, so that "." matches a carriage return, and JIT-compiles
// it. Throws an internal Failure when it does not compile.
Code compile(const char* pattern, uint32_t extra = 0);

// Runs `code` on `text`, valid UTF-8, from `start`; PCRE2 does not check the
// text again. Throws a service Failure "cannot read a result page: ..." when
// PCRE2 gives up (its match limit, its memory).
bool search(const pcre2_code* code, std::string_view text, size_t start, pcre2_match_data* data);

// Group `n` of the last match of `page`, from its `ovector`.
std::string_view group(std::string_view page, const PCRE2_SIZE* ovector, int n);

}  // namespace ebooklist::pattern

#endif  // EBOOKLIST_PATTERN_H_
