// Reads result pages and prints what the program finds in them, for a
// checker in another language to compare with its own matcher.
//
//   pattern_probe pages    stdin holds pages, each as its length in bytes, a
//                          line feed, and the bytes (repaired as UTF-8 as the
//                          client repairs a body); stdout gets one JSON
//                          object per page:
//                            {"total": 123 | null | "overflow",
//                             "books": [["id", "name"], ...]}
//   pattern_probe digits   stdout gets "unicode <version>" and then one line
//                          "<code point> <value>" for every decimal digit

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "failure.h"
#include "results.h"
#include "text.h"

namespace {

void json(std::string_view text, std::string& out) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

int pages() {
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    std::string page(std::stoul(line), '\0');
    if (!std::cin.read(page.data(), static_cast<std::streamsize>(page.size()))) return 1;
    page = ebooklist::validutf8(page);
    out = "{\"total\": ";
    try {
      const std::optional<std::int64_t> total = ebooklist::readtotal(page);
      out += total ? std::to_string(*total) : "null";
    } catch (const ebooklist::Failure&) {
      out += "\"overflow\"";
    }
    out += ", \"books\": [";
    bool first = true;
    for (const ebooklist::Book& book : ebooklist::findbooks(page)) {
      if (!first) out += ", ";
      first = false;
      out += '[';
      json(book.bookid, out);
      out += ", ";
      json(book.bookname, out);
      out += ']';
    }
    out += "]}\n";
    std::cout << out;
  }
  return 0;
}

int digits() {
  char version[32] = {};
  pcre2_config(PCRE2_CONFIG_UNICODE_VERSION, version);
  std::cout << "unicode " << version << '\n';
  for (char32_t codepoint = 0; codepoint <= 0x10FFFF; ++codepoint) {
    const int value = ebooklist::digitvalue(codepoint);
    if (value >= 0) std::cout << static_cast<unsigned>(codepoint) << ' ' << value << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  if (argc == 2 && std::strcmp(argv[1], "pages") == 0) return pages();
  if (argc == 2 && std::strcmp(argv[1], "digits") == 0) return digits();
  std::cerr << "usage: pattern_probe pages|digits\n";
  return 2;
}
