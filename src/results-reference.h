// The book pattern of results.h run the plain way, through PCRE2's
// backtracking matcher: the reference that the tests and benchmarks hold
// findbooks against. A run never uses it.
//
// It is built into the library ebookreference, which only the tests and
// benchmarks link, and shares the program's set-up for the patterns and its
// reading of PCRE2's failures (pattern.h), so that the two cannot drift.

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
