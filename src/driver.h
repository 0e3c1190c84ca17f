// The crawl: the dialogue at the console, the total from the first result
// page, the page plan, and the loop that hands every planned page's books to
// the console listing and the file listing (listing.h).

#ifndef EBOOKLIST_DRIVER_H_
#define EBOOKLIST_DRIVER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "listing.h"
#include "results.h"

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

// The whole run, from the banner to the last page. Reads the settings from
// the environment and the answers from standard input. Throws a Failure when
// the run cannot complete.
void run();

}  // namespace ebooklist

#endif  // EBOOKLIST_DRIVER_H_
