#include "failure.h"

#include "platform.h"

namespace ebooklist {

void checkinterrupt() {
  if (interrupted()) throw Failure{kInterrupted, "interrupted"};
}

}  // namespace ebooklist
