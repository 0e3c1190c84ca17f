#include "failure.h"

#include "platform.h"

namespace ebooklist {

Failure interruption() { return Failure{kInterruptedByUser, "interrupted"}; }

void checkinterrupt() {
  if (interrupted()) throw interruption();
}

}  // namespace ebooklist
