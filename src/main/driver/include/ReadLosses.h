#pragma once
// Frames the bus reader did not get from the HAL or did not hand on: the
// reads at which its stream session reported an overrun (it was full and lost
// frames), and CAN FD frames of more than 8 bytes, which the library's
// consumers (the mirror, the update sessions, the host) cannot carry. Both
// are counted, and shown on standard error in one line at most once a second,
// so that a bus that keeps overrunning cannot flood the log.
//
// Threads: the bus reader's alone.
#include <chrono>
#include <cstdint>

#include "HalLink.h"

namespace orlix::driver {

class ReadLosses {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kReportInterval = std::chrono::seconds(1);

  // Counts what one read lost (a failed read loses nothing) and reports the
  // totals if they changed and the last report is a second old.
  void note(const hal::StreamSession::Read& read, Clock::time_point now = Clock::now());

  uint64_t overruns() const { return overruns_; }
  uint64_t skippedLong() const { return skippedLong_; }

 private:
  uint64_t overruns_ = 0;
  uint64_t skippedLong_ = 0;
  bool unreported_ = false;
  bool reportedOnce_ = false;
  Clock::time_point lastReport_{};
};

}  // namespace orlix::driver
