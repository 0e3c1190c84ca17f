#include "failure.h"

#include "platform.h"

namespace ebooklist {

Failure interruption() { return Failure{kInterrupted, "interrupted"}; }

void checkinterrupt() {
  if (interrupted()) throw interruption();
}

}  // namespace ebooklist
