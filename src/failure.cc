/*
 * Turns a noticed Ctrl-C into a thrown Failure, and prefixes lines for standard error.
 */
#include "failure.h"

#include "messages.h"
#include "platform.h"

namespace ebooklist {

Failure interruption() { return Failure{kInterruptedByUser, msg("interrupted")}; }

void report(std::string_view message) {
  // Joined first, so that one call writes prefix and message.
  std::string line = "ebooklist: ";
  line += message;
  writeerror(line);
}

void checkinterrupt() {
  if (interrupted()) throw interruption();
}

}  // namespace ebooklist
