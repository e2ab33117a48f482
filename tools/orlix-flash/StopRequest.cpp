#include "StopRequest.h"

#include <signal.h>

#include <system_error>

namespace orlix::flash {

namespace {

volatile sig_atomic_t received = 0;

void noteSignal(int signal) {
  if (received == 0) received = signal;
}

}  // namespace

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = &noteSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigaction(signal, &action, nullptr) != 0) {
      throw std::system_error(errno, std::generic_category(), "sigaction");
    }
  }
}

int stopSignal() { return received; }

}  // namespace orlix::flash
