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

TEST(PagePlan, ListsUpToTheLastPageAndPullsALateStartBack) {
  struct Case {
    std::int64_t countnum, startpage;
    Plan plan;
  } cases[] = {
      {0, 1, {1, 1}},  // nothing listed
      {7, 1, {1, 2}},
      {15, 1, {1, 2}},
      {16, 1, {1, 3}},
      {45, 1, {1, 4}},
      {46, 1, {1, 5}},
      {31, 9, {3, 4}},  // pulled back to the last page
      {30, 3, {3, 3}},
      {30, 4, {3, 3}},
      {30, 40, {3, 3}},  // nothing listed
      {7, 0, {0, 2}},
      {7, -2, {-2, 2}},
      {7, kMin, {kMin, 2}},
      {45, kMax, {4, 4}},
      {kMax, kMax, {kMax / 15 + 1, kMax / 15 + 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.plan, pageplan(c.countnum, c.startpage))
        << "countnum " << c.countnum << " startpage " << c.startpage;
  }
}

TEST(PromisedBooks, FifteenUpToTheLastPageWhichHoldsTheRest) {
  struct Case {
    std::int64_t countnum, pagei, promised;
  } cases[] = {
      {0, 1, 0},
      {7, 0, 0},
      {7, 1, 7},
      {7, 2, 0},
      {15, 1, 15},
      {16, 1, 15},
      {16, 2, 1},
      {16, 3, 0},
      {45, 3, 15},
      {46, 4, 1},
      {31, -2, 0},
      {kMax, 1, 15},
      {kMax, kMax / 15 + 1, kMax % 15},
      {kMax, kMax, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.promised, promisedbooks(c.countnum, c.pagei))
        << "countnum " << c.countnum << " page " << c.pagei;
  }
}

TEST(EmptyPages, NamesEachPageAndThenAllOfThemInRuns) {
  EmptyPages pages;
  EXPECT_EQ("page 2 held no books, although the total promises 15 (HTTP status 503)",
            pages.add(67, 2, 503, false));
  pages.add(67, 3, 429, false);
  pages.add(67, 4, 429, true);
  EXPECT_EQ(
      "page 5 held no books, although the total promises 7 on this last page (HTTP status 429)",
      pages.add(67, 5, 429, false));
  EXPECT_EQ("4 pages of the listing held no books although the total promised some: pages 2 to 5",
            pages.summary());
  // Two pages in a row are a run too.
  EmptyPages two;
  two.add(67, 1, 429, false);
  two.add(67, 2, 429, false);
  EXPECT_EQ("2 pages of the listing held no books although the total promised some: pages 1 to 2",
            two.summary());

  // A login page (a page without a total), a redirect to one, or a refusal
  // suggests the session ended; rate limiting, server errors and a result
  // page that lists nothing do not.
  struct Case {
    long status;
    bool resultpage;
    bool expired;
  } cases[] = {
      {200, false, true},  {200, true, false},  {300, false, true},  {302, false, true},
      {401, false, true},  {403, true, true},   {400, false, false}, {404, false, false},
      {429, false, false}, {503, false, false},
  };
  for (const Case& c : cases) {
    EmptyPages one;
    one.add(45, 1, c.status, c.resultpage);
    one.add(45, 3, 429, false);
    EXPECT_EQ("2 pages of the listing held no books although the total promised some: pages 1, 3" +
                  std::string(c.expired ? "; if SESSIONCOOKIE has expired, copy a fresh one from "
                                          "the browser"
                                        : ""),
              one.summary())
        << c.status << " " << c.resultpage;
  }
}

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
  for (const Case& c : cases) EXPECT_EQ(c.page, readstartpage(c.text)) << c.text;
}

TEST(ReadStartPage, RejectsAnythingElseAsAUsageProblem) {
  for (const char* text :
       {"", " ", "abc", "1.0", "2 3", "--1", "+", "0x10", "1_0", "第2页", "２ ３", "＋", "+－1",
        "\xff"
        "1",
        "1\x01", "-9223372036854775809", "-99999999999999999999"}) {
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
    checkstartpage("2\x1b[2J");
    ADD_FAILURE() << "accepted a control";
  } catch (const Failure& failure) {
    EXPECT_EQ("the start page \"2^[[2J\" is not a whole number: type digits, for example 2",
              failure.message);
  }
  EXPECT_NO_THROW(checkstartpage("99999999999999999999999999"));
  EXPECT_NO_THROW(checkstartpage("-99999999999999999999999999"));  // refused only once read
}

