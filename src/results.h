// Reading a result page: the total number of books the search found, and each
// book's id and title, picked out of the page's text (UTF-8) with two
// patterns rather than by parsing the HTML.
//
//   total:  共(\d+)本
//   book:   toview\('(\d+).+?[\w\s]*?title="(.*?)"
//
// Both match over code points with Unicode classes (\d is any decimal digit,
// \w any letter, number or "_", \s any white space) and "." stops only at a
// line feed. The results are those of a backtracking (Perl-style) match of
// the patterns; the book pattern is evaluated by a direct scan that gives the
// same matches in time proportional to the page's length.
//
// A page is valid UTF-8: the client repairs every body it returns (validutf8,
// text.h), and the patterns here run without checking it again. Bytes from
// anywhere else are repaired the same way first.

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

// True when `page` holds a total, whatever its size: a result page, not a
// page of the service's own such as its login page.
bool hastotal(std::string_view page);

// Every book entry of `page`, in page order; matches never overlap. Runs in
// time linear in the page's length.
std::vector<Book> findbooks(std::string_view page);

// The value 0 to 9 of the decimal digit `codepoint`, or -1 when it is not
// one.
int digitvalue(char32_t codepoint);

// `digits`, decimal digits of any script (valid UTF-8, as the patterns'
// "\\d" matches them), as the ASCII digits of the same values.
std::string asciidigits(std::string_view digits);

// A whole number as a person types it, read with the same classes as the
// total: any Unicode white space around it, an optional sign ("+" or "-", or
// the full-width "＋" or "－" of a Chinese input method), and decimal digits of
// any script.
struct TypedNumber {
  bool negative = false;
  std::string digits;  // the digits' values, as "0" to "9"
};

// `text` split into its sign and digits; nothing when it is not a whole
// number of that form, or not valid UTF-8.
std::optional<TypedNumber> readtypednumber(std::string_view text);

}  // namespace ebooklist

#endif  // EBOOKLIST_RESULTS_H_
