#include "StopSignals.h"

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace orlix::tools {

namespace {

// The first stop signal, handed from the thread that receives it to waitUntil.
std::mutex signalMutex;
std::condition_variable signalArrived;
int firstSignal = 0;

void noteSignal(int signal) {
  {
    std::lock_guard<std::mutex> lock(signalMutex);
    if (firstSignal == 0) firstSignal = signal;
  }
  signalArrived.notify_all();
}

#ifdef _WIN32

BOOL WINAPI onConsoleEvent(DWORD event) {
  noteSignal(event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM);
  // Once the handler returns from a close, logoff or shutdown event, the
  // system ends the process; it waits here instead while the tool stops and
  // exits.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
  return TRUE;
}

#else

// Set when the receiver is to end rather than take another signal.
std::atomic<bool> closing{false};

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signal);
  return set;
}

#endif

}  // namespace

#ifdef _WIN32

StopSignals::StopSignals() {
  if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "SetConsoleCtrlHandler");
  }
}

StopSignals::~StopSignals() { SetConsoleCtrlHandler(onConsoleEvent, FALSE); }

#else

// sigwait, unlike a timed wait for signals, is on every POSIX system (macOS has
// no sigtimedwait), so it runs on a thread and the deadline is kept by waitUntil.
StopSignals::StopSignals() {
  const sigset_t set = stopSet();
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "pthread_sigmask");
  }
  receiver_ = std::thread([set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (closing) return;
      noteSignal(signal);
    }
  });
}

// The receiver is woken with one of its own signals, which it takes as the
// order to end.
StopSignals::~StopSignals() {
  closing = true;
  pthread_kill(receiver_.native_handle(), SIGTERM);
  receiver_.join();
}

#endif

int StopSignals::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(signalMutex);
  signalArrived.wait_until(lock, deadline, [] { return firstSignal != 0; });
  return firstSignal;
}

int StopSignals::received() const {
  std::lock_guard<std::mutex> lock(signalMutex);
  return firstSignal;
}

bool StopSignals::isNormalStop(int signal) { return signal == SIGINT || signal == SIGTERM; }

}  // namespace orlix::tools
