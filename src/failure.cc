#include "failure.h"

#include <csignal>

namespace ebooklist {

namespace {

volatile std::sig_atomic_t gotinterrupt = 0;

extern "C" void oninterrupt(int) { gotinterrupt = 1; }

}  // namespace

void catchinterrupt() {
  struct sigaction action {};
  action.sa_handler = oninterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read blocked at a prompt returns with EINTR, so the
  // dialogue sees the interrupt at once instead of after the next line.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
}

bool interrupted() { return gotinterrupt != 0; }

void checkinterrupt() {
  if (interrupted()) throw Failure{kInterrupted, "interrupted"};
}

}  // namespace ebooklist
