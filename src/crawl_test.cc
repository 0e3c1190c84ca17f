#include "crawl.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "driver.h"
#include "failure.h"

namespace ebooklist {
namespace {

// The ends of the range of page numbers and totals.
using Range = std::numeric_limits<std::int64_t>;
constexpr std::int64_t kMax = Range::max();
constexpr std::int64_t kMin = Range::min();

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

// Notes each listing event in a log shared with the fetches and the console,
// as "console page 2" or "file book 2".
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

// The order of the listing events, the requests and what goes to the console,
// as the crawl issues them: the URL before the first request and the total
// after it, console before file, the title before each page, the first page
// asked twice when the listing starts there, begin and end around an empty
// plan, and nothing listed when the start page is refused or the first page
// holds no total.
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
       "say url|fetch 1|say 共 16 本|console begin|file begin|title ebooklist 1/2|console page 1|"
       "file page 1|fetch 1|console book 1|file book 1|title ebooklist 2/2|console page 2|"
       "file page 2|fetch 2|console book 2|file book 2|console end|file end",
       std::nullopt},
      {"from page 2", 31, "２", 0,
       "say url|fetch 1|say 共 31 本|console begin|file begin|title ebooklist 2/3|console page 2|"
       "file page 2|fetch 2|console book 2|file book 2|title ebooklist 3/3|console page 3|"
       "file page 3|fetch 3|console book 3|file book 3|console end|file end",
       std::nullopt},
      {"no books", 0, "1", 0,
       "say url|fetch 1|say 共 0 本|console begin|file begin|console end|file end", std::nullopt},
      {"past the last page", 30, "40", 0,
       "say url|fetch 1|say 共 30 本|console begin|file begin|console end|file end", std::nullopt,
       true},
      {"on the last page", 31, "3", 0,
       "say url|fetch 1|say 共 31 本|console begin|file begin|title ebooklist 3/3|console page 3|"
       "file page 3|fetch 3|console book 3|file book 3|console end|file end",
       std::nullopt},
      {"start page below the range", 16, "-99999999999999999999", 0, "say url|fetch 1|say 共 16 本",
       kUsage},
      {"no total", std::nullopt, "1", 0, "say url|fetch 1", kService},
      {"from the lowest page, failing there", 16, "-9223372036854775808", kMin,
       "say url|fetch 1|say 共 16 本|console begin|file begin|"
       "title ebooklist -9223372036854775808/2|console page -9223372036854775808|"
       "file page -9223372036854775808|fetch -9223372036854775808",
       kService},
      {"a request fails", 31, "1", 2,
       "say url|fetch 1|say 共 31 本|console begin|file begin|title ebooklist 1/3|console page 1|"
       "file page 1|fetch 1|console book 1|file book 1|title ebooklist 2/3|console page 2|"
       "file page 2|fetch 2",
       kService},
  };
  const Host host = *readhost("h");
  const std::string url = printablesafe(searchurl(host, "python", 1)) + "\n";
  for (const Case& c : cases) {
    std::vector<std::string> log;
    const Console console(log);
    RecordingReceiver terminal("console", log);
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
      tally = crawl(Settings{host, "", ""}, Answers{"python", readstartpage(c.startpage)}, fetch,
                    console, terminal, file);
    } catch (const Failure& failed) {
      failure = failed.status;
    }
    std::string joined;
    for (std::string event : log) {
      if (event == "say " + url) event = "say url";
      if (event.ends_with('\n')) event.pop_back();
      joined += (joined.empty() ? "" : "|") + event;
    }
    EXPECT_EQ(c.log, joined) << c.name;
    EXPECT_EQ(c.failure, failure) << c.name;
    EXPECT_EQ(c.pulledback, tally.pulledback) << c.name;
  }
}

}  // namespace
}  // namespace ebooklist
