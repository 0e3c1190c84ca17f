// The run: its set-up and the dialogue at the console, then the crawl, which
// reads the total from the first result page, plans the pages, and hands
// every planned page's books to the console listing and the file listing
// (listing.h) through a fetch function, so that it runs in a test as well.

#ifndef EBOOKLIST_DRIVER_H_
#define EBOOKLIST_DRIVER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client.h"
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

// Reads the start page as typed: decimal digits of any script with an
// optional sign, "+" or "-" in ASCII or full width, any white space before
// and after ignored (readtypednumber). A number past the 64-bit range
// upwards reads as the largest 64-bit number, which the plan pulls back like
// any start beyond the last page. Throws a usage Failure when `text` is not a
// whole number (checkstartpage) or lies past the range downwards.
std::int64_t readstartpage(std::string_view text);

// Throws the usage Failure of a start page that is not a whole number, which
// shows the answer with its controls made visible and how to type one; does
// nothing for a whole number, in range or not.
void checkstartpage(std::string_view text);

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

// The dialogue's two answers, as the crawl takes them: the keyword, "python"
// when none was typed; the start page as typed, "1" when none was, which the
// dialogue has checked the form of (checkstartpage) and the crawl reads once
// the total is known (readstartpage), before it lists anything.
struct Answers {
  std::string keyword;
  std::string startpage;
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
// set-up is done: shows the URL of the first result page and asks for it,
// shows its total, plans the pages from the start page, then asks for each
// planned page in turn and issues the listing events to `console`, then to
// `file`: beginlisting, listpage and the page's listbooks for each page,
// endlisting. Notes on standard error a start page pulled back to the last
// page, and each page that held no books although the total promised some, and shows the progress
// in the window's title, given back before it returns. Throws a Failure when the crawl cannot
// complete; one that comes once the listing has begun also says what
// ebook.bat holds and how to go on.
Tally crawl(const Settings& settings, const Answers& answers, const Fetch& fetch, Receiver& console,
            Receiver& file);

// The whole run, from the banner to the line that ends it: the set-up
// (the settings from the environment or the console, the proxy, the HTTP
// client, the listings, the banner), the dialogue, the crawl; first, when
// the program was given arguments (`witharguments`), the line that says
// they are ignored. True when a completed run warned of a listing that may
// be short or damaged: pages without the books promised, characters that
// became "?", a start page pulled back. Throws a Failure when the run
// cannot complete.
bool run(bool witharguments);

}  // namespace ebooklist

#endif  // EBOOKLIST_DRIVER_H_
