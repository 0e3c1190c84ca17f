// The crawl: reads the total from the first result page, plans the pages
// from the start page, and hands every planned page's books to the console
// listing and the file listing (listing.h), through a fetch function, so
// that it runs in a test as well; and the lines that end a completed run.
// Text in and out is UTF-8.

#ifndef EBOOKLIST_CRAWL_H_
#define EBOOKLIST_CRAWL_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client.h"
#include "console.h"
#include "listing.h"
#include "search.h"
#include "settings.h"

namespace ebooklist {

// The pages to list: startpage, startpage + 1, ... up to endpage - 1.
struct Plan {
  std::int64_t startpage;
  std::int64_t endpage;

  bool operator==(const Plan&) const = default;
};

// The plan for `countnum` books from `startpage`: up to the last page, the
// ceiling of countnum / 15, with a start beyond it pulled back to the page
// after the last full one.
Plan pageplan(std::int64_t countnum, std::int64_t startpage);

// How many books a total of `countnum` puts on page `pagei`: 15 on each page
// before the last, the rest on the last page, none on any other page.
std::int64_t promisedbooks(std::int64_t countnum, std::int64_t pagei);

// The pages of a run that held no books although the total promised some:
// runs of consecutive pages, and whether an answer's status suggests that
// the session has ended.
struct EmptyPages {
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // first and last page
  bool expired = false;

  // How many pages have been noted.
  std::int64_t count() const;

  // Notes page `pagei`, answered with HTTP status `status` and a page that
  // holds a total or not (`resultpage`), and returns the line that says so
  // at once: the page, the books promised, the status.
  std::string add(std::int64_t countnum, std::int64_t pagei, long status, bool resultpage);

  // The line for the end of the run: how many pages, and which; with the
  // hint to renew SESSIONCOOKIE when an answer looked like the way a service
  // turns away an ended session: 401, 403, a redirect, or a page of its own
  // without a total.
  std::string summary() const;
};

// The start page, read once, where it is typed (readstartpage() in
// driver.h), into a number.
struct StartPage {
  std::int64_t number = 1;
  // The answer as typed, trimmed and with its controls made visible: how
  // the note on a start page pulled back names one past the 64-bit range,
  // which reads as the largest 64-bit number.
  std::string shown = "1";
  // The message of an answer below the 64-bit range, which the crawl fails
  // on as a usage Failure once the total is known; nothing for a number.
  std::optional<std::string> refused;
};

// The dialogue's two answers, as the crawl takes them: the keyword, "python"
// when none was typed; the start page, 1 when none was.
struct Answers {
  std::string keyword;
  StartPage startpage;
};

// Sends one request of the crawl and gives back the service's answer, or
// throws the Failure of one that could not be had: Client::fetch in a run.
using Fetch = std::function<Response(const Request&, const Header&)>;

// What a completed crawl listed, for the lines that end the run.
struct Tally {
  std::int64_t books = 0;
  std::int64_t pages = 0;  // the pages of the plan
  EmptyPages emptypages;
  bool pulledback = false;  // the start page lay beyond the last page
};

// The crawl of the search for `answers` at `settings.searchhost`, once the
// set-up is done: shows the URL of the first result page on `console` and
// asks for it, shows its total, plans the pages from the start page (a start
// page refused fails now), then asks for each planned page in turn and
// issues the listing events to `terminal` (the console listing), then to
// `file`: beginlisting, listpage and the page's listbooks for each page,
// endlisting. Notes on standard error a start page pulled back to the last
// page, and each page that held no books although the total promised some,
// and shows the progress in the window's title on `console`, given back
// before it returns. Throws a Failure when the crawl cannot complete; one
// that comes once the listing has begun also says what ebook.bat holds and
// how to go on.
Tally crawl(const Settings& settings, const Answers& answers, const Fetch& fetch,
            const Console& console, Receiver& terminal, Receiver& file);

// Writes the lines that end a completed crawl on standard error: the pages
// that held no books although the total promised some, the characters of
// the listing that became "?" in `file`, `file` written in UTF-8, and how
// many books were listed on how many pages, where. True when one of them, or
// a start page pulled back, warned of a listing that may be short or damaged.
bool closerun(const Tally& tally, const FileListing& file);

}  // namespace ebooklist

#endif  // EBOOKLIST_CRAWL_H_
