#pragma once
// The signals that stop a tool. No library call ever runs in a signal
// handler: the signals reach waitUntil through a thread of their own. This is
// the tools' one platform-specific part: POSIX signals (Linux, macOS) or the
// Windows console's control events.
#include <chrono>
#include <thread>

namespace orlix::tools {

class StopSignals {
 public:
  // On POSIX, blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT in the calling thread;
  // threads started afterwards inherit the mask, so construct it before any
  // thread. On Windows, takes Ctrl-C, Ctrl-Break and the console closing.
  // Throws std::system_error naming the failing call.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits until one of the signals arrives or the deadline passes. Returns the
  // signal's number, or 0 at the deadline.
  int waitUntil(std::chrono::steady_clock::time_point deadline);
  // The first of the signals that arrived, 0 while none has; does not wait.
  int received() const;

  // SIGINT and SIGTERM are the normal way to stop a tool that runs until
  // stopped; others stop it too but are reported in its exit status.
  static bool isNormalStop(int signal);

 private:
  // Takes the blocked signals with sigwait; the Windows system calls the
  // console handler on a thread of its own instead.
  std::thread receiver_;
};

}  // namespace orlix::tools
