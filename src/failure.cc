#include "failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace ebooklist {

namespace {

volatile std::sig_atomic_t gotinterrupt = 0;
int wakeup[2] = {-1, -1};  // a pipe the handler writes to

extern "C" void oninterrupt(int) {
  gotinterrupt = 1;
  const int saved = errno;
  [[maybe_unused]] ssize_t ignored = write(wakeup[1], "!", 1);
  errno = saved;
}

}  // namespace

void catchinterrupt() {
  if (pipe2(wakeup, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw Failure{kInternal, "cannot set up the Ctrl-C handler"};
  }
  struct sigaction action {};
  action.sa_handler = oninterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read blocked at a prompt returns with EINTR, so the
  // dialogue sees the interrupt at once instead of after the next line.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
}

bool interrupted() { return gotinterrupt != 0; }

int interruptfd() { return wakeup[0]; }

void checkinterrupt() {
  if (interrupted()) throw Failure{kInterrupted, "interrupted"};
}

}  // namespace ebooklist
