// The book pattern of results.h run the plain way, through PCRE2's
// backtracking matcher: the reference that the tests and benchmarks hold
// findbooks against. A run never uses it.
//
// It is built in results.cc, beside findbooks, because it shares that file's
// set-up for the patterns (Unicode classes, a line feed as the only newline,
// JIT) and its reading of PCRE2's failures; a copy of them for the tests
// could drift from what the program runs.

#ifndef EBOOKLIST_RESULTS_REFERENCE_H_
#define EBOOKLIST_RESULTS_REFERENCE_H_

#include <string_view>
#include <vector>

#include "results.h"

namespace ebooklist {

// The entries of `page` (valid UTF-8, as for findbooks) found by running the
// book pattern through PCRE2's JIT, match after match. Its cost grows with the
// square of a line's length on some pages, and on a line of several MB PCRE2
// gives up: a service Failure "cannot read a result page: match limit
// exceeded".
std::vector<Book> findbooksbacktracking(std::string_view page);

}  // namespace ebooklist

#endif  // EBOOKLIST_RESULTS_REFERENCE_H_
