#include "results-reference.h"

#include "pattern.h"

namespace ebooklist {

std::vector<Book> findbooksbacktracking(std::string_view page) {
  using pattern::group;
  static const pattern::Code code =
      pattern::compile("toview\\('(\\d+).+?[\\w\\s]*?title=\"(.*?)\"");
  std::vector<Book> books;
  pattern::MatchData data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  size_t start = 0;
  while (start < page.size() && pattern::search(code.get(), page, start, data.get())) {
    books.push_back(
        Book{std::string(group(page, ovector, 1)), std::string(group(page, ovector, 2))});
    start = ovector[1];  // a match is never empty, so this moves on
  }
  return books;
}

}  // namespace ebooklist
