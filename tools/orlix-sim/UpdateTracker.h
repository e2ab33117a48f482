#pragma once
// Follows the firmware updates the library runs, from the lines it prints
// about them: which device an update is for, its bytes and rate while it runs,
// and its outcome with the reason of a failure, as one line naming the device.
//
// The library's lines do not name the device: an update's lines are its own
// from its begin line on. While several updates run at once their lines mix,
// so progress and reasons are told to a device only while one update runs.
// Not thread-safe: one caller at a time.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orlix::sim {

class UpdateTracker {
 public:
  using Clock = std::chrono::steady_clock;

  // What one library line is to the view.
  struct Reading {
    bool progress = false;  // a progress line, folded into the status line
    std::vector<std::string> outcomes;  // updates this line ended, one line each
  };

  // Reads one line (without its line end) printed at now.
  Reading read(const std::string& line, Clock::time_point now);

  // The running updates for the status line: "update 0x020E0001 sending
  // 262144/524288 bytes, 48.1 KiB/s", the rate over the time since the last
  // call; empty when none runs.
  std::string statusText(Clock::time_point now);

 private:
  struct Update {
    Clock::time_point begun;
    uint64_t bytes = 0;
    uint64_t size = 0;
    std::string reason;  // the last failure line told to this update
    uint64_t reportedBytes = 0;
    Clock::time_point reportedAt;
  };

  // The one running update, or nothing when none or several run.
  Update* soleUpdate();
  std::string end(uint32_t canId, const Update& update, bool succeeded, Clock::time_point now,
                  const std::string& reason) const;

  std::map<uint32_t, Update> running_;
};

}  // namespace orlix::sim
