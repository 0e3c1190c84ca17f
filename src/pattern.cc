/*
 * Compiled code passes from compile() to search(), which leaves a match's offsets in the caller's
 * match data, and group() cuts views of the page from them.
 */
#include "pattern.h"

#include "failure.h"
#include "messages.h"

namespace ebooklist::pattern {

Code compile(const char* pattern, uint32_t extra) {
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
      pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP | extra, &error, &offset, context.get()));
  if (!code) throw Failure{kInternal, msg("cannot compile a result pattern")};
  // The result can be ignored: without JIT code, pcre2_match interprets the pattern.
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  return code;
}

bool search(const pcre2_code* code, std::string_view text, size_t start, pcre2_match_data* data) {
  // Passing `start`, not a shortened text, lets lookbehind see what precedes it and keeps offsets
  // relative to the whole text.
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start,
                       PCRE2_NO_UTF_CHECK, data, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(rc, message, sizeof message);
    throw Failure{kService, msg("cannot read a result page: {reason}",
                                {{"reason", reinterpret_cast<const char*>(message)}})};
  }
  // Zero is a match too, with more groups than `data` has room for.
  return true;
}

std::string_view group(std::string_view page, const PCRE2_SIZE* ovector, int n) {
  // With offsets {4, 9, 6, 8}, group 1 is the 2 bytes from 6. An unset group holds PCRE2_UNSET, on
  // which substr throws.
  return page.substr(ovector[2 * n], ovector[2 * n + 1] - ovector[2 * n]);
}

}  // namespace ebooklist::pattern
