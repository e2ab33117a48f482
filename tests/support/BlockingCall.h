#pragma once
// Test helper: a call that is meant to block, made on a thread of its own, so
// that a test can release it once it is shown to be blocked, not merely
// started: a waiter woken by a release, rather than one that found the release
// already done when it arrived.
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace orlix::test {

template <typename Result>
class BlockingCall {
 public:
  // Returns once the thread is about to make the call.
  template <typename Call>
  explicit BlockingCall(Call call)
      : thread_([this, call = std::move(call)]() mutable {
          entering_.set_value(currentThreadId());
          result_.set_value(call());
        }) {
    threadId_ = entering_.get_future().get();
  }
  // The call must have returned, or be about to: a test releases it first.
  ~BlockingCall() { thread_.join(); }
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

  // Waits until the thread has been asleep in the kernel for a while without
  // waking, the call still pending: blocked in it, not on its way into it.
  // False when that did not happen within the time-out, or the call returned.
  bool waitUntilBlocked(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Sleep before = sleep();
    while (std::chrono::steady_clock::now() < deadline) {
      if (future_.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) return false;
      const Sleep now = sleep();
      if (now.asleep && before.asleep && now.wakeUps == before.wakeUps) return true;
      before = now;
    }
    return false;
  }

  std::future_status waitFor(std::chrono::milliseconds timeout) { return future_.wait_for(timeout); }
  Result get() { return future_.get(); }

 private:
  struct Sleep {
    bool asleep;
    long wakeUps;
  };

#if defined(__linux__)
  static long currentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

  // The thread's state and the times it gave up the processor of its own
  // accord, each ending one sleep.
  Sleep sleep() const {
    const std::string task = "/proc/self/task/" + std::to_string(threadId_);
    std::ifstream stat(task + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t nameEnd = text.rfind(')');
    const bool asleep = nameEnd != std::string::npos && text.size() > nameEnd + 2 &&
                        text[nameEnd + 2] == 'S';
    std::ifstream status(task + "/status");
    long wakeUps = -1;
    for (std::string line; std::getline(status, line);) {
      const std::string field = "voluntary_ctxt_switches:";
      if (line.compare(0, field.size(), field) == 0) wakeUps = std::stol(line.substr(field.size()));
    }
    return Sleep{asleep && wakeUps >= 0, wakeUps};
  }
#else
  // Without a view of thread states, a pending call counts as blocked.
  static long currentThreadId() { return 0; }
  Sleep sleep() const { return Sleep{true, 0}; }
#endif

  std::promise<long> entering_;
  std::promise<Result> result_;
  std::future<Result> future_ = result_.get_future();
  long threadId_ = 0;
  std::thread thread_;  // last: it uses the members above
};

}  // namespace orlix::test
