// Reading a result page: the total number of books the search found, and each
// book's id and title, picked out of the page's text (UTF-8) with two
// patterns rather than by parsing the HTML.
//
//   total:  共(\d+)本
//   book:   toview\('(\d+).+?[\w\s]*?title="(.*?)"
//
// Both match over code points with Unicode classes (\d is any decimal digit,
// \w any letter, number or "_", \s any white space) and "." stops only at a
// line feed.

#ifndef EBOOKLIST_RESULTS_H_
#define EBOOKLIST_RESULTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ebooklist {

struct Book {
  std::string bookid;    // the digits as written in the page
  std::string bookname;  // the text between the title's quotes, unchanged

  bool operator==(const Book&) const = default;
};

// The first total in `page`, read by the digits' numeric values in whatever
// script they are written. Nothing when the page holds no total. Throws a
// service Failure when the number does not fit in 64 bits.
std::optional<std::int64_t> readtotal(std::string_view page);

// Every book entry of `page`, in page order; matches never overlap.
std::vector<Book> findbooks(std::string_view page);

// The value 0 to 9 of the decimal digit `codepoint`, or -1 when it is not
// one.
int digitvalue(char32_t codepoint);

}  // namespace ebooklist

#endif  // EBOOKLIST_RESULTS_H_
