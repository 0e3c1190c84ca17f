// The run: its set-up and the dialogue at the console, then the crawl
// (crawl.h) and the lines that end it.

#ifndef EBOOKLIST_DRIVER_H_
#define EBOOKLIST_DRIVER_H_

#include <string_view>

#include "crawl.h"

namespace ebooklist {

// Reads the start page as typed, once, where it is typed: decimal digits of
// any script with an optional sign, "+" or "-" in ASCII or full width, any
// white space before and after ignored (readtypednumber). A number past the
// 64-bit range upwards reads as the largest 64-bit number, which the plan
// pulls back like any start beyond the last page; one past it downwards is
// kept as refused, for the crawl to fail on once the total is known. Throws
// the usage Failure of a start page that is not a whole number, which shows
// the answer with its controls made visible and how to type one.
StartPage readstartpage(std::string_view text);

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
