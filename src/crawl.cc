#include "crawl.h"

#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "failure.h"
#include "messages.h"
#include "platform.h"
#include "results.h"
#include "text.h"

namespace ebooklist {

namespace {

// Gives the terminal's or console window's title back when the crawl ends,
// however it ends.
struct TitleGuard {
  explicit TitleGuard(const Console& owner) : console(owner) {}
  ~TitleGuard() { console.restoretitle(); }
  TitleGuard(const TitleGuard&) = delete;
  TitleGuard& operator=(const TitleGuard&) = delete;
  const Console& console;
};

// The failure of a first page, answered with `response`, without a total. The
// service answers a search from a session it does not know, or no longer
// knows, with a page of its own, or a redirect to its login page: the
// message says which answer came, and what to do about the cookie.
std::string nototal(const Response& response, const Settings& settings) {
  const std::string status = std::to_string(response.status);
  const std::string url = showcontrols(response.redirect);
  if (settings.sessioncookie.empty()) {
    if (!url.empty()) {
      return msg(
          "the first result page holds no total number of books (HTTP status {status}, a "
          "redirect to {url}), and SESSIONCOOKIE is not set, while the library probably "
          "wants a logged-in session: log in to it in a browser and set SESSIONCOOKIE to "
          "the value of the Cookie header that the browser sends",
          {{"status", status}, {"url", url}});
    }
    return msg(
        "the first result page holds no total number of books (HTTP status {status}), and "
        "SESSIONCOOKIE is not set, while the library probably wants a logged-in session: "
        "log in to it in a browser and set SESSIONCOOKIE to the value of the Cookie header "
        "that the browser sends",
        {{"status", status}});
  }
  if (!url.empty()) {
    return msg(
        "the first result page holds no total number of books (HTTP status {status}, a "
        "redirect to {url}); if SESSIONCOOKIE has expired, copy a fresh one from the "
        "browser",
        {{"status", status}, {"url", url}});
  }
  return msg(
      "the first result page holds no total number of books (HTTP status {status}); if "
      "SESSIONCOOKIE has expired, copy a fresh one from the browser",
      {{"status", status}});
}

// True when `keyword` begins or ends with white space, as a pasted keyword
// may, an ideographic space among it.
bool aroundkeyword(std::string_view keyword) {
  constexpr std::string_view kIdeographic = "\u3000";
  if (keyword.empty()) return false;
  return asciispace(keyword.front()) || asciispace(keyword.back()) ||
         keyword.starts_with(kIdeographic) || keyword.ends_with(kIdeographic);
}

// The failure `text` of a listing from `startpage` that ended at `pagei`,
// followed by what ebook.bat holds of it and how to go on from there without
// losing it.
std::string howtogoon(const std::string& text, std::int64_t startpage, std::int64_t pagei) {
  const std::string next = std::to_string(pagei);
  if (pagei == startpage) {
    return msg(
        "{text}; ebook.bat holds no whole page of this run; give {page} as the start page "
        "to go on",
        {{"text", text}, {"page", next}});
  }
  const std::string first = std::to_string(startpage);
  if (pagei - 1 == startpage) {
    return msg(
        "{text}; ebook.bat holds page {first} whole; a new run replaces it, so rename it "
        "first, then give {page} as the start page to go on",
        {{"text", text}, {"first", first}, {"page", next}});
  }
  return msg(
      "{text}; ebook.bat holds pages {first} to {last} whole; a new run replaces it, so "
      "rename it first, then give {page} as the start page to go on",
      {{"text", text}, {"first", first}, {"last", std::to_string(pagei - 1)}, {"page", next}});
}

// The line that ends a completed run: how many books it listed, on how
// many pages, and where the listing went.
std::string listed(std::int64_t books, std::int64_t pages, const std::string& file) {
  const std::string b = std::to_string(books);
  const std::string p = std::to_string(pages);
  const std::initializer_list<Value> values = {{"books", b}, {"pages", p}, {"file", file}};
  if (books == 1) {
    return pages == 1 ? msg("listed {books} book on {pages} page in {file}", values)
                      : msg("listed {books} book on {pages} pages in {file}", values);
  }
  return pages == 1 ? msg("listed {books} books on {pages} page in {file}", values)
                    : msg("listed {books} books on {pages} pages in {file}", values);
}

}  // namespace

Plan pageplan(std::int64_t countnum, std::int64_t startpage) {
  const std::int64_t q = countnum / kBooksPerPage;
  const std::int64_t r = countnum % kBooksPerPage;
  return Plan{startpage > q + 1 ? q + 1 : startpage, r == 0 ? q + 1 : q + 2};
}

std::int64_t promisedbooks(std::int64_t countnum, std::int64_t pagei) {
  const std::int64_t lastpage = countnum / kBooksPerPage + (countnum % kBooksPerPage != 0);
  if (pagei < 1 || pagei > lastpage) return 0;
  if (pagei < lastpage) return kBooksPerPage;
  return countnum - (lastpage - 1) * kBooksPerPage;
}

std::string EmptyPages::add(std::int64_t countnum, std::int64_t pagei, long status,
                            bool resultpage) {
  if (!runs.empty() && runs.back().second == pagei - 1) {
    runs.back().second = pagei;
  } else {
    runs.emplace_back(pagei, pagei);
  }
  // An expired session is answered with the service's login page, or a
  // redirect to it, or a refusal; a busy or failing service says so.
  expired = expired || status == 401 || status == 403 || (status >= 300 && status < 400) ||
            (status >= 200 && status < 300 && !resultpage);
  const std::int64_t promised = promisedbooks(countnum, pagei);
  const bool remainder = promised < kBooksPerPage;
  const std::string page = std::to_string(pagei);
  const std::string count = std::to_string(promised);
  const std::string code = std::to_string(status);
  if (remainder) {
    return msg(
        "page {page} held no books, although the total promises {count} on this last "
        "page (HTTP status {status})",
        {{"page", page}, {"count", count}, {"status", code}});
  }
  return msg(
      "page {page} held no books, although the total promises {count} (HTTP status "
      "{status})",
      {{"page", page}, {"count", count}, {"status", code}});
}

std::int64_t EmptyPages::count() const {
  std::int64_t pages = 0;
  for (const auto& [first, last] : runs) pages += last - first + 1;
  return pages;
}

std::string EmptyPages::summary() const {
  std::string pages;
  for (const auto& [first, last] : runs) {
    std::string run = std::to_string(first);
    if (last != first) {
      run = msg("{first} to {last}", {{"first", run}, {"last", std::to_string(last)}});
    }
    pages = pages.empty() ? run : msg("{list}, {item}", {{"list", pages}, {"item", run}});
  }
  const std::int64_t empty = count();
  const std::string total = std::to_string(empty);
  std::string line =
      empty == 1
          ? msg("{count} page of the listing held no books although the total promised some: "
                "page {pages}",
                {{"count", total}, {"pages", pages}})
          : msg("{count} pages of the listing held no books although the total promised some: "
                "pages {pages}",
                {{"count", total}, {"pages", pages}});
  if (expired) {
    line = msg("{text}; if SESSIONCOOKIE has expired, copy a fresh one from the browser",
               {{"text", line}});
  }
  return line;
}

Tally crawl(const Settings& settings, const Answers& answers, const Fetch& fetch,
            const Console& console, Receiver& terminal, Receiver& file) {
  const std::string& keyword = answers.keyword;
  const std::string encode_new_url = printablesafe(searchurl(settings.searchhost, keyword, 1));
  console.say(encode_new_url + "\n");
  const Header header = buildheader(encode_new_url, settings.searchhost, settings.sessioncookie);

  const Response first = fetch(searchrequest(keyword, 1), header);
  const std::optional<std::int64_t> countnum = readtotal(first.text);
  if (!countnum) throw Failure{kService, nototal(first, settings)};
  console.say("共 " + std::to_string(*countnum) + " 本\n");

  if (*countnum == 0 && aroundkeyword(keyword)) {
    report(
        msg("the keyword \"{keyword}\" begins or ends with white space, which was searched "
            "for too and may be why no book was found; type the keyword without it",
            {{"keyword", showcontrols(keyword)}}));
  }

  const StartPage& start = answers.startpage;
  if (start.refused) throw Failure{kUsage, *start.refused};
  const std::int64_t startpage = start.number;
  const Plan plan = pageplan(*countnum, startpage);
  Tally tally;
  if (plan.startpage != startpage) {
    tally.pulledback = true;
    report(
        msg("the start page {from} lies beyond the last page of the results; the listing "
            "starts from page {to} instead",
            {{"from", startpage == std::numeric_limits<std::int64_t>::max()
                          ? start.shown
                          : std::to_string(startpage)},
             {"to", std::to_string(plan.startpage)}}));
  }
  Receiver* const receivers[] = {&terminal, &file};
  for (Receiver* receiver : receivers) receiver->beginlisting();
  std::int64_t pagei = plan.startpage;
  const TitleGuard title(console);  // also when the crawl ends early
  try {
    for (; pagei < plan.endpage; ++pagei) {
      // A run of hundreds of pages scrolls its total away: the window's
      // title tells how far it has come.
      console.title("ebooklist " + std::to_string(pagei) + "/" + std::to_string(plan.endpage - 1));
      for (Receiver* receiver : receivers) receiver->listpage(pagei);
      const Response response = fetch(searchrequest(keyword, pagei), header);
      const std::vector<Book> books = findbooks(response.text);
      // A service that turns to error pages part way (rate limiting, a login
      // page once the session ends) leaves pages empty; the run goes on as the
      // listing does, but says so on standard error, so that a short listing
      // is not taken for a whole one.
      if (books.empty() && promisedbooks(*countnum, pagei) > 0) {
        report(tally.emptypages.add(*countnum, pagei, response.status, hastotal(response.text)));
      }
      for (const Book& book : books) {
        for (Receiver* receiver : receivers) receiver->listbook(book);
      }
      tally.books += static_cast<std::int64_t>(books.size());
    }
    for (Receiver* receiver : receivers) receiver->endlisting();
    // Counted once the pages are done: a plan from far below page 1 spans
    // more pages than a 64-bit number holds, and never gets here.
    tally.pages = pagei - plan.startpage;
  } catch (Failure& failure) {
    // The obvious restart, the same run again, would replace the pages
    // already listed: the one line says what is kept and how to go on.
    failure.message = howtogoon(failure.message, plan.startpage, pagei);
    throw;
  }
  return tally;
}

bool closerun(const Tally& tally, const FileListing& file) {
  if (tally.emptypages.count() > 0) report(tally.emptypages.summary());
  if (file.lost() > 0) {
    const std::string count = std::to_string(file.lost());
    const std::string encoding = FileListing::encoding();
    const std::string cure = FileListing::encodingcure();
    const std::initializer_list<Value> lost = {
        {"count", count}, {"encoding", encoding}, {"cure", cure}};
    report(file.lost() == 1
               ? msg("{count} character of the listing became \"?\" in ebook.bat, since "
                     "{encoding} has no such character; to keep it, {cure}",
                     lost)
               : msg("{count} characters of the listing became \"?\" in ebook.bat, since "
                     "{encoding} has no such characters; to keep them, {cure}",
                     lost));
  }
  if (file.inutf8()) {
    report(
        msg("ebook.bat is written in UTF-8, since {encoding} cannot hold the listing's "
            "Chinese characters",
            {{"encoding", FileListing::encoding()}}));
  }
  report(listed(tally.books, tally.pages, showcontrols(inworkingfolder(kListingFile))));
  return tally.pulledback || tally.emptypages.count() > 0 || file.lost() > 0;
}

}  // namespace ebooklist
