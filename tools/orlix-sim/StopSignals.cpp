#include "StopSignals.h"

#include <signal.h>

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <system_error>

namespace orlix::sim {

// Windows has no signals to block: the console's control events (Ctrl-C,
// Ctrl-Break, the console closing, logoff, shutdown) arrive on a thread of the
// system's, and are handed from there to waitUntil.
namespace {

std::mutex eventMutex;
std::condition_variable eventArrived;
int pendingSignal = 0;

BOOL WINAPI onConsoleEvent(DWORD event) {
  const int signal = event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM;
  {
    std::lock_guard<std::mutex> lock(eventMutex);
    if (pendingSignal == 0) pendingSignal = signal;
  }
  eventArrived.notify_all();
  // Once the handler returns from a close, logoff or shutdown event, the
  // system ends the process; it waits here instead while the simulator stops
  // the library and exits.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

StopSignals::StopSignals() {
  if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "SetConsoleCtrlHandler");
  }
}

int StopSignals::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(eventMutex);
  eventArrived.wait_until(lock, deadline, [] { return pendingSignal != 0; });
  return pendingSignal;
}

#else
#include <pthread.h>

#include <cerrno>
#include <system_error>

namespace orlix::sim {

namespace {

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signal);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = stopSet();
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "pthread_sigmask");
  }
}

int StopSignals::waitUntil(std::chrono::steady_clock::time_point deadline) {
  const sigset_t set = stopSet();
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
    const int signal = sigtimedwait(&set, nullptr, &timeout);
    if (signal > 0) return signal;
    if (errno != EAGAIN && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "sigtimedwait");
    }
  }
}

#endif

bool StopSignals::isNormalStop(int signal) { return signal == SIGINT || signal == SIGTERM; }

}  // namespace orlix::sim
