#include "failure.h"

#include "messages.h"
#include "platform.h"

namespace ebooklist {

Failure interruption() { return Failure{kInterruptedByUser, msg("interrupted")}; }

void checkinterrupt() {
  if (interrupted()) throw interruption();
}

}  // namespace ebooklist
