#include "driver.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"

namespace ebooklist {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(ReadStartPage, ReadsASignedWholeNumberBetweenWhiteSpace) {
  struct Case {
    const char* text;
    std::int64_t page;
  } cases[] = {
      {"1", 1},
      {"  2  ", 2},
      {"\t3\r\v\f", 3},
      {"+4", 4},
      {"-2", -2},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775800", kMax - 7},  // the last step's bound is the digit's own
      {"9223372036854775808", kMax},      // past the range upwards: beyond any last page
      {"99999999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      // As a Chinese input method in full-width mode types it, and digits of
      // other scripts, which the total is read in too.
      {"２", 2},
      {"\u3000"
       "2",
       2},
      {"\u00A0１２\u3000\u2003", 12},
      {"＋３", 3},
      {"－２", -2},
      {"-\u0663", -3},  // ARABIC-INDIC DIGIT THREE
  };
  for (const Case& c : cases) {
    const StartPage start = readstartpage(c.text);
    EXPECT_EQ(c.page, start.number) << c.text;
    EXPECT_EQ(std::nullopt, start.refused) << c.text;
  }
  // How the note on a start page pulled back names one past the range.
  EXPECT_EQ("99999999999999999999", readstartpage(" 99999999999999999999\t").shown);
}

TEST(ReadStartPage, RejectsAnythingElseAsAUsageProblem) {
  for (const char* text :
       {"", " ", "abc", "1.0", "2 3", "--1", "+", "0x10", "1_0", "第2页", "２ ３", "＋", "+－1",
        "\xff"
        "1",
        "1\x01"}) {
    try {
      readstartpage(text);
      ADD_FAILURE() << "accepted \"" << text << "\"";
    } catch (const Failure& failure) {
      EXPECT_EQ(kUsage, failure.status) << text;
    }
  }
  // What is refused is shown with its controls made visible, with how to
  // type a start page.
  try {
    readstartpage("2\x1b[2J");
    ADD_FAILURE() << "accepted a control";
  } catch (const Failure& failure) {
    EXPECT_EQ("the start page \"2^[[2J\" is not a whole number: type digits, for example 2",
              failure.message);
  }
  // Below the range, refused only once the total is known, by the crawl.
  for (const char* below : {"-9223372036854775809", "-99999999999999999999"}) {
    EXPECT_EQ("the start page " + std::string(below) +
                  " is below the lowest page number this system can ask for",
              readstartpage(below).refused)
        << below;
  }
}

}  // namespace
}  // namespace ebooklist
