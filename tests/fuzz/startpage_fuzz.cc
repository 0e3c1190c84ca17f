// Fuzzes the reading of the start page as typed, and the page plan made from
// it. Any bytes either read as a number or fail as a usage problem; the
// number is held against a reference that works on the digits as text, so it
// has no range of its own to get wrong.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "driver.h"
#include "failure.h"
#include "fuzzcheck.h"

namespace {

using fuzzcheck::check;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

bool iswhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

enum class Kind { kNumber, kNotANumber, kTooLow, kUnknown };

struct Expected {
  Kind kind;
  std::int64_t value = 0;
};

// Digits with an optional sign, white space around them ignored. Above the
// 64-bit range reads as the largest number; below it is refused.
Expected reference(std::string_view text) {
  // What a Chinese input method types in full-width mode, folded to ASCII:
  // the digits, the signs, the ideographic space and the no-break space.
  // Other characters outside ASCII (other scripts' digits and spaces) are
  // left to the unit tests: either outcome is taken for them.
  std::string folded;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::string_view rest = text.substr(i);
    if (byte < 0x80) {
      folded += text[i];
    } else if (rest.size() >= 3 && rest.substr(0, 2) == "\xEF\xBC" &&
               static_cast<unsigned char>(rest[2]) >= 0x90 &&
               static_cast<unsigned char>(rest[2]) <= 0x99) {
      folded += static_cast<char>('0' + (static_cast<unsigned char>(rest[2]) - 0x90));
      i += 2;
    } else if (rest.substr(0, 3) == "\xEF\xBC\x8B" || rest.substr(0, 3) == "\xEF\xBC\x8D") {
      folded += rest[2] == '\x8B' ? '+' : '-';
      i += 2;
    } else if (rest.substr(0, 3) == "\xE3\x80\x80") {
      folded += ' ';
      i += 2;
    } else if (rest.substr(0, 2) == "\xC2\xA0") {
      folded += ' ';
      i += 1;
    } else {
      return {Kind::kUnknown};
    }
  }
  text = folded;
  while (!text.empty() && iswhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && iswhite(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return {Kind::kNotANumber};
  for (char c : text) {
    if (c < '0' || c > '9') return {Kind::kNotANumber};
  }
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // Compare as text with the range's ends: equal lengths compare as numbers.
  const std::string limit = negative ? "9223372036854775808" : "9223372036854775807";
  if (text.size() > limit.size() || (text.size() == limit.size() && text > limit)) {
    return negative ? Expected{Kind::kTooLow} : Expected{Kind::kNumber, kMax};
  }
  if (negative && text == limit) return {Kind::kNumber, kMin};
  const std::int64_t magnitude = std::stoll(std::string(text));
  return {Kind::kNumber, negative ? -magnitude : magnitude};
}

// The plan for `countnum` books from `startpage`, in 128-bit arithmetic: up to
// the last page, the ceiling of countnum / 15; a start beyond the page after
// the last full one is pulled back to it.
void checkplan(std::int64_t countnum, std::int64_t startpage) {
  const __int128 q = countnum / 15;
  const __int128 last = (static_cast<__int128>(countnum) + 14) / 15;
  const __int128 start = startpage > q + 1 ? q + 1 : startpage;
  const ebooklist::Plan plan = ebooklist::pageplan(countnum, startpage);
  check(plan.startpage == start, "the plan starts at the wrong page",
        std::to_string(plan.startpage));
  check(plan.endpage == last + 1, "the plan ends at the wrong page", std::to_string(plan.endpage));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Expected expected = reference(text);
  ebooklist::StartPage start;
  try {
    start = ebooklist::readstartpage(text);
  } catch (const ebooklist::Failure& failure) {
    check(failure.status == ebooklist::kUsage, "a bad start page is not a usage failure",
          failure.message);
    check(expected.kind == Kind::kNotANumber || expected.kind == Kind::kUnknown,
          "readstartpage refused a whole number", text);
    check(failure.message.find("start page") != std::string::npos,
          "the message names no start page", failure.message);
    return 0;
  }
  if (start.refused) {
    check(expected.kind == Kind::kTooLow || expected.kind == Kind::kUnknown,
          "readstartpage kept as below the range what is not", text);
    check(start.refused->find("start page") != std::string::npos, "the message names no start page",
          *start.refused);
    return 0;
  }
  const std::int64_t startpage = start.number;
  check(expected.kind == Kind::kNumber || expected.kind == Kind::kUnknown,
        "readstartpage took what is not a whole number in range", text);
  check(expected.kind == Kind::kUnknown || startpage == expected.value,
        "readstartpage read the wrong number", std::to_string(startpage));

  for (std::int64_t countnum : {std::int64_t{0}, std::int64_t{1}, std::int64_t{15},
                                std::int64_t{16}, std::int64_t{31}, kMax - 1, kMax}) {
    checkplan(countnum, startpage);
  }
  return 0;
}
