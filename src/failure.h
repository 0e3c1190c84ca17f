// How a run ends early. Any module above the platform that cannot go on
// throws a Failure (the platform returns outcomes and the system's reasons,
// which those modules word); nothing inside the program catches it, and
// main() prints its message as one line on standard error and exits with its
// status. Running out of memory is std::bad_alloc, which main() reports too.
// Lines on standard error that do not end the run go out through report().

#ifndef EBOOKLIST_FAILURE_H_
#define EBOOKLIST_FAILURE_H_

#include <string>
#include <string_view>

namespace ebooklist {

// Exit statuses, chosen so that a script can tell the kinds of trouble apart.
enum Status : int {
  kCompleted = 0,
  kInternal = 1,            // out of memory or a fault of the program itself
  kUsage = 2,               // a setting or an answer at the console is unusable
  kService = 3,             // the search service could not be reached or read
  kLocalOutput = 4,         // the listing file or the console could not be written
  kInterruptedByUser = 130  // Ctrl-C, the shells' convention for SIGINT
};

struct Failure {
  Status status;
  std::string message;
};

// The Failure of a run that Ctrl-C ended.
Failure interruption();

// Writes `message` on standard error as one line after the program's name,
// "ebooklist: ", as every line the program writes there begins: a Failure's
// message, a note during the run, the line that ends a completed run.
void report(std::string_view message);

// Throws the interrupt Failure when Ctrl-C has been pressed (interrupted() in
// platform.h): where the run goes on between the platform's calls, such as
// before a question or a request.
void checkinterrupt();

}  // namespace ebooklist

#endif  // EBOOKLIST_FAILURE_H_
