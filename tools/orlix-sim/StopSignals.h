#pragma once
// The signals that stop the simulator. They are blocked in every thread and
// taken only by waitUntil, so no library call ever runs in a signal handler.
#include <chrono>

namespace orlix::sim {

class StopSignals {
 public:
  // Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT in the calling thread; threads
  // started afterwards inherit the mask. Construct it before any thread.
  // Throws std::system_error naming the failing call.
  StopSignals();

  // Waits until one of the signals arrives or the deadline passes. Returns the
  // signal's number, or 0 at the deadline.
  int waitUntil(std::chrono::steady_clock::time_point deadline);

  // SIGINT and SIGTERM are the normal way to stop; others stop the simulator too
  // but are reported in its exit status.
  static bool isNormalStop(int signal);
};

}  // namespace orlix::sim