// Notes each listing event in a log shared with the fetches, as "console
// page 2" or "file book 2".
class RecordingReceiver : public Receiver {
 public:
  RecordingReceiver(const char* name, std::vector<std::string>& log) : name_(name), log_(log) {}
  void beginlisting() override { note("begin"); }
  void listpage(std::int64_t pagei) override { note("page " + std::to_string(pagei)); }
  void listbook(const Book& book) override { note("book " + book.bookid); }
  void endlisting() override { note("end"); }

 private:
  void note(const std::string& event) { log_.push_back(name_ + " " + event); }
  std::string name_;
  std::vector<std::string>& log_;
};

// The order of the listing events and the requests, as the crawl issues
// them: console before file, the first page asked twice when the listing
// starts there, begin and end around an empty plan, and nothing listed when
// the start page cannot be read or the first page holds no total.
TEST(Crawl, IssuesTheListingEventsInOrder) {
  struct Case {
    const char* name;
    std::optional<int> total;  // nothing: the first page holds none
    const char* startpage;
    std::int64_t failson;  // the page whose request fails, 0 for none
    const char* log;
    std::optional<Status> failure;
    bool pulledback = false;  // the start page lay beyond the last page
  } cases[] = {
      {"from page 1", 16, "1", 0,
       "fetch 1|console begin|file begin|console page 1|file page 1|fetch 1|console book 1|"
       "file book 1|console page 2|file page 2|fetch 2|console book 2|file book 2|console end|"
       "file end",
       std::nullopt},
      {"from page 2", 31, "２", 0,
       "fetch 1|console begin|file begin|console page 2|file page 2|fetch 2|console book 2|"
       "file book 2|console page 3|file page 3|fetch 3|console book 3|file book 3|console end|"
       "file end",
       std::nullopt},
      {"no books", 0, "1", 0, "fetch 1|console begin|file begin|console end|file end",
       std::nullopt},
      {"past the last page", 30, "40", 0, "fetch 1|console begin|file begin|console end|file end",
       std::nullopt, true},
      {"on the last page", 31, "3", 0,
       "fetch 1|console begin|file begin|console page 3|file page 3|fetch 3|console book 3|"
       "file book 3|console end|file end",
       std::nullopt},
      {"start page not a number", 16, "abc", 0, "fetch 1", kUsage},
      {"start page below the range", 16, "-99999999999999999999", 0, "fetch 1", kUsage},
      {"no total", std::nullopt, "1", 0, "fetch 1", kService},
      {"from the lowest page, failing there", 16, "-9223372036854775808", kMin,
       "fetch 1|console begin|file begin|console page -9223372036854775808|"
       "file page -9223372036854775808|fetch -9223372036854775808",
       kService},
      {"a request fails", 31, "1", 2,
       "fetch 1|console begin|file begin|console page 1|file page 1|fetch 1|console book 1|"
       "file book 1|console page 2|file page 2|fetch 2",
       kService},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    RecordingReceiver console("console", log);
    RecordingReceiver file("file", log);
    const Fetch fetch = [&](const Request& request, const Header&) {
      log.push_back("fetch " + std::to_string(request.page));
      if (request.page == c.failson) throw Failure{kService, "request to h failed"};
      Response answer{
          200,
          "<a href=\"javascript:toview('" + std::to_string(request.page) + "')\" title=\"Book\">",
          ""};
      if (c.total) answer.text += "共" + std::to_string(*c.total) + "本";
      return answer;
    };
    std::optional<Status> failure;
    Tally tally;
    try {
      tally = crawl(Settings{*readhost("h"), "", ""}, Answers{"python", c.startpage}, fetch,
                    console, file);
    } catch (const Failure& failed) {
      failure = failed.status;
    }
    std::string joined;
    for (const std::string& event : log) joined += (joined.empty() ? "" : "|") + event;
    EXPECT_EQ(c.log, joined) << c.name;
    EXPECT_EQ(c.failure, failure) << c.name;
    EXPECT_EQ(c.pulledback, tally.pulledback) << c.name;
  }
}

}  // namespace
}  // namespace ebooklist
